// The company card's write action as the user reads it, in headless Chromium against the built
// program with the backend's model at a local fake: over three companies (mail only, letter only,
// both) the card offers what it can do and the click makes that item, in Polish and English; a
// card with a waiting message asks before a second one, on every click; a score without reasons
// and an unscored company say which; the approval card of a mail blocked for an earlier contact
// that was only a test save says that nothing was sent.
//
//   node pisanie.mjs path/to/valmo_testowy
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { notuj_odczyty, odczytane, sql, uslugi_pod, z_panelem } from './pomoc.mjs';

const START = process.argv[2];
const TU = path.dirname(fileURLToPath(import.meta.url));
const ZRZUTY = process.env.VALMO_ZRZUTY || path.join(TU, '../../build/zrzuty');

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

// Every outside service at one fake: the model writes every text, everything else finds nothing.
async function fake_uslug() {
  let modelu = 0;
  const serwer = http.createServer(async (req, res) => {
    let cialo = '';
    for await (const k of req) cialo += k;
    res.writeHead(200, { 'Content-Type': 'application/json' });
    if (req.url === '/v1/ai') {
      modelu += 1;
      res.end(JSON.stringify({ tekst: JSON.stringify({ temat: 'Oferta', tresc: 'Dzień dobry,\n\nmamy ofertę.' }) }));
    } else {
      res.end('[]');
    }
  });
  await new Promise((ok_) => serwer.listen(0, '127.0.0.1', ok_));
  return { adres: `http://127.0.0.1:${serwer.address().port}`, modelu: () => modelu, zamknij: () => serwer.close() };
}

// The three companies of the table: the channels each has, what the card offers and what its
// click makes. The worker has finished with them, so it makes nothing of its own.
const FIRMY = [
  { id: 1, nazwa: 'Tylko Mail', email: 'jan@tylko-mail.pl', adres: null, oferta: 'mail', ocena: 5 },
  { id: 2, nazwa: 'Tylko List', email: null, adres: 'ul. Długa 5, 31-147 Kraków', oferta: 'list', ocena: null },
  { id: 3, nazwa: 'Mail i List', email: 'ewa@mail-i-list.pl', adres: 'ul. Krótka 2, 31-148 Kraków', oferta: 'mail', ocena: 70 },
];
const NAPISY = {
  pl: { mail: 'Napisz wiadomość', list: 'Napisz list', ocena: 'Do tej oceny nie zapisano powodów.',
    bez_oceny: 'Firma nie jest jeszcze oceniona.', status: 'przeanalizowana' },
  en: { mail: 'Write a message', list: 'Write a letter', ocena: 'No reasons were recorded for this score.',
    bez_oceny: 'The company has not been scored yet.', status: 'analysed' },
};

function zasiej(baza) {
  for (const f of FIRMY) {
    sql(baza, "INSERT INTO firmy(id, nazwa, miasto, adres, kraj, ocena, status, analiza, wzbogacono) " +
      "VALUES (?, ?, 'Kraków', ?, 'PL', ?, 'analizowana', '{}', 'gotowe')", [f.id, f.nazwa, f.adres, f.ocena]);
    if (f.email) {
      sql(baza, "INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email, zweryfikowano) VALUES (?, ?, 'właściciel', ?, ?)",
        [f.id, `Osoba ${f.id}`, f.email, new Date().toISOString().slice(0, 19)]);
    }
  }
}

// Opens the card of company id from another view, without a reload (the language stays).
async function karta(strona, id) {
  await strona.evaluate(() => { window.location.hash = '#dziennik'; });
  await strona.waitForSelector('section[data-widok="dziennik"]');
  await strona.evaluate((i) => window.Valmo.otworz_firme(i), id);
  await strona.waitForSelector('section[data-widok="firma"] .firma-napisz');
}

