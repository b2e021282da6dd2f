// Known kinds of failure as the user reads them, in headless Chromium against the built program:
// for an outside service that answers 400, answers 500, refuses the connection or never answers,
// the place search of the search view (the geocoder) and a Places search on the dashboard each
// show the sentence of that service for that kind, and no kind name: the Places search has the
// program's own text as the detail underneath, the place search answers the sentence alone; a
// search of the open map answered 400 says what to check, with no detail; the model answering
// 500 or closing without an answer makes the card's "Napisz wiadomość" say why its text is the
// template, and "Popraw z AI" say why nothing changed, the backend's text as the detail. Every
// outside address points at one local fake (or a closed loopback port).
//
//   node bledy.mjs path/to/valmo_testowy
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';

import { sql, uslugi_pod, uruchom_zadanie, wolny_port, z_panelem } from './pomoc.mjs';

const START = process.argv[2];

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

// The backend's own words for its failure, which the panel shows as the detail.
const TEKST_ZAPLECZA = 'awaria modelu (fake)';

// One row per kind: the sentence of the geocoder, the sentence and detail of the Places search;
// osm, the sentence of a search of the open map; model, the sentence of both model calls and its
// detail.
const PRZYPADKI = [
  { nazwa: 'HTTP 400', status: 400, geo: /^Wyszukiwarka miejsc odrzuciła zapytanie \(kod 400\)\. Sprawdź nazwę miejsca/,
    zdanie: /^Google Places odrzuciło zapytanie \(kod 400\)\. Sprawdź klucz Google Places/, szczegol: /HTTP Error 400/,
    osm: /^Mapa odrzuciła zapytanie \(kod 400\)\. Sprawdź, czego szukasz, i obszar/ },
  { nazwa: 'HTTP 500', status: 500, geo: /^Wyszukiwarka miejsc ma kłopot po swojej stronie \(kod 500\)\./,
    zdanie: /^Google Places ma kłopot po swojej stronie \(kod 500\)\./, szczegol: /HTTP Error 500/,
    model: [/^Serwer AI zgłosił błąd\. Spróbuj ponownie/, TEKST_ZAPLECZA] },
  { nazwa: 'refused', odmowa: true, geo: /^Wyszukiwarka miejsc nie odpowiada\./, zdanie: /^Google Places nie odpowiada\./,
    szczegol: /Refused|refused|connect/ },
  { nazwa: 'timeout', cisza: true, geo: /^Wyszukiwarka miejsc nie odpowiada\./, zdanie: /^Google Places nie odpowiada\./,
    szczegol: /timed out|Timeout/i, model: [/^Serwer AI nie odpowiedział albo zerwał połączenie\./, /connection-(?:closed|reset)/] },
];

// A loopback service answering every request with status (and the backend's words), or never
// answering (cisza); the model's requests are then cut without an answer, as a closed connection.
async function fake({ status, cisza }) {
  const wiszace = [];
  const serwer = http.createServer((req, res) => {
    req.resume();
    if (cisza && req.url === '/v1/ai') { req.socket.destroy(); return; }
    if (cisza) { wiszace.push(res); return; }
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ error: 'nie', blad: TEKST_ZAPLECZA }));
  });
  await new Promise((r) => serwer.listen(0, '127.0.0.1', r));
  return {
    adres: `http://127.0.0.1:${serwer.address().port}`,
    zamknij: () => { wiszace.forEach((r) => r.destroy()); serwer.close(); },
  };
}

// The sentence and the detail of a result element.
const zdanie_i_szczegol = (strona, s) => strona.locator(s).evaluate((e) => [
  e.firstChild ? e.firstChild.textContent : '', e.querySelector('.szczegol')?.textContent ?? '']);

// No kind name and not the backend's text alone.
function bez_rodzaju(zdanie, szczegol, opis) {
  assert.doesNotMatch(zdanie, /\b(?:OsmBlad|HTTPError|AwariaAI|GeminiBlad|RuntimeError|URLError)\b/, opis);
  assert.doesNotMatch(szczegol, /^[A-Z][A-Za-z]+: /, `${opis}: ${szczegol}`);
  assert.ok(!zdanie.includes(TEKST_ZAPLECZA), `${opis}: ${zdanie}`);
}

