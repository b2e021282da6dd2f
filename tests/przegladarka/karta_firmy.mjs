// The company card's own controls as the user works them, in headless Chromium against the built
// program with the backend's model at a local fake: on a company without a contact a person is
// added by hand and "Napisz wiadomość" writes to that person, another contact is chosen as the
// addressee, consent is recorded and withdrawn with the channel line changing, the company is
// excluded (and found under the excluded filter), rejected and the rejection undone, in Polish
// and English; the site section says what each kind of stored analysis says, and a new analysis
// redraws it; a second click while a slow mail is written asks first, also after a language
// switch and after the card is opened again; screenshots of the card in the five languages at
// 1024 px, with axe-core finding nothing serious on it.
//
//   node karta_firmy.mjs path/to/valmo_testowy
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { api, axe_powazne, sql, uslugi_pod, z_panelem } from './pomoc.mjs';

const START = process.argv[2];
const TU = path.dirname(fileURLToPath(import.meta.url));
const ZRZUTY = process.env.VALMO_ZRZUTY || path.join(TU, '../../build/zrzuty');
const KARTA = 'section[data-widok="firma"]';

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

// Every outside service at one fake: the model writes every text (after zwloka ms), everything
// else finds nothing.
async function fake_uslug() {
  const stan = { zwloka: 0, modelu: 0 };
  const serwer = http.createServer(async (req, res) => {
    req.resume();
    await new Promise((ok_) => req.on('end', ok_));
    if (req.url === '/v1/ai') {
      stan.modelu += 1;
      await new Promise((ok_) => setTimeout(ok_, stan.zwloka));
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ tekst: JSON.stringify({ temat: 'Oferta', tresc: 'Dzień dobry,\n\nmamy ofertę.' }) }));
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('[]');
  });
  await new Promise((ok_) => serwer.listen(0, '127.0.0.1', ok_));
  return { adres: `http://127.0.0.1:${serwer.address().port}`, stan, zamknij: () => serwer.close() };
}

const NAPISY = {
  pl: { dodaj: 'Dodaj kontakt', program: 'Wybierze program', zgoda_brak: 'Brak zapisanej zgody.', cofnij: 'Cofnij',
    wykluczona: 'wykluczona', odrzucona: 'odrzucona', przeanalizowana: 'przeanalizowana' },
  en: { dodaj: 'Add contact', program: 'The program chooses', zgoda_brak: 'No consent recorded.', cofnij: 'Undo',
    wykluczona: 'excluded', odrzucona: 'rejected', przeanalizowana: 'analysed' },
};

function firma(baza, id, nazwa, analiza = { dostep: 'brak strony' }, www = null) {
  sql(baza, "INSERT INTO firmy(id, nazwa, miasto, kraj, www, ocena, status, analiza, wzbogacono) " +
    "VALUES (?, ?, 'Kraków', 'PL', ?, 50, 'analizowana', ?, 'gotowe')",
  [id, nazwa, www, analiza === null ? null : JSON.stringify(analiza)]);
}

// Opens the card of company id from another view, without a reload (the language stays).
async function karta(strona, id) {
  await strona.evaluate(() => { window.location.hash = '#dziennik'; });
  await strona.waitForSelector('section[data-widok="dziennik"]');
  await strona.evaluate((i) => window.Valmo.otworz_firme(i), id);
  await strona.waitForSelector(`${KARTA} .firma-napisz`);
}

// The outcome line of a control once it wears a result style: [style, text].
async function wynik(strona, s) {
  await strona.waitForFunction((x) => {
    const e = document.querySelector(x);
    return e && /\b(sukces|uwaga|blad)\b/.test(e.className);
  }, s, { timeout: 60000 });
  return strona.locator(s).evaluate((e) => [['sukces', 'uwaga', 'blad'].find((k) => e.classList.contains(k)), e.textContent]);
}

const wynik_karty = (kto) => `${KARTA} [data-wynik-karty="${kto}"]`;
const kanal_email = (strona) => strona.textContent(`${KARTA} .firma-kanaly li[data-kanal="email"]`);
const status_firmy = (baza, id) => sql(baza, 'SELECT status FROM firmy WHERE id=?', [id])[0][0];

