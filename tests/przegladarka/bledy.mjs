// Known kinds of failure as the user reads them, in headless Chromium against the built program:
// for an outside service that answers 400, answers 500, refuses the connection or never answers,
// the place search of the search view (the geocoder) and a map search on the dashboard (the map
// service) each show the panel's sentence for that kind; the map search has the program's own
// text as the detail underneath, the place search answers the sentence alone. Every outside address points at one local fake (or a closed loopback port).
//
//   node bledy.mjs path/to/valmo_testowy
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';

import { uslugi_pod, uruchom_zadanie, wolny_port, z_panelem } from './pomoc.mjs';

const START = process.argv[2];

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

const PRZYPADKI = [
  { nazwa: 'HTTP 400', status: 400, zdanie: /^Usługa odrzuciła zapytanie \(kod 400\)\. Sprawdź klucz/, szczegol: /HTTP Error 400/ },
  { nazwa: 'HTTP 500', status: 500, zdanie: /^Usługa ma kłopot po swojej stronie \(kod 500\)\./, szczegol: /HTTP Error 500/ },
  { nazwa: 'refused', odmowa: true, zdanie: /^Serwer odmówił połączenia\./, szczegol: /Refused|refused|connect/ },
  { nazwa: 'timeout', cisza: true, zdanie: /^Serwer nie odpowiedział na czas\./, szczegol: /timed out|Timeout/i },
];

// A loopback service answering every request with status, or never answering (cisza).
async function fake({ status, cisza }) {
  const wiszace = [];
  const serwer = http.createServer((req, res) => {
    req.resume();
    if (cisza) { wiszace.push(res); return; }
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end('{"error": "nie"}');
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

async function przypadek(p) {
  const usluga = p.odmowa ? { adres: `http://127.0.0.1:${await wolny_port()}`, zamknij() {} } : await fake(p);
  try {
    await z_panelem(START, 'bledy@example.pl', async ({ adres, strona, bledy }) => {
      await strona.setViewportSize({ width: 1024, height: 768 });
      await strona.goto(adres + '#szukanie');
      await strona.waitForSelector('#szukaj-miejsce');
      await strona.fill('#szukaj-miejsce', 'Poznań');
      await strona.press('#szukaj-miejsce', 'Enter');
      const uwaga = 'section[data-widok="szukanie"] .mapa-szukaj ~ .komunikat, section[data-widok="szukanie"] .komunikat.blad';
      await strona.waitForFunction((s) => document.querySelector(s)?.textContent, uwaga, { timeout: 60000 });
      const [zdanie, szczegol] = await zdanie_i_szczegol(strona, uwaga);
      assert.match(zdanie, p.zdanie, `geocoder ${p.nazwa}: ${zdanie} / ${szczegol}`);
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
      const wiersz = 'section[data-widok="pulpit"] table.zadania tr[data-stan="błąd"] .opis';
      await strona.waitForSelector(wiersz, { timeout: 90000 });
      const [z2, s2] = await zdanie_i_szczegol(strona, wiersz);
      assert.match(z2, p.zdanie, `map search ${p.nazwa}: ${z2} / ${s2}`);
      assert.match(s2, p.szczegol, `map search ${p.nazwa}: ${s2}`);
      ok(`${p.nazwa}: a map search that fails says why on the dashboard, the program's text beneath`);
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
