// Small things the panel said wrong or left the user guessing about, one row each, in headless
// Chromium against the built program (outside services at local fakes): the dashboard asks again
// soon after an order; its two company counts say which is which; the place search counts the
// seconds while the geocoder is slow; "Szukaj" with nothing to search for refuses at once and
// posts nothing; no batch button stands under an empty waiting list; a score whose only stored
// note is why the site was not read says so; the dashboard's search texts agree (no "no search
// yet" beside a failed search, the threshold example names the numbered search it counts); the
// lowest-score hint agrees with the setting's bound.
//
//   node drobne_poprawki.mjs path/to/valmo_testowy
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';

import { api, notuj_odczyty, odczytane, sql, uslugi_pod, z_panelem } from './pomoc.mjs';

const START = process.argv[2];
const PULPIT = 'section[data-widok="pulpit"]';

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

// The geocoder answers after 2.5 s; the map refuses; everything else finds nothing.
async function fake_uslug() {
  const serwer = http.createServer((req, res) => {
    req.resume();
    if (req.url.startsWith('/search')) {
      setTimeout(() => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify([{ lat: '52.4', lon: '16.9', name: 'Poznań', display_name: 'Poznań, Polska' }]));
      }, 2500);
      return;
    }
    if (req.url === '/api/interpreter') { res.writeHead(400); res.end('{}'); return; }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('[]');
  });
  await new Promise((r) => serwer.listen(0, '127.0.0.1', r));
  return { adres: `http://127.0.0.1:${serwer.address().port}`, zamknij: () => serwer.close() };
}