// Clicks the card's write action and waits for its outcome.
async function napisz(strona) {
  await strona.locator(`${KARTA} [data-wynik]`).evaluate((e) => { e.className = 'komunikat'; e.textContent = ''; });
  await strona.click(`${KARTA} .firma-napisz`);
  return wynik(strona, `${KARTA} [data-wynik]`);
}

async function kontakty_i_pisanie(strona, baza, jezyk, id) {
  const N = NAPISY[jezyk];
  await karta(strona, id);
  // No contact: the refusal stands, with the control that adds one beside it.
  const [styl0] = await napisz(strona);
  assert.equal(styl0, 'blad');
  assert.equal(await strona.textContent(`${KARTA} [data-wynik] .firma-do-kontaktu`), N.dodaj);
  await strona.click(`${KARTA} [data-wynik] .firma-do-kontaktu`);
  assert.equal(await strona.evaluate(() => document.activeElement.id), 'firma-kontakt-imie');

  const przed = await kanal_email(strona);
  await strona.fill('#firma-kontakt-imie', 'Anna Nowak');
  await strona.fill('#firma-kontakt-rola', 'właściciel');
  await strona.fill('#firma-kontakt-email', `anna@firma${id}.pl`);
  await strona.click(`${KARTA} .firma-dodaj-kontakt`);
  const [styl1, tekst1] = await wynik(strona, wynik_karty('kontakt'));
  assert.equal(styl1, 'sukces', tekst1);
  assert.match(await strona.textContent(`${KARTA} .firma-kontakty`), /Anna Nowak/);
  assert.notEqual(await kanal_email(strona), przed, 'the channel line is drawn again');
  assert.equal(await strona.inputValue('#firma-kontakt-imie'), '', 'the form is empty for the next one');

  const [styl2, tekst2] = await napisz(strona);
  assert.equal(styl2, 'sukces', tekst2);
  const anna = sql(baza, 'SELECT id FROM kontakty WHERE firma_id=? AND email=?', [id, `anna@firma${id}.pl`])[0][0];
  assert.deepEqual(sql(baza, 'SELECT do_email, kontakt_id FROM drafty WHERE firma_id=? ORDER BY id', [id]),
    [[`anna@firma${id}.pl`, anna]]);

  // A second contact chosen as the addressee; the waiting mail makes the card ask first.
  await strona.fill('#firma-kontakt-imie', 'Piotr Kos');
  await strona.fill('#firma-kontakt-email', `piotr@firma${id}.pl`);
  await strona.click(`${KARTA} .firma-dodaj-kontakt`);
  await wynik(strona, wynik_karty('kontakt'));
  const opcje = await strona.$$eval('#firma-adresat option', (o) => o.map((x) => x.textContent));
  assert.equal(opcje[0], N.program);
  const piotr = sql(baza, 'SELECT id FROM kontakty WHERE firma_id=? AND email=?', [id, `piotr@firma${id}.pl`])[0][0];
  await strona.selectOption('#firma-adresat', String(piotr));
  await strona.click(`${KARTA} .firma-napisz`);
  await strona.click(`${KARTA} .firma-druga`);
  const [styl3] = await wynik(strona, `${KARTA} [data-wynik]`);
  assert.equal(styl3, 'sukces');
  assert.deepEqual(sql(baza, 'SELECT do_email, kontakt_id FROM drafty WHERE firma_id=? ORDER BY id DESC LIMIT 1', [id]),
    [[`piotr@firma${id}.pl`, piotr]]);
  ok(`${jezyk}: a person added on the card gets the mail, and another contact chosen as addressee gets the next`);
}

