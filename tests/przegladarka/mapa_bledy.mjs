// Failures of the map service and the geocoder as the user reads them, in headless Chromium
// against the built program, each fed by a local fake of the service (time-outs scaled down
// through the test program's option): for a query refused (400, 403), too many requests (429),
// the service's own failure (500), a closed connection, no answer in time, an answer that is not
// JSON and an empty one, the place search and a search of the open map each show one sentence
// that names what the user can do (no setting the service lacks), no address of the service
// and no kind name; for the map task the dashboard and the journal say the same.
//
//   node mapa_bledy.mjs path/to/valmo_testowy
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { awaria_uslugi, partiami, uslugi_pod, uruchom_zadanie, z_panelem } from './pomoc.mjs';

const START = process.argv[2];

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

const GEO_NIE_ODPOWIADA = 'Wyszukiwarka miejsc nie odpowiada. Sprawdź połączenie z internetem i spróbuj ponownie albo podaj środek koła liczbami.';
const GEO_NIECZYTELNA = 'Wyszukiwarka miejsc odpowiedziała w nieczytelnej formie. Spróbuj ponownie za kilka minut albo podaj środek koła liczbami.';
const MAPA_NIE_ODPOWIADA = 'Mapa nie odpowiada. Spróbuj ponownie za kilka minut albo wybierz inne źródło.';
const MAPA_NIECZYTELNA = 'Mapa odpowiedziała w nieczytelnej formie. Spróbuj ponownie za kilka minut albo wybierz inne źródło.';
const geo_odrzucone = (k) => `Wyszukiwarka miejsc odrzuciła zapytanie (kod ${k}). Sprawdź nazwę miejsca albo podaj środek koła liczbami.`;
const mapa_odrzucone = (k) => `Mapa odrzuciła zapytanie (kod ${k}). Sprawdź, czego szukasz, i obszar: miejscowość albo koło na mapie.`;

// One row per kind of failure: how the fake answers, and the two sentences.
const PRZYPADKI = [
  { nazwa: '400', status: 400, geo: geo_odrzucone(400), mapa: mapa_odrzucone(400) },
  { nazwa: '403', status: 403, geo: geo_odrzucone(403), mapa: mapa_odrzucone(403) },
  { nazwa: '429', status: 429,
    geo: 'Wyszukiwarka miejsc dostaje teraz za dużo zapytań (kod 429). Poczekaj minutę i szukaj ponownie albo podaj środek koła liczbami.',
    mapa: 'Mapa dostaje teraz za dużo zapytań (kod 429). Poczekaj kilka minut i uruchom szukanie ponownie.' },
  { nazwa: '500', status: 500,
    geo: 'Wyszukiwarka miejsc ma kłopot po swojej stronie (kod 500). Spróbuj ponownie za kilka minut albo podaj środek koła liczbami.',
    mapa: 'Mapa ma kłopot po swojej stronie (kod 500). Spróbuj ponownie za kilka minut albo wybierz inne źródło.' },
  { nazwa: 'closed', zerwij: true, geo: GEO_NIE_ODPOWIADA, mapa: MAPA_NIE_ODPOWIADA },
  { nazwa: 'no answer in time', cisza: true, geo: GEO_NIE_ODPOWIADA, mapa: MAPA_NIE_ODPOWIADA },
  { nazwa: 'not JSON', status: 200, cialo: '<html><body>Przerwa techniczna</body></html>', geo: GEO_NIECZYTELNA, mapa: MAPA_NIECZYTELNA },
  { nazwa: '200 with an empty body', status: 200, cialo: '', geo: GEO_NIECZYTELNA, mapa: MAPA_NIECZYTELNA },
];

// The sentence and the detail of a result element.
const zdanie_i_szczegol = (strona, s) => strona.locator(s).evaluate((e) => [
  e.firstChild ? e.firstChild.textContent : '', e.querySelector('.szczegol')?.textContent ?? '']);

