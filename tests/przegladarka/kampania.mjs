// The campaign view in headless Chromium against the built program, with a local fake of the
// map services and the backend: the industries come from the profile's catalogue, the form is
// saved to the settings the campaign reads, the campaign starts, a second start is refused
// while it runs, and the task's summary is shown as text once it ends.
//
//   node kampania.mjs path/to/start
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { czekaj_na_serwer, konto, strona_z_sesja, wolny_port } from './pomoc.mjs';

const START = process.argv[2];

// Every outside service at once: a map search waits until the test lets it go and then finds
// nothing; every other request gets an empty answer.
function fake_uslugi() {
  let pusc;
  const zwolnienie = new Promise((ok) => { pusc = ok; });
  let zapytan = 0;
  const serwer = http.createServer(async (req, res) => {
    req.resume();
    if (req.url.startsWith('/api/interpreter')) {
      zapytan += 1;
      await zwolnienie;
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{"elements": []}');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('[]');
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
  assert.ok(START && fs.existsSync(START), 'usage: node kampania.mjs path/to/start');
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'valmo-kampania-'));
  const uslugi = fake_uslugi();
  await new Promise((gotowe) => uslugi.serwer.listen(0, '127.0.0.1', gotowe));
  const adres_uslug = `http://127.0.0.1:${uslugi.serwer.address().port}`;
  const port = await wolny_port();
  const adres = `http://127.0.0.1:${port}/`;
  const proces = spawn(START, [String(port), '--bez-przegladarki'], {
    env: { ...process.env, LOCALAPPDATA: path.join(tmp, 'lad'), XDG_CONFIG_HOME: path.join(tmp, 'konfiguracja'),
           VALMO_OVERPASS_URL: adres_uslug, VALMO_PLACES_URL: adres_uslug, VALMO_NOMINATIM_URL: adres_uslug,
           VALMO_WIKIDATA_URL: adres_uslug, SERWER_ZAPLECZA: adres_uslug },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  let przegladarka = null;
  try {
    await czekaj_na_serwer(adres, proces);
    const token = await konto(adres, 'kampania@example.pl');
    const sesja = await strona_z_sesja(adres, token);
    przegladarka = sesja.przegladarka;
    const { strona, bledy } = sesja;
    strona.on('dialog', (d) => { bledy.push('dialog: ' + d.message()); d.dismiss(); });
    await strona.addInitScript(() => window.localStorage.setItem('vm_jezyk', 'pl'));
    const api = (sciezka) => strona.evaluate(
      async (s) => (await fetch(s, { headers: { 'X-Jezyk': 'pl' } })).json(), sciezka);
    const wynik = () => strona.textContent('section[data-widok="kampania"] [data-wynik]');

    await strona.goto(adres + '#kampania');
    await strona.waitForSelector('label.branza');
    const branze = await strona.$$eval('label.branza', (l) => l.map((x) => x.textContent.trim()));
    assert.ok(branze.includes('Hydraulik'), branze.join(', '));
    await strona.check('label.branza:has-text("Hydraulik") input');
    await strona.fill('#kampania-wlasne', '<b>Kowal</b>');
    await strona.fill('#kampania-region', 'Poznań');
    await strona.fill('#kampania-ile', '3');
    await strona.click('section[data-widok="kampania"] button[type="submit"]');
    await strona.waitForFunction(() => /Zadanie uruchomione: [0-9a-f]{8}$/.test(
      document.querySelector('section[data-widok="kampania"] [data-wynik]').textContent));
    const o = (await api('/api/ustawienia')).odbiorcy;
    assert.deepEqual(o.branze, ['Hydraulik']);
    assert.equal(o.wlasne, '<b>Kowal</b>');
    assert.equal(o.region, 'Poznań');
    assert.equal(o.ile_wiadomosci, 3);
    await czekaj(() => uslugi.zapytan() > 0, 'the campaign asks the map');
    ok('the form is saved to the settings and the campaign starts');

    await strona.click('section[data-widok="kampania"] button[type="submit"]');
    await strona.waitForFunction(() => document.querySelector('section[data-widok="kampania"] [data-wynik]')
      .textContent.startsWith('Program jeszcze pracuje'));
    assert.equal(await wynik(), 'Program jeszcze pracuje nad poprzednim zadaniem. Poczekaj, aż się skończy.');
    ok('a second start is refused with the server\'s text while the campaign runs');

    uslugi.pusc();
    await czekaj(async () => (await api('/api/dziennik')).some(
      (w) => w.typ === 'kampania' && w.opis.startsWith('gotowe: Gotowe: 0 maili do zatwierdzenia')),
    'the campaign ends');
    ok('the campaign ends with its summary in the journal');

    const stan = await strona.evaluate(async () => (await fetch('/api/stan')).status);
    if (stan === 200) {
      await strona.waitForFunction(() => document.querySelector('section[data-widok="kampania"] [data-opis]')
        .textContent.startsWith('Gotowe: 0 maili do zatwierdzenia'));
      assert.equal(await strona.$$eval('section[data-widok="kampania"] [data-opis] *', (e) => e.length), 0);
      ok('the view follows the task to its summary, as text');
    }

    assert.deepEqual(bledy, [], 'no script errors, dialogs or policy violations');
    console.log(`1..${n}`);
  } finally {
    if (przegladarka) await przegladarka.close();
    proces.kill('SIGTERM');
    uslugi.pusc();
    uslugi.serwer.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