async function zgoda_i_status(strona, baza, jezyk, id) {
  const N = NAPISY[jezyk];
  await karta(strona, id);
  assert.equal(await strona.textContent(`${KARTA} .firma-zgoda`), N.zgoda_brak);
  const przed = await kanal_email(strona);
  await strona.fill('#firma-zgoda-data', '2026-05-01');
  await strona.fill('#firma-zgoda-forma', 'formularz');
  await strona.click(`${KARTA} .firma-zgoda-zapisz`);
  const [styl1] = await wynik(strona, wynik_karty('zgoda'));
  assert.equal(styl1, 'sukces');
  assert.match(await strona.textContent(`${KARTA} .firma-zgoda`), /2026-05-01 \(formularz\)/);
  const po = await kanal_email(strona);
  assert.notEqual(po, przed, `the channel line names the consent: ${po}`);
  assert.deepEqual(sql(baza, 'SELECT zgoda_data, zgoda_forma FROM firmy WHERE id=?', [id]), [['2026-05-01', 'formularz']]);
  await strona.click(`${KARTA} .firma-zgoda-cofnij`);
  await strona.waitForFunction(([s, t]) => document.querySelector(s).textContent === t, [`${KARTA} .firma-zgoda`, N.zgoda_brak]);
  assert.equal(await kanal_email(strona), przed);
  assert.deepEqual(sql(baza, 'SELECT zgoda_data, zgoda_forma FROM firmy WHERE id=?', [id]), [[null, null]]);
  ok(`${jezyk}: consent recorded changes the channel line, withdrawn brings it back`);

  // Excluded from the card: the status changes and the list's excluded filter shows the company.
  await strona.click(`${KARTA} .firma-wyklucz`);
  const [styl2] = await wynik(strona, wynik_karty('status'));
  assert.equal(styl2, 'sukces');
  assert.equal(status_firmy(baza, id), 'wykluczona');
  assert.ok((await strona.$$eval(`${KARTA} .firma-fakty dd`, (d) => d.map((x) => x.textContent))).includes(N.wykluczona));
  await strona.evaluate(() => { window.location.hash = '#firmy'; });
  await strona.waitForSelector('#firmy-status');
  await strona.selectOption('#firmy-status', 'wykluczona');
  await strona.click('form.firmy-filtr button[type="submit"]');
  await strona.waitForSelector(`.firmy-tabela tr[data-id="${id}"]`);
  ok(`${jezyk}: the company excluded on its card is under the excluded filter`);

  // Rejected, then undone from the outcome line: the status the card showed before comes back.
  sql(baza, "UPDATE firmy SET status='analizowana' WHERE id=?", [id]);
  await karta(strona, id);
  assert.equal(await strona.locator(`${KARTA} .firma-cofnij-status`).count(), 0, 'no undo before an action');
  await strona.click(`${KARTA} .firma-odrzuc`);
  await wynik(strona, wynik_karty('status'));
  assert.equal(status_firmy(baza, id), 'odrzucona');
  assert.equal(await strona.isDisabled(`${KARTA} .firma-odrzuc`), true, 'a status already set is not offered again');
  assert.equal(await strona.locator(`${KARTA} .firma-cofnij-status`).count(), 1);
  assert.equal(await strona.locator(`${wynik_karty('status')} .firma-cofnij-status`).textContent(), N.cofnij);
  await strona.click(`${wynik_karty('status')} .firma-cofnij-status`);
  await strona.waitForFunction(() => !document.querySelector('.firma-cofnij-status') &&
    document.querySelector('[data-wynik-karty="status"]').classList.contains('sukces'));
  assert.equal(status_firmy(baza, id), 'analizowana');
  assert.ok((await strona.$$eval(`${KARTA} .firma-fakty dd`, (d) => d.map((x) => x.textContent))).includes(N.przeanalizowana));
  ok(`${jezyk}: a rejection is undone from its outcome line only, back to the status shown before`);
}

// One company per kind of stored analysis, with the sentence its site section says.
const ANALIZY = [
  [null, /^Strona firmy nie była jeszcze analizowana\.$/],
  [{}, /^Strona firmy nie była jeszcze analizowana\.$/],
  [{ dostep: 'ok', emaile: [], technologia: [] }, /^Stronę przeczytano, ale nie znaleziono na niej/],
  [{ dostep: 'ok', emaile: ['biuro@strona.pl'], technologia: [] }, /^Adresy e-mail na stronie: biuro@strona\.pl$/],
  [{ dostep: 'brak strony' }, /^Firma nie ma strony, więc nie było czego czytać\.$/],
  [{ dostep: 'tylko profil w mediach społecznościowych' }, /^Adres strony firmy to profil w mediach społecznościowych/],
  [{ dostep: 'strona nie odpowiada (HTTP 503)' }, /^Strony nie udało się przeczytać: strona nie odpowiada \(HTTP 503\)$/],
  [{ dostep: 'strona nie odpowiada (BladCzasu)' }, /^Strony nie udało się przeczytać: strona nie odpowiada \(BladCzasu\)$/],
  [{ dostep: 'robots.txt zabrania' }, /^Strony nie udało się przeczytać: robots\.txt zabrania$/],
  [{ dostep: 'strona pusta albo budowana tylko skryptem, sprawdź ręcznie' },
    /^Strony nie udało się przeczytać: strona pusta albo budowana tylko skryptem, sprawdź ręcznie$/],
  [{ dostep: 'błąd analizy (RuntimeError)' }, /^Strony nie udało się przeczytać: błąd analizy \(RuntimeError\)$/],
];