// No address of the service, no kind name, a sentence that says what to do.
function czysty(tekst, port, opis) {
  assert.ok(!tekst.includes(String(port)) && !/https?:\/\/|127\.0\.0\.1/.test(tekst), `${opis}: ${tekst}`);
  assert.doesNotMatch(tekst, /\b(?:OsmBlad|HTTPError|BladSieci|BladCzasu|JSONDecodeError|RuntimeError|TimeoutError)\b/, opis);
  assert.match(tekst, /Sprawdź|Poczekaj|Spróbuj|podaj|wybierz/, `${opis}: names no action`);
  assert.doesNotMatch(tekst, /Ustawieni/, `${opis}: the service has no setting`);
}

async function przypadek(p) {
  const usluga = await awaria_uslugi(p);
  try {
    await z_panelem(START, 'mapa@example.pl', async ({ adres, strona, bledy }) => {
      await strona.setViewportSize({ width: 1024, height: 768 });
      await strona.goto(adres + '#szukanie');
      await strona.waitForSelector('#szukaj-miejsce');

      // The place search.
      await strona.fill('#szukaj-miejsce', `Poznań ${p.nazwa}`);
      await strona.press('#szukaj-miejsce', 'Enter');
      const uwaga = 'section[data-widok="szukanie"] .mapa-kolo > .komunikat';
      await strona.waitForFunction((s) => document.querySelector(s)?.classList.contains('blad'), uwaga, { timeout: 60000 });
      const [geo, geo_szczegol] = await zdanie_i_szczegol(strona, uwaga);
      assert.equal(geo, p.geo, `geocoder ${p.nazwa}`);
      assert.equal(geo_szczegol, '', `geocoder ${p.nazwa}`);
      czysty(geo, usluga.port, `geocoder ${p.nazwa}`);

      // A search of the open map, on the dashboard and in the journal.
      await strona.selectOption('#szukaj-zrodlo', 'osm');
      await strona.fill('#szukaj-zapytanie', 'piekarnia');
      await strona.fill('#szukaj-region', 'Poznań');
      await strona.uncheck('#szukaj-ceidg');
      await uruchom_zadanie(strona, 'szukanie');
      const id = await strona.getAttribute('section[data-widok="szukanie"] [data-wynik]', 'data-zadanie');
      await strona.click('section[data-widok="szukanie"] [data-wynik] a[href="#pulpit"]');
      const wiersz = `section[data-widok="pulpit"] table.zadania tr[data-zadanie="${id}"][data-stan="błąd"] .opis`;
      await strona.waitForSelector(wiersz, { timeout: 120000 });
      const [pulpit, pulpit_szczegol] = await zdanie_i_szczegol(strona, wiersz);
      assert.equal(pulpit, p.mapa, `map task ${p.nazwa}`);
      assert.equal(pulpit_szczegol, '', `map task ${p.nazwa}`);
      czysty(pulpit, usluga.port, `map task ${p.nazwa}`);

      await strona.evaluate(() => { window.location.hash = '#dziennik'; });
      const linia = 'table.dziennik tbody tr:first-child td.opis';
      await strona.waitForSelector(linia);
      const [dziennik, dziennik_szczegol] = await zdanie_i_szczegol(strona, linia);
      assert.equal(dziennik, 'błąd: ' + p.mapa, `journal ${p.nazwa}`);
      assert.equal(dziennik_szczegol, '', `journal ${p.nazwa}`);
      czysty(dziennik, usluga.port, `journal ${p.nazwa}`);
      assert.deepEqual(bledy.filter((b) => !/status of [45]\d\d/.test(b)), [], 'no script errors');
    }, uslugi_pod(usluga.adres), ['--skala-limitow', '0.01']);
  } finally {
    usluga.zamknij();
  }
  ok(`${p.nazwa}: the place search says "${p.geo}"; the map task says "${p.mapa}" on the dashboard and in the journal`);
}

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node mapa_bledy.mjs path/to/valmo_testowy');
  // Four programs at a time; a map task waits out the map's pause between its two rounds.
  await partiami(PRZYPADKI, 4, przypadek);
  console.log(`1..${n}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