// Clicks the card's write action and waits for its outcome; the outcome element's text and style.
async function napisz(strona) {
  await strona.click('.firma-napisz');
  await strona.waitForFunction(() => {
    const w = document.querySelector('section[data-widok="firma"] [data-wynik]');
    return w && /\b(sukces|uwaga|blad)\b/.test(w.className) && !w.classList.contains('w-toku');
  }, null, { timeout: 60000 });
  return strona.locator('section[data-widok="firma"] [data-wynik]').evaluate((e) => ({
    tekst: e.textContent, sukces: e.classList.contains('sukces'), draft: e.dataset.draft }));
}

const pozycje = (baza, id) => sql(baza, "SELECT rodzaj, status FROM drafty WHERE firma_id=? ORDER BY id", [id]);

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node pisanie.mjs path/to/valmo_testowy');
  fs.mkdirSync(ZRZUTY, { recursive: true });
  const uslugi = await fake_uslug();
  try {
    await z_panelem(START, 'pisanie@example.pl', async ({ adres, baza, strona, bledy }) => {
      await strona.setViewportSize({ width: 1024, height: 768 });
      await strona.goto(adres + '#firmy');
      await notuj_odczyty(strona);
      await strona.waitForSelector('.firmy-tabela');
      zasiej(baza);

      for (const jezyk of ['pl', 'en']) {
        await strona.evaluate((j) => window.Valmo.ustaw_jezyk(j), jezyk);
        for (const f of FIRMY) {
          await karta(strona, f.id);
          assert.equal(await strona.textContent('.firma-napisz'), NAPISY[jezyk][f.oferta], `${jezyk} ${f.nazwa}`);
          const przed = pozycje(baza, f.id).length;
          const w = await napisz(strona);
          assert.ok(w.sukces, `${jezyk} ${f.nazwa}: ${w.tekst}`);
          const po = pozycje(baza, f.id);
          assert.equal(po.length, przed + 1, `${jezyk} ${f.nazwa}`);
          assert.deepEqual(po[po.length - 1], [f.oferta, 'do_akceptacji'], `${jezyk} ${f.nazwa}`);
          if (jezyk === 'pl') await strona.screenshot({ path: path.join(ZRZUTY, `karta-napisz-${f.oferta}-${f.id}-pl.png`), fullPage: true });
        }
        // The next round starts from companies without a waiting message.
        sql(baza, "UPDATE drafty SET status='odrzucony'");
        ok(`${jezyk}: mail only, letter only and both offer a mail, a letter and a mail, and each click makes it`);
      }

      // The score's reasons: a score without listed reasons says so; an unscored company says it
      // is not scored; the status code reads as its name.
      sql(baza, "UPDATE firmy SET status='analizowana' WHERE id IN (1, 2, 3)");
      for (const jezyk of ['pl', 'en']) {
        await strona.evaluate((j) => window.Valmo.ustaw_jezyk(j), jezyk);
        for (const [id, klucz] of [[1, 'ocena'], [2, 'bez_oceny']]) {
          await karta(strona, id);
          assert.equal(await strona.textContent('section[data-widok="firma"] .firma-sekcja .pusty'), NAPISY[jezyk][klucz]);
        }
        const fakty = await strona.$$eval('.firma-fakty dd', (d) => d.map((x) => x.textContent));
        assert.ok(fakty.includes(NAPISY[jezyk].status), JSON.stringify(fakty));
      }
      ok('a score without reasons and an unscored company each say which, and "analizowana" reads as analysed');

      // A waiting message: every click asks first, "no" writes nothing, "add" writes the second.
      await strona.evaluate(() => window.Valmo.ustaw_jezyk('pl'));
      sql(baza, "UPDATE drafty SET status='do_akceptacji' WHERE id=(SELECT max(id) FROM drafty WHERE firma_id=1)");
      await karta(strona, 1);
      const pytanie = 'Ta firma ma już wiadomość czekającą na zatwierdzenie. Dodać drugą?';
      const modelu = uslugi.modelu();
      for (let i = 0; i < 2; i++) {
        await strona.click('.firma-napisz');
        await strona.waitForSelector('.firma-druga');
        assert.ok((await strona.textContent('[data-wynik].uwaga')).startsWith(pytanie));
        assert.equal(await strona.evaluate(() => document.activeElement.className), 'firma-druga');
        await strona.click('.firma-bez-drugiej');
        assert.equal(await strona.locator('.firma-druga').count(), 0);
      }
      await strona.screenshot({ path: path.join(ZRZUTY, 'karta-druga-pl.png') });
      assert.equal(uslugi.modelu(), modelu, 'no request before the answer');
      const czekajace = () => sql(baza, "SELECT count(*) FROM drafty WHERE firma_id=1 AND status='do_akceptacji'")[0][0];
      assert.equal(czekajace(), 1);
      await strona.click('.firma-napisz');
      await strona.click('.firma-druga');
      await strona.waitForFunction(() => document.querySelector('[data-wynik]').classList.contains('sukces'), null, { timeout: 60000 });
      assert.equal(czekajace(), 2);
      assert.equal(await strona.locator('.firma-drafty li').count(), pozycje(baza, 1).length, 'the list shows the new item');
      ok('a second waiting mail is asked for on every click, "no" writes nothing and "add" writes it');

      // The approval card: a mail blocked as a repeat contact whose earlier mail was saved in test
      // mode says nothing was sent; after a real send it does not.
      sql(baza, "UPDATE drafty SET status='odrzucony'");
      for (const [id, nazwa, ocena, wczesniej] of [[11, 'Testowa', 99, 'wyslany_test'], [12, 'Wysłana', 98, 'wyslany']]) {
        sql(baza, "INSERT INTO firmy(id, nazwa, domena, kraj, ocena, status, wzbogacono) VALUES (?, ?, ?, 'PL', ?, 'wyslana', 'gotowe')",
          [id, nazwa, `firma${id}.pl`, ocena]);
        sql(baza, "INSERT INTO kontakty(id, firma_id, imie_nazwisko, rola, email) VALUES (?, ?, 'Jan Kos', 'właściciel', ?)",
          [id, id, `jan@firma${id}.pl`]);
        sql(baza, "INSERT INTO drafty(firma_id, kontakt_id, do_email, temat, tresc, status, wyslano, autor) " +
          "VALUES (?, ?, ?, 'Oferta', 'Dzień dobry', ?, '2026-01-02T10:00:00', 'AI')", [id, id, `jan@firma${id}.pl`, wczesniej]);
        sql(baza, "INSERT INTO drafty(firma_id, kontakt_id, do_email, temat, tresc, status, autor) " +
          "VALUES (?, ?, ?, 'Oferta', 'Dzień dobry', 'do_akceptacji', 'AI')", [id, id, `jan@firma${id}.pl`]);
      }
      const uwaga = 'Wcześniejszy mail był zapisany w trybie testowym (nic nie wysłano).';
      await strona.goto(adres + '#kolejka');
      await strona.waitForFunction(() => document.querySelector('.karta-firma')?.textContent === 'Testowa');
      await strona.waitForSelector('li[data-regula="ponowny_kontakt"] .karta-testowy');
      assert.equal(await strona.textContent('li[data-regula="ponowny_kontakt"] .karta-testowy'), uwaga);
      await strona.screenshot({ path: path.join(ZRZUTY, 'kolejka-testowy-pl.png'), fullPage: true });
      await strona.click('#karta-wstrzymaj');
      await strona.waitForFunction(() => document.querySelector('.karta-firma')?.textContent === 'Wysłana');
      assert.equal(await strona.locator('li[data-regula="ponowny_kontakt"][data-ok="nie"]').count(), 1);
      assert.equal(await strona.evaluate(() => document.activeElement.classList.contains('karta-komunikat')), true,
        'the keyboard goes on at the outcome once its card is gone');
      // The company's items are read after the card is drawn; their answer is read before the
      // absence is judged.
      await odczytane(strona, '/api/firma/12');
      assert.equal(await strona.locator('.karta-testowy').count(), 0);
      ok('a repeat-contact block after a test save says nothing was sent; after a real send it does not');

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