async function analizy(strona, baza) {
  const sekcja = (id) => strona.locator(`${KARTA} .firma-sekcja:has(.firma-analizuj) .firma-czesc`).textContent();
  for (let i = 0; i < ANALIZY.length; i++) {
    const [a, zdanie] = ANALIZY[i];
    firma(baza, 300 + i, `Analiza ${i}`, a);
    await karta(strona, 300 + i);
    assert.match(await sekcja(300 + i), zdanie, JSON.stringify(a));
  }
  // A stored reason reads in the panel language.
  await strona.evaluate(() => window.Valmo.ustaw_jezyk('en'));
  await karta(strona, 308);
  assert.equal(await sekcja(308), 'The website could not be read: robots.txt forbids it');
  await strona.evaluate(() => window.Valmo.ustaw_jezyk('pl'));
  ok(`the site section says what each of ${ANALIZY.length} stored analyses says; "not analysed yet" only without one`);

  // A new analysis of a company without a site: the section says what it found.
  await karta(strona, 300);
  await strona.click(`${KARTA} .firma-analizuj`);
  const [styl, tekst] = await wynik(strona, wynik_karty('analiza'));
  assert.equal(styl, 'sukces', tekst);
  assert.match(await sekcja(300), /^Firma nie ma strony/);
  assert.equal(JSON.parse(sql(baza, 'SELECT analiza FROM firmy WHERE id=300')[0][0]).dostep, 'brak strony');
  ok('"Analizuj stronę ponownie" analyses this company and draws its site section again');
}

// A slow mail: a second click asks, also after a language switch and after the card is opened
// again; "no" each time leaves the one mail being written.
async function pisanie_w_toku(strona, baza, uslugi) {
  firma(baza, 400, 'Wolna');
  sql(baza, "INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email, zweryfikowano) VALUES (400, 'Jan Kos', 'właściciel', 'jan@wolna.pl', ?)",
    [new Date().toISOString().slice(0, 10)]);
  uslugi.stan.zwloka = 8000;
  await karta(strona, 400);
  await strona.click(`${KARTA} .firma-napisz`);
  await strona.waitForSelector(`${KARTA} [data-postep].w-toku`);
  const zapytaj = async (gdzie) => {
    await strona.click(`${KARTA} .firma-napisz`);
    await strona.waitForSelector(`${KARTA} .firma-bez-drugiej`);
    assert.match(await strona.textContent(`${KARTA} [data-wynik]`), /^(Dla tej firmy pisze się już wiadomość\.|A message for this company is already being written\.)/, gdzie);
    await strona.click(`${KARTA} .firma-bez-drugiej`);
    assert.equal(await strona.locator(`${KARTA} .firma-druga`).count(), 0, gdzie);
  };
  await zapytaj('the same card');
  await strona.evaluate(() => window.Valmo.ustaw_jezyk('en'));
  await strona.waitForFunction(() => document.querySelector('section[data-widok="firma"] .firma-napisz')?.textContent === 'Write a message');
  assert.ok(await strona.locator(`${KARTA} [data-postep].w-toku`).count(), 'the write\'s seconds run on the card drawn again');
  await zapytaj('after a language switch');
  await strona.evaluate(() => window.Valmo.ustaw_jezyk('pl'));
  await karta(strona, 400);
  await zapytaj('after opening the card again');
  const [styl] = await wynik(strona, `${KARTA} [data-wynik]`);
  assert.equal(styl, 'sukces');
  assert.equal(sql(baza, 'SELECT count(*) FROM drafty WHERE firma_id=400')[0][0], 1);
  assert.equal(await strona.locator(`${KARTA} .firma-drafty li`).count(), 1, 'the card lists the item once it came');
  uslugi.stan.zwloka = 0;
  ok('a second click during a slow write asks first, also after a language switch and a reopened card; "no" leaves one item');
}