const czytania = (strona, f) => strona.evaluate((x) => window.__przeczytane.filter((a) => a.includes(x)).length, f);

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node drobne_poprawki.mjs path/to/valmo_testowy');
  const uslugi = await fake_uslug();
  try {
    await z_panelem(START, 'drobne@example.pl', async ({ adres, baza, strona, bledy }) => {
      await strona.setViewportSize({ width: 1024, height: 768 });
      await strona.goto(adres + '#pulpit');
      await notuj_odczyty(strona);
      await strona.waitForSelector(`${PULPIT} .pasek-zamowienie`);

      // A failed search with no companies: the current-search box names the failure, not "no
      // search yet".
      await strona.evaluate(() => window.Valmo.api('POST', '/api/szukaj', { zrodlo: 'osm', zapytanie: 'piekarnia', region: 'Poznań', analizuj: false }));
      await strona.waitForSelector(`${PULPIT} table.zadania tr[data-stan="błąd"]`, { timeout: 120000 });
      const pusto = await strona.textContent(`${PULPIT} [data-wynik="szukanie"]`);
      assert.notEqual(pusto, 'Nie było jeszcze szukania.');
      assert.match(pusto, /skończyło się błędem/);
      ok('after a failed search the current-search box says it failed, not that there was no search');

      // The waiting list while nothing waits (the order below makes the worker write): no batch
      // button under it.
      await strona.goto(adres + '#kolejka-lista');
      await strona.waitForSelector('.kolejka-lista .pusty');
      assert.equal(await strona.locator('#zbiorczo-akceptuj').isVisible(), false);
      ok('no batch approval button stands under an empty waiting list');

      await strona.goto(adres + '#pulpit');
      await strona.waitForSelector(`${PULPIT} .pasek-zamowienie`);

      // Seven companies, one of them in the numbered search, one excluded.
      for (let i = 1; i <= 7; i++) {
        sql(baza, "INSERT INTO firmy(id, nazwa, kraj, ocena, status, analiza, wzbogacono) VALUES (?, ?, 'PL', 60, 'analizowana', '{}', 'gotowe')",
          [i, `Firma ${i}`]);
        sql(baza, 'INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?, ?, ?, ?)', [i, 'Jan Kos', 'właściciel', `jan@firma${i}.pl`]);
      }
      sql(baza, "INSERT INTO licznik(miesiac, zrodlo, zapytania) VALUES ('*', 'szukanie_biezace', 3)");
      sql(baza, 'INSERT INTO szukania_firmy(szukanie, firma_id) VALUES (3, 1)');
      await strona.evaluate(() => window.Valmo.api('POST', '/api/wykluczenia', { wartosc: 'firma7.pl' }));
      await strona.reload();
      await notuj_odczyty(strona);
      await strona.waitForFunction(() => /\d/.test(document.querySelector('[data-wynik="prog"]')?.textContent || ''));
      const wszystkie = await strona.locator(`${PULPIT} .liczniki [data-klucz="firmy"]`).evaluate((e) => [e.querySelector('dt').textContent, e.querySelector('dd').textContent]);
      const w_pracy = await strona.locator(`${PULPIT} .pasek-wzbogacania [data-klucz="razem"]`).evaluate((e) => [e.querySelector('dt').textContent, e.querySelector('dd').textContent]);
      assert.deepEqual(wszystkie, ['Wszystkie firmy', '7']);
      assert.deepEqual(w_pracy, ['Firmy w pracy (bez odrzuconych i wykluczonych)', '6']);
      ok('after an exclusion the two company counts (7 and 6) each say which companies they count');

      assert.match(await strona.textContent('[data-wynik="prog"]'), /^Ocena od 50: 1 z 1 firm z kontaktem w bieżącym szukaniu nr 3$/);
      assert.match(await strona.textContent(`${PULPIT} .pulpit-sekcja:has([data-klucz="szukanie_firmy"]) h3`), /nr 3$/);
      ok('the threshold example names the numbered search it counts, as the current-search box does');

      // An order: the dashboard asks again within seconds, not after half a minute.
      await strona.click(`${PULPIT} .pasek-zamowienie button[type="submit"]`);
      await strona.waitForSelector(`${PULPIT} .pasek-zamowienie .komunikat.sukces`);
      const przed = await czytania(strona, '/api/stan');
      await odczytane(strona, '/api/stan', przed + 2);
      ok('after an order the dashboard reads the state again within a few seconds');

      // The place search: its seconds run while the geocoder is slow.
      await strona.goto(adres + '#szukanie');
      await strona.waitForSelector('#szukaj-miejsce');
      await strona.fill('#szukaj-miejsce', 'Poznań');
      await strona.press('#szukaj-miejsce', 'Enter');
      await strona.waitForFunction(() => /^Szukam miejsca… [1-9]\d* s$/.test(document.querySelector('.mapa-kolo > .komunikat.w-toku')?.textContent || ''),
        null, { timeout: 10000 });
      await strona.waitForSelector('.mapa-miejsca button');
      assert.equal(await strona.textContent('.mapa-kolo > .komunikat'), '');
      ok('the place search counts the seconds while it waits, and clears them with the places');

      // "Szukaj" with nothing to search for: the refusal at once, nothing posted.
      let szukan = 0;
      strona.on('request', (r) => { if (r.url().endsWith('/api/szukaj')) szukan += 1; });
      await strona.selectOption('#szukaj-zrodlo', 'osm');
      await strona.click('section[data-widok="szukanie"] button[type="submit"]');
      await strona.waitForSelector('section[data-widok="szukanie"] [data-wynik].blad');
      assert.equal(await strona.textContent('section[data-widok="szukanie"] [data-wynik]'), 'Podaj tagi OSM albo słowa do nazwy firmy');
      assert.equal(szukan, 0);
      assert.equal(await strona.evaluate(() => document.activeElement.id), 'szukaj-zapytanie');
      ok('"Szukaj" with nothing to search for refuses at once and posts nothing');

      // A score whose only stored note says why the site was not read.
      sql(baza, "INSERT INTO firmy(id, nazwa, kraj, ocena, uzasadnienie, status, analiza, wzbogacono) " +
        "VALUES (20, 'Bez strony', 'PL', 5, ?, 'analizowana', ?, 'gotowe')", [JSON.stringify(['Strona: brak strony']), JSON.stringify({ dostep: 'brak strony' })]);
      await strona.evaluate(() => window.Valmo.otworz_firme(20));
      await strona.waitForSelector('section[data-widok="firma"] .firma-napisz');
      const ocena = await strona.textContent('section[data-widok="firma"] .firma-sekcja .pusty');
      assert.notEqual(ocena, 'Do tej oceny nie zapisano powodów.');
      assert.match(ocena, /strony nie przeczytano/);
      ok('a score whose only note is that the site was not read says so, not that no reasons were recorded');

      // The lowest-score setting: its hint names the bound the field takes.
      await strona.goto(adres + '#profile');
      const pole = '#u-odbiorcy-min_ocena';
      await strona.waitForSelector(pole);
      assert.deepEqual(await strona.locator(pole).evaluate((e) => [e.min, e.max]), ['0', '1000']);
      const opis = await strona.locator(pole).evaluate((e) => e.closest('.pole').textContent);
      assert.match(opis, /Od 0 do 1000/);
      assert.doesNotMatch(opis, /Na 100 punktów/);
      ok('the lowest-score hint names the bound 0 to 1000 the field takes');

      assert.ok((await api(strona, '/api/stan')).wersja);
      assert.deepEqual(bledy.filter((b) => !/status of [45]\d\d/.test(b)), [], 'no script errors, dialogs or policy violations');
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
