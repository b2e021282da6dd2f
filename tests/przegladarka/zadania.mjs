// The search and import views in headless Chromium against the built program, with a local
// fake of the map service: an import started from a pasted list, a search started from the
// form, a second search refused while the first runs, every answer shown as text.
//
//   node zadania.mjs path/to/start
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { czekaj_na_serwer, konto, strona_z_sesja, wolny_port } from './pomoc.mjs';

const START = process.argv[2];

// The map services: the geocoder finds nothing at once; a map search answers an empty result
// once the test lets it, so the search runs while the test looks.
function fake_mapy() {
  let pusc;
  const zwolnienie = new Promise((ok) => { pusc = ok; });
  let zapytan = 0;
  const serwer = http.createServer(async (req, res) => {
    req.resume();
    if (!req.url.startsWith('/api/interpreter')) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('[]');
      return;
    }
    zapytan += 1;
    await zwolnienie;
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{"elements": []}');
  });
  return { serwer, pusc: () => pusc(), zapytan: () => zapytan };
}

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

async function czekaj(warunek, opis) {
  for (const koniec = Date.now() + 30000; Date.now() < koniec;) {
    if (await warunek()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('timed out: ' + opis);
}

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node zadania.mjs path/to/start');
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'valmo-zadania-'));
  const mapy = fake_mapy();
  await new Promise((ok) => mapy.serwer.listen(0, '127.0.0.1', ok));
  const adres_map = `http://127.0.0.1:${mapy.serwer.address().port}`;
  const port = await wolny_port();
  const adres = `http://127.0.0.1:${port}/`;
  const proces = spawn(START, [String(port), '--bez-przegladarki'], {
    env: { ...process.env, LOCALAPPDATA: path.join(tmp, 'lad'), XDG_CONFIG_HOME: path.join(tmp, 'konfiguracja'),
           VALMO_OVERPASS_URL: adres_map, VALMO_PLACES_URL: adres_map, VALMO_NOMINATIM_URL: adres_map,
           VALMO_WIKIDATA_URL: adres_map },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  let przegladarka = null;
  try {
    await czekaj_na_serwer(adres, proces);
    const token = await konto(adres, 'zadania@example.pl');
    const sesja = await strona_z_sesja(adres, token);
    przegladarka = sesja.przegladarka;
    const { strona, bledy } = sesja;
    strona.on('dialog', (d) => { bledy.push('dialog: ' + d.message()); d.dismiss(); });
    await strona.addInitScript(() => window.localStorage.setItem('vm_jezyk', 'pl'));
    const wynik = (widok) => strona.textContent(`section[data-widok="${widok}"] [data-wynik]`);
    const bez_znacznikow = (widok) => strona.evaluate(
      (w) => document.querySelector(`section[data-widok="${w}"] [data-wynik]`).children.length === 0, widok);

    await strona.goto(adres + '#import');
    await strona.waitForSelector('#import-tekst');
    await strona.fill('#import-tekst', '<img src=x onerror=alert(1)>; Poznań\nBeta; Gdańsk');
    await strona.click('section[data-widok="import"] button[type="submit"]');
    await strona.waitForFunction(() => /Zadanie uruchomione: [0-9a-f]{8}$/.test(
      document.querySelector('section[data-widok="import"] [data-wynik]').textContent));
    assert.ok(await bez_znacznikow('import'));
    await czekaj(async () => {
      const d = await strona.evaluate(async () => (await fetch('/api/dziennik', { headers: { 'X-Jezyk': 'pl' } })).json());
      // Both rows are new, so the analysis of the new companies closes the task.
      return d.some((w) => w.typ === 'import' && w.opis === 'gotowe: Analiza 2/2: Beta');
    }, 'the import ends');
    ok('an import starts from the pasted list and stores both rows');

    await strona.goto(adres + '#szukanie');
    await strona.waitForSelector('#szukaj-zrodlo');
    assert.equal(await strona.isChecked('#szukaj-ceidg'), true);
    await strona.selectOption('#szukaj-zrodlo', 'osm');
    await strona.fill('#szukaj-zapytanie', 'piekarnia');
    await strona.fill('#szukaj-region', 'Poznań');
    await strona.fill('#szukaj-maks', '25');
    await strona.click('section[data-widok="szukanie"] button[type="submit"]');
    await strona.waitForFunction(() => /Zadanie uruchomione: [0-9a-f]{8}$/.test(
      document.querySelector('section[data-widok="szukanie"] [data-wynik]').textContent));
    await czekaj(() => mapy.zapytan() > 0, 'the search asks the map service');
    ok('a search starts from the form');

    await strona.click('section[data-widok="szukanie"] button[type="submit"]');
    await strona.waitForFunction(() => document.querySelector('section[data-widok="szukanie"] [data-wynik]')
      .textContent.startsWith('Program jeszcze pracuje'));
    assert.equal(await wynik('szukanie'), 'Program jeszcze pracuje nad poprzednim zadaniem. Poczekaj, aż się skończy.');
    assert.ok(await bez_znacznikow('szukanie'));
    ok('a second search is refused with the server\'s text while the first runs');

    mapy.pusc();
    await czekaj(async () => {
      const d = await strona.evaluate(async () => (await fetch('/api/dziennik', { headers: { 'X-Jezyk': 'pl' } })).json());
      return d.some((w) => w.typ === 'szukaj' && w.opis.startsWith('gotowe: Znaleziono 0, nowych 0'));
    }, 'the search ends');
    await strona.uncheck('#szukaj-ceidg');
    await czekaj(async () => {
      const u = await strona.evaluate(async () => (await fetch('/api/ustawienia', { headers: { 'X-Jezyk': 'pl' } })).json());
      return u.zrodla && u.zrodla.ceidg === false;
    }, 'the register switch is saved');
    ok('the search ends and the register switch is saved in the profile');

    assert.deepEqual(bledy, [], 'no script errors, dialogs or policy violations');
    console.log(`1..${n}`);
  } finally {
    if (przegladarka) await przegladarka.close();
    proces.kill('SIGTERM');
    mapy.pusc();
    mapy.serwer.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