// Every hint of the approval card that sends the user to the company card names one of the
// card's controls (read from the hint table of the queue's script) and opens the card at it; the
// postal-address hints bring the focus to the approval card's own address field.
async function rady(strona, adres, baza) {
  const kod = fs.readFileSync(path.join(TU, '../../pelta/panel/js/kolejka.js'), 'utf8');
  const do_karty = [...kod.matchAll(/^\s+(\w+): \[N_\('([^']+)'\), 'firma', '(\w+)'\],$/gm)];
  assert.ok(do_karty.length >= 6, `hints to the card: ${do_karty.length}`);
  firma(baza, 600, 'Wskazówki');
  await karta(strona, 600);
  for (const [, regula, rada, cel] of do_karty) {
    const nazwa = await strona.locator(`${KARTA} [data-cel="${cel}"]`).evaluate((e) =>
      (e.labels && e.labels[0] ? e.labels[0].textContent : e.textContent).trim());
    const przycisk = cel === 'kontakt' ? await strona.textContent(`${KARTA} .firma-dodaj-kontakt`) : nazwa;
    assert.ok(rada.includes(`„${przycisk}”`), `${regula}: "${rada}" names no control of the card (${przycisk})`);
  }
  const do_adresu = [...kod.matchAll(/^\s+(\w+): \[N_\('([^']+)'\), 'adres'\],$/gm)].map((m) => m[1]).sort();
  assert.deepEqual(do_adresu, ['adres_pocztowy', 'podstawa_prawna']);

  // A mail blocked for want of a named decision-maker: the hint's link opens the card at the form.
  await strona.evaluate(() => window.Valmo.api('POST', '/api/ustawienia', { tryb_testowy: false, zasady: { wymagaj_nazwanego_kontaktu: true } }));
  sql(baza, "INSERT INTO kontakty(id, firma_id, rola, email, zweryfikowano) VALUES (600, 600, 'adres ogólny', 'biuro@wskazowki.pl', ?)",
    [new Date().toISOString().slice(0, 10)]);
  sql(baza, "UPDATE firmy SET ocena=99 WHERE id=600");
  sql(baza, "INSERT INTO drafty(firma_id, kontakt_id, do_email, temat, tresc, status, autor) VALUES (600, 600, 'biuro@wskazowki.pl', 'Oferta', 'Dzień dobry', 'do_akceptacji', 'AI')");
  await strona.goto(adres + '#kolejka');
  await strona.reload();
  await strona.waitForFunction(() => document.querySelector('.karta-firma')?.textContent === 'Wskazówki');
  await strona.click('li[data-regula="nazwany_kontakt"] .karta-rada a');
  await strona.waitForFunction(() => document.activeElement && document.activeElement.id === 'firma-kontakt-imie');
  assert.equal(await strona.textContent(`${KARTA} h2`), 'Wskazówki');

  // A letter without a full postal address: its hint brings the focus to the address field.
  sql(baza, "UPDATE drafty SET status='odrzucony' WHERE firma_id=600");
  sql(baza, "INSERT INTO drafty(firma_id, rodzaj, do_adres, do_nazwa, temat, tresc, status, autor, podstawa) " +
    "VALUES (600, 'list', 'Wskazówki', '', 'Oferta', 'Dzień dobry', 'do_akceptacji', 'AI', 'list')");
  await strona.goto(adres + '#kolejka');
  await strona.waitForFunction(() => document.querySelector('.karta-firma')?.textContent === 'Wskazówki' && document.querySelector('#karta-adres'));
  await strona.click('li[data-regula="adres_pocztowy"] .karta-do-adresu');
  assert.equal(await strona.evaluate(() => document.activeElement.id), 'karta-adres');
  await strona.fill('#karta-adres', 'Wskazówki\nul. Długa 5\n31-147 Kraków');
  await strona.click('#karta-zapisz');
  await strona.waitForFunction(() => !document.querySelector('li[data-regula="adres_pocztowy"][data-ok="nie"]'));
  assert.equal(sql(baza, "SELECT do_adres FROM drafty WHERE firma_id=600 AND rodzaj='list'")[0][0], 'Wskazówki\nul. Długa 5\n31-147 Kraków');
  await strona.evaluate(() => window.Valmo.api('POST', '/api/ustawienia', { tryb_testowy: true }));
  ok(`each of ${do_karty.length} hints to the company card names its control and opens the card there; the address hints reach the letter's field`);
}

async function zrzuty(strona, baza) {
  firma(baza, 500, 'Stolarnia Dąb', { dostep: 'ok', emaile: ['biuro@dab.pl'], technologia: ['WordPress'] }, 'https://dab.pl');
  sql(baza, "INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email, zweryfikowano) VALUES (500, 'Ewa Dąb', 'właściciel', 'ewa@dab.pl', ?)",
    [new Date().toISOString().slice(0, 10)]);
  const wady = [];
  for (const jezyk of ['pl', 'en', 'de', 'fr', 'es']) {
    await strona.evaluate((j) => window.Valmo.ustaw_jezyk(j), jezyk);
    await karta(strona, 500);
    await strona.fill('#firma-kontakt-imie', 'x');
    await strona.fill('#firma-kontakt-email', 'nie-adres');
    await strona.click(`${KARTA} .firma-dodaj-kontakt`);
    await wynik(strona, wynik_karty('kontakt'));
    await strona.click(`${KARTA} .firma-odrzuc`);
    await wynik(strona, wynik_karty('status'));
    await strona.screenshot({ path: path.join(ZRZUTY, `karta-firmy-kontrolki-${jezyk}.png`), fullPage: true });
    wady.push(...(await axe_powazne(strona)).map((w) => `${jezyk}: ${w}`));
    await strona.click(`${wynik_karty('status')} .firma-cofnij-status`);
    await wynik(strona, wynik_karty('status'));
  }
  assert.deepEqual(wady, [], 'axe-core violations');
  await strona.evaluate(() => window.Valmo.ustaw_jezyk('pl'));
  ok('the card with its controls in five languages: screenshots at 1024 px, axe-core finds nothing serious');
}

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node karta_firmy.mjs path/to/valmo_testowy');
  fs.mkdirSync(ZRZUTY, { recursive: true });
  const uslugi = await fake_uslug();
  try {
    await z_panelem(START, 'karta-firmy@example.pl', async ({ adres, baza, strona, bledy }) => {
      await strona.setViewportSize({ width: 1024, height: 768 });
      await strona.goto(adres + '#firmy');
      await strona.waitForSelector('.firmy-tabela');
      // The profile's data base stands once the program has answered a request about it.
      await api(strona, '/api/stan');
      for (const [jezyk, id] of [['pl', 101], ['en', 102]]) {
        await strona.evaluate((j) => window.Valmo.ustaw_jezyk(j), jezyk);
        firma(baza, id, `Bez kontaktu ${jezyk}`);
        firma(baza, id + 100, `Zgoda ${jezyk}`);
        sql(baza, "INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email, zweryfikowano) VALUES (?, 'Ola Lis', 'właściciel', ?, ?)",
          [id + 100, `ola@zgoda${id}.pl`, new Date().toISOString().slice(0, 10)]);
        await kontakty_i_pisanie(strona, baza, jezyk, id);
        await zgoda_i_status(strona, baza, jezyk, id + 100);
      }
      await strona.evaluate(() => window.Valmo.ustaw_jezyk('pl'));
      await analizy(strona, baza);
      await pisanie_w_toku(strona, baza, uslugi);
      await rady(strona, adres, baza);
      await zrzuty(strona, baza);
      assert.ok((await api(strona, '/api/stan')).wersja, 'the program still answers');
      assert.deepEqual(bledy, [], 'no script errors, dialogs or policy violations');
    }, uslugi_pod(uslugi.adres));
  } finally {
    uslugi.zamknij();
  }
  console.log(`1..${n}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
