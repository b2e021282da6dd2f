// The company list and the company card in headless Chromium against the built program:
// companies put straight into the profile's data base, the contact tabs and a status filter, two
// pages with their counts, names set as text, the chosen companies sent to analysis and to bulk
// messages (answered by the page's own stand-in, so no task runs), and the card of one company
// with its reasons, contacts, channels and map point as text beside the map's element.
//
//   node firmy.mjs path/to/start
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { notuj_odczyty, odczytane, sql, z_panelem } from './pomoc.mjs';

const START = process.argv[2];
const ZLA_NAZWA = '<img src=x onerror=window.__xss=1>';

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

const rekord = (email) => JSON.stringify({ wersja: 6, kanaly: { email: { ok: email, brak_adresu: !email },
  list: { ok: false }, telefon: { ok: true, powod: '12 345 67 89' } } });

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node firmy.mjs path/to/start');
  await z_panelem(START, 'firmy@example.pl', async ({ adres, baza, strona, bledy }) => {
    await strona.goto(adres + '#firmy');
    await strona.waitForSelector('.firmy-tabela');
    // Every company is one the background worker has finished with, so no score or contact of
    // them changes while the pages are compared.
    const zapytania = [];
    for (let i = 1; i <= 60; i++) {
      zapytania.push(["INSERT INTO firmy(id, nazwa, miasto, ocena, status, kanaly, wzbogacono) VALUES (?, ?, 'Kraków', ?, 'nowa', ?, 'gotowe')",
        [i, i === 60 ? ZLA_NAZWA : `Firma ${i}`, i, rekord(true)]]);
    }
    zapytania.push(["INSERT INTO firmy(id, nazwa, status, wzbogacono) VALUES (61, 'Bez Kontaktu', 'nowa', 'gotowe')", []]);
    zapytania.push(["INSERT INTO firmy(id, nazwa, status, wzbogacono) VALUES (62, 'Odrzucona', 'odrzucona', 'gotowe')", []]);
    zapytania.push(["UPDATE firmy SET lat=50.06, lon=19.94, geo='places', adres='ul. Długa 5, 31-147 Kraków', " +
      "uzasadnienie=?, zgoda_data='2026-01-05', zgoda_forma='pisemna' WHERE id=59",
    [JSON.stringify(['+10 jest telefon: 12 345 67 89'])]]);
    zapytania.push(["INSERT INTO kontakty(firma_id, imie_nazwisko, email, zrodlo_url) VALUES " +
      "(59, 'Jan Kos', 'jan@firma59.pl', 'https://firma59.pl/kontakt')", []]);
    for (const [q, a] of zapytania) sql(baza, q, a);

    await strona.reload();
    await strona.waitForSelector('.firmy-tabela tbody tr[data-id="60"]');
    const ids = () => strona.$$eval('.firmy-tabela tbody tr', (w) => w.map((r) => r.dataset.id));
    assert.equal((await ids()).length, 50);
    assert.equal((await ids())[0], '60');
    assert.equal(await strona.textContent('tr[data-id="60"] .firma-nazwa'), ZLA_NAZWA);
    assert.equal(await strona.evaluate(() => window.__xss), undefined);
    assert.equal(await strona.textContent('.firmy-liczniki'),
      'Pasuje: 60 z 62. Z kontaktem: 60, bez kontaktu: 1, odrzucone albo wykluczone: 1.');
    assert.equal(await strona.textContent('.firmy-strona'), 'Strona 1 z 2');
    assert.equal(await strona.textContent('tr[data-id="60"] .firma-kanaly'), 'e-mail, telefon');
    ok('the first page lists the best-scored companies with contact, names as text, with counts that add up');

    await strona.click('.firmy-dalej');
    await strona.waitForFunction(() => document.querySelector('.firmy-strona').textContent === 'Strona 2 z 2');
    assert.deepEqual(await ids(), ['10', '9', '8', '7', '6', '5', '4', '3', '2', '1']);
    ok('the next page holds the rest');

    await strona.click('button[data-kontakt="bez"]');
    await strona.waitForFunction(() => document.querySelectorAll('.firmy-tabela tbody tr[data-id]').length === 1);
    assert.deepEqual(await ids(), ['61']);
    assert.equal(await strona.textContent('tr[data-id="61"] .firma-uwagi'), 'brak e-maila i pełnego adresu do listu');
    await strona.selectOption('#firmy-status', 'odrzucona');
    await strona.click('.firmy-filtr button[type="submit"]');
    await strona.waitForFunction(() => document.querySelector('.firmy-tabela tbody tr')?.dataset.id === '62');
    await strona.click('button[data-kontakt="wszystkie"]');
    await strona.fill('#firmy-q', 'Firma 5');
    await strona.click('.firmy-filtr button[type="submit"]');
    await strona.waitForFunction(() => document.querySelector('.firmy-liczniki').textContent.startsWith('Pasuje: 11 '));
    ok('the contact tabs, the status filter and the text search choose the companies');

    const zlecenia = [];
    await strona.route(/\/api\/(analizuj|firmy\/drafty)$/, async (trasa) => {
      zlecenia.push([new URL(trasa.request().url()).pathname, trasa.request().postDataJSON()]);
      await trasa.fulfill({ status: 200, contentType: 'application/json', body: '{"zadanie": "ab12cd34"}' });
    });
    await strona.check('tr[data-id="59"] input[type="checkbox"]');
    await strona.check('tr[data-id="5"] input[type="checkbox"]');
    assert.equal(await strona.textContent('.firmy-wybrane'), 'Zaznaczone: 2');
    await strona.click('.firmy-analizuj');
    await strona.waitForFunction(() => document.querySelector('[data-wynik]').textContent !== '');
    assert.equal(await strona.textContent('[data-wynik]'), 'Uruchomiono: Analiza stron. Zobacz postęp na Pulpicie');
    assert.equal(await strona.getAttribute('[data-wynik]', 'data-zadanie'), 'ab12cd34');
    assert.equal(await strona.getAttribute('[data-wynik] a', 'href'), '#pulpit');
    await strona.check('tr[data-id="58"] input[type="checkbox"]');
    await strona.click('.firmy-pisz');
    await strona.waitForFunction(() => document.querySelector('.firmy-wybrane').textContent === 'Zaznaczone: 0');
    assert.deepEqual(zlecenia, [['/api/analizuj', { ids: [59, 5] }], ['/api/firmy/drafty', { ids: [58] }]]);
    ok('the chosen companies go to analysis and to bulk messages');

    await strona.click('tr[data-id="59"] .firma-karta');
    await strona.waitForSelector('#firma-mapa', { state: 'attached' });
    await strona.waitForFunction(() => document.querySelector('#firma-wspolrzedne').textContent !== '');
    assert.equal(await strona.textContent('section[data-widok="firma"] h2'), 'Firma 59');
    assert.deepEqual(await strona.$$eval('.firma-uzasadnienie li', (w) => w.map((e) => e.textContent)), ['Ma numer telefonu']);
    assert.equal(await strona.textContent('.firma-kontakty li'), 'Jan Kos · jan@firma59.pl · https://firma59.pl/kontakt');
    assert.deepEqual(await strona.$$eval('.firma-kanaly li', (w) => w.map((e) => e.dataset.kanal)), ['email', 'list', 'telefon']);
    assert.equal(await strona.textContent('.firma-zgoda'), 'Zgoda z dnia 2026-01-05 (pisemna)');
    assert.equal(await strona.textContent('#firma-wspolrzedne'), 'Położenie: 50.06, 19.94');
    assert.equal(await strona.getAttribute('#firma-mapa', 'data-lat'), '50.06');
    ok('the card shows the reasons, contacts, channels, consent and the map point as text');

    // A channel the gateway lets through without a warning is available; a phone number given
    // for information is shown as the number, not as a closed channel.
    sql(baza, "UPDATE firmy SET telefon='58 123 40 40', kraj='PL', domena='firma58.pl', kanaly=NULL WHERE id=58");
    sql(baza, "INSERT INTO kontakty(firma_id, rola, email) VALUES (58, 'adres ogólny', 'biuro@firma58.pl')");
    await strona.evaluate(() => window.Valmo.otworz_firme(58));
    await strona.reload();
    await strona.waitForSelector('.firma-kanaly li[data-kanal="telefon"]');
    assert.deepEqual(await strona.$$eval('.firma-kanaly li', (w) => w.map((e) => e.textContent)), [
      'E-mail: dostępny \u2014 Jest adres e-mail firmy: biuro@firma58.pl',
      'List: niedostępny \u2014 Brak pełnego adresu pocztowego (ulica z numerem, kod, miasto)',
      'Telefon: 58 123 40 40']);
    ok('the card says a mail channel without warning is available and shows an information-only phone as its number');

    // The selection stops at 100 companies with a word, and is cleared in one click.
    const wiecej = [];
    for (let i = 100; i < 150; i++) wiecej.push(i);
    for (const i of wiecej) {
      sql(baza, "INSERT INTO firmy(id, nazwa, miasto, ocena, status, kanaly, wzbogacono) VALUES (?, ?, 'Kraków', 0, 'nowa', ?, 'gotowe')",
        [i, `Firma ${i}`, rekord(true)]);
    }
    await strona.goto(adres + '#firmy');
    await strona.waitForSelector('.firmy-tabela tbody tr[data-id] input[type=checkbox]');

    // Two quick clicks on "Następna": the second page's answer comes last and is not drawn over the
    // third page.
    await notuj_odczyty(strona);
    let puscic;
    const puszczenie = new Promise((r) => { puscic = r; });
    await strona.route(/\/api\/firmy\?.*offset=50/, async (trasa) => {
      await puszczenie;
      await trasa.continue();
    });
    await strona.click('.firmy-dalej');
    await strona.click('.firmy-dalej');
    await strona.waitForFunction(() => document.querySelector('.firmy-strona').textContent.startsWith('Strona 3 '));
    puscic();
    await odczytane(strona, 'offset=50');
    assert.equal(await strona.textContent('.firmy-strona'), 'Strona 3 z 3');
    assert.equal(await strona.locator('.firmy-tabela tbody tr[data-id]').count(), 10);
    await strona.unroute(/\/api\/firmy\?.*offset=50/);
    ok('a page answer that comes late is not drawn over the page asked for since');
    for (const s of [2, 1]) {
      await strona.click('.firmy-wstecz');
      await strona.waitForFunction((n) => document.querySelector('.firmy-strona').textContent.startsWith(`Strona ${n} `), s);
    }
    for (let strona_ = 0; strona_ < 3; strona_++) {
      if (strona_ > 0) {
        await strona.click('.firmy-dalej');
        await strona.waitForFunction((s) => document.querySelector('.firmy-strona').textContent.startsWith(`Strona ${s + 1} `), strona_);
      }
      for (const pole of await strona.$$('.firmy-tabela tbody tr[data-id] input[type=checkbox]')) await pole.click();
    }
    assert.equal(await strona.textContent('.firmy-wybrane'), 'Zaznaczone: 100');
    assert.equal(await strona.textContent('[data-wynik]'), 'Zaznacz najwyżej 100 firm naraz.');
    assert.equal(await strona.locator('.firmy-tabela tbody input[type=checkbox]:checked').count(), 0);
    await strona.click('.firmy-wyczysc');
    assert.equal(await strona.textContent('.firmy-wybrane'), 'Zaznaczone: 0');
    await strona.click('.firmy-wstecz');
    await strona.waitForFunction(() => document.querySelector('.firmy-strona').textContent.startsWith('Strona 2 '));
    assert.equal(await strona.locator('.firmy-tabela tbody input[type=checkbox]:checked').count(), 0);
    ok('no more than 100 companies can be ticked, the 101st is refused with a word, and the selection clears');

    // Companies at the bounds of what a site can give (a person's name of 200 letters, an
    // address of 254 characters), and ones stored before the bounds (a town, an address and a
    // record of a megabyte each): the list answers small and every column stays on screen.
    const mb = "replace(hex(zeroblob(500000)), '0', 'r')";
    for (let i = 200; i < 210; i++) {
      sql(baza, `INSERT INTO firmy(id, nazwa, miasto, adres, ocena, status, kanaly, wzbogacono, analiza) VALUES (?, ?, 'K' || ${mb}, 'ul. Długa 5, 30-001 K' || ${mb}, 99, 'nowa', ?, 'gotowe', json_object('technologia', json_array(${mb}), 'social', json_object('Facebook', 'https://facebook.com/' || ${mb}), 'adres', json_object('adres', 'ul. Długa 5, 30-001 K' || ${mb}, 'miasto', 'K' || ${mb})))`,
        [i, `Firma ${i}`, rekord(true)]);
      sql(baza, 'INSERT INTO kontakty(firma_id, imie_nazwisko, email) VALUES (?, ?, ?)',
        [i, 'N'.repeat(200), 'a'.repeat(240) + '@firma-' + i + '.pl']);
    }
    await strona.setViewportSize({ width: 1280, height: 800 });
    await strona.goto(adres + '#firmy');
    await strona.reload();
    await strona.waitForSelector('.firmy-tabela tbody tr[data-id]');
    await strona.fill('#firmy-q', '');
    await strona.selectOption('#firmy-status', '');
    await strona.click('button[data-kontakt="tak"]');
    await strona.click('.firmy-filtr button[type="submit"]');
    await strona.waitForSelector('.firmy-tabela tbody tr[data-id="209"]');
    const dlugosc = await strona.evaluate(async () =>
      (await (await fetch('/api/firmy?limit=10&offset=0&kontakt=tak')).text()).length);
    assert.ok(dlugosc < 10 * 64 * 1024, `a list of ten answers ${dlugosc} bytes`);
    const szerokosc = await strona.evaluate(() => document.documentElement.clientWidth);
    const kolumny = await strona.$$eval('.firmy-tabela thead th', (w) =>
      w.map((e) => { const r = e.getBoundingClientRect(); return [e.textContent, r.left, r.right]; }));
    assert.ok(kolumny.length >= 9, JSON.stringify(kolumny));
    for (const [naglowek, lewa, prawa] of kolumny)
      assert.ok(lewa >= 0 && prawa <= szerokosc + 1, `${naglowek}: ${lewa}..${prawa} of ${szerokosc}`);
    ok('companies at the bounds and ones stored before them keep every column of the list on screen');

    assert.deepEqual(bledy, [], 'no script errors or policy violations');
    console.log(`1..${n}`);
  });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