// The map search of the dashboard's task table, started from the search view with source
// zrodlo: its own row once it failed (two tasks started within a second keep their order).
async function szukanie_mapy(strona, zrodlo) {
  await strona.goto(strona.url().replace(/#.*$/, '') + '#szukanie');
  await strona.waitForSelector('#szukaj-zrodlo');
  await strona.selectOption('#szukaj-zrodlo', zrodlo);
  await strona.fill('#szukaj-zapytanie', 'piekarnia');
  await strona.fill('#szukaj-region', 'Poznań');
  await strona.uncheck('#szukaj-ceidg');
  await uruchom_zadanie(strona, 'szukanie');
  const wynik = 'section[data-widok="szukanie"] [data-wynik]';
  const id = await strona.getAttribute(wynik, 'data-zadanie');
  await strona.click(`${wynik} a[href="#pulpit"]`);
  const wiersz = `section[data-widok="pulpit"] table.zadania tr[data-zadanie="${id}"][data-stan="błąd"] .opis`;
  await strona.waitForSelector(wiersz, { timeout: 120000 });
  return zdanie_i_szczegol(strona, wiersz);
}

// The model's two calls at once, each in its own page: the card's "Napisz wiadomość" (the item
// comes from the template, in the warning style) and the approval card's "Popraw z AI" (an error).
async function wywolania_modelu(p, strona, baza) {
  sql(baza, "INSERT INTO firmy(id, nazwa, kraj, ocena, status, analiza, wzbogacono) VALUES (1, 'Alfa', 'PL', 90, 'analizowana', '{}', 'gotowe')");
  sql(baza, "INSERT INTO kontakty(id, firma_id, imie_nazwisko, rola, email) VALUES (1, 1, 'Jan Kos', 'właściciel', 'jan@alfa.pl')");
  sql(baza, "INSERT INTO drafty(firma_id, kontakt_id, do_email, temat, tresc, status, autor) " +
    "VALUES (1, 1, 'jan@alfa.pl', 'Oferta', 'Dzień dobry', 'do_akceptacji', 'AI')");
  const druga = await strona.context().newPage();
  await druga.addInitScript(() => window.localStorage.setItem('vm_jezyk', 'pl'));
  await druga.goto(strona.url().replace(/#.*$/, '') + '#kolejka');
  await druga.waitForFunction(() => document.querySelector('.karta-firma')?.textContent === 'Alfa');
  await strona.evaluate(() => window.Valmo.otworz_firme(1));
  await strona.waitForSelector('section[data-widok="firma"] .firma-napisz');

  // The company already has the waiting item the second page shows: the card asks first.
  await strona.click('.firma-napisz');
  await Promise.all([strona.click('.firma-druga'), druga.click('#karta-popraw')]);
  const napisz = 'section[data-widok="firma"] [data-wynik]';
  await strona.waitForFunction((s) => document.querySelector(s)?.classList.contains('uwaga'), napisz, { timeout: 240000 });
  await druga.waitForSelector('.karta-komunikat.blad', { timeout: 240000 });

  const [z1, s1] = await zdanie_i_szczegol(strona, napisz);
  assert.match(z1, /^Wiadomość czeka na zatwierdzenie\. Tekst jest z szablonu, bo AI go nie napisało\. /, `${p.nazwa}: ${z1}`);
  assert.match(z1.replace(/^.*napisało\. /, ''), p.model[0], `${p.nazwa}: ${z1}`);
  assert.match(s1, typeof p.model[1] === 'string' ? new RegExp(p.model[1].replace(/[()]/g, '\\$&')) : p.model[1]);
  bez_rodzaju(z1, s1, `Napisz ${p.nazwa}`);
  const [z2, s2] = await zdanie_i_szczegol(druga, '.karta-komunikat');
  assert.match(z2, /^AI nie napisało tekstu\. /, `${p.nazwa}: ${z2}`);
  assert.match(z2.replace(/^AI nie napisało tekstu\. /, ''), p.model[0], `${p.nazwa}: ${z2} / ${s2}`);
  assert.match(s2, typeof p.model[1] === 'string' ? new RegExp(p.model[1].replace(/[()]/g, '\\$&')) : p.model[1]);
  bez_rodzaju(z2, s2, `Popraw ${p.nazwa}`);
  await druga.close();
}

async function przypadek(p) {
  const usluga = p.odmowa ? { adres: `http://127.0.0.1:${await wolny_port()}`, zamknij() {} } : await fake(p);
  try {
    await z_panelem(START, 'bledy@example.pl', async ({ adres, baza, strona, bledy }) => {
      await strona.setViewportSize({ width: 1024, height: 768 });
      await strona.goto(adres + '#szukanie');
      await strona.waitForSelector('#szukaj-miejsce');
      await strona.fill('#szukaj-miejsce', 'Poznań');
      await strona.press('#szukaj-miejsce', 'Enter');
      const uwaga = 'section[data-widok="szukanie"] .mapa-kolo > .komunikat';
      await strona.waitForFunction((s) => document.querySelector(s)?.classList.contains('blad'), uwaga, { timeout: 60000 });
      const [zdanie, szczegol] = await zdanie_i_szczegol(strona, uwaga);
      assert.match(zdanie, p.geo, `geocoder ${p.nazwa}: ${zdanie} / ${szczegol}`);
      // The place search answers the sentence itself; its detail, which names the service's
      // address, stays on the program's console.
      assert.equal(szczegol, '', `geocoder ${p.nazwa}: ${szczegol}`);
      ok(`${p.nazwa}: the geocoder's failure shows its sentence, the detail stays on the console`);

      await strona.evaluate(() => window.Valmo.api('POST', '/api/ustawienia', { klucze: { google_places: 'klucz-testowy' } }));
      await strona.selectOption('#szukaj-zrodlo', 'places');
      await strona.fill('#szukaj-zapytanie', 'piekarnia');
      await strona.fill('#szukaj-region', 'Poznań');
      await strona.uncheck('#szukaj-ceidg');
      await uruchom_zadanie(strona, 'szukanie');
      const wynik = 'section[data-widok="szukanie"] [data-wynik]';
      assert.ok(await strona.locator(wynik).evaluate((e) => {
        const r = e.getBoundingClientRect();
        return r.height > 0 && r.top >= -1 && r.bottom <= window.innerHeight + 1;
      }), 'the started search says so inside the viewport');
      await strona.click(`${wynik} a[href="#pulpit"]`);
      if (p.cisza) {
        // The search waits for its answer: on a profile without companies the dashboard says it
        // runs, in the set-up steps and in the current search.
        await strona.waitForSelector('section[data-widok="pulpit"] table.zadania tr[data-stan="trwa"]');
        assert.equal(await strona.textContent('section[data-widok="pulpit"] [data-krok="szukanie"] .znak'), 'trwa');
        assert.equal(await strona.locator('section[data-widok="pulpit"] [data-klucz="szukanie_trwa"]').count(), 1);
        ok(`${p.nazwa}: while the search waits, the dashboard shows it running`);
      }
      const wiersz = 'section[data-widok="pulpit"] table.zadania tr[data-stan="błąd"] .opis';
      await strona.waitForSelector(wiersz, { timeout: 90000 });
      const [z2, s2] = await zdanie_i_szczegol(strona, wiersz);
      assert.match(z2, p.zdanie, `map search ${p.nazwa}: ${z2} / ${s2}`);
      assert.match(s2, p.szczegol, `map search ${p.nazwa}: ${s2}`);
      bez_rodzaju(z2, s2, `map search ${p.nazwa}`);
      ok(`${p.nazwa}: a Places search that fails says why on the dashboard, the program's text beneath`);

      if (p.osm) {
        // The open map's service refused the query: the failure names what to check, not that
        // the map does not answer, and not its kind.
        await strona.evaluate(() => window.Valmo.api('POST', '/api/ustawienia', { klucze: { google_places: '' } }));
        const [z3, s3] = await szukanie_mapy(strona, 'osm');
        assert.match(z3, p.osm, `open map ${p.nazwa}: ${z3} / ${s3}`);
        assert.equal(s3, '', `open map ${p.nazwa}: the sentence says it all`);
        assert.doesNotMatch(`${z3} ${s3}`, /nie odpowiada/);
        bez_rodzaju(z3, s3, `open map ${p.nazwa}`);
        ok(`${p.nazwa}: a search of the open map refused with ${p.status} says to check the query and the area`);
      }
      if (p.model) {
        await wywolania_modelu(p, strona, baza);
        ok(`${p.nazwa}: "Napisz wiadomość" says its text is the template and why, "Popraw z AI" why nothing changed`);
      }
      assert.deepEqual(bledy.filter((b) => !/status of 5\d\d/.test(b)), [], 'no script errors');
    }, uslugi_pod(usluga.adres));
  } finally {
    usluga.zamknij();
  }
}

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node bledy.mjs path/to/valmo_testowy');
  for (const p of PRZYPADKI) await przypadek(p);
  console.log(`1..${n}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
