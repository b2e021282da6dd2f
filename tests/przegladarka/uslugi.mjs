// The panel tests that start background tasks: one local fake of every outside service (a map
// search waits until the test lets it go and then finds nothing; every other request gets an
// empty answer), the built program started against it with its own data folders, an account and
// a logged-in page in Polish, and a wait on a condition.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { czekaj_na_serwer, konto, strona_z_sesja, wolny_port } from './pomoc.mjs';

function fake_uslug() {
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

// Resolves once warunek() holds (checked every 50 ms); fails after 30 s naming opis.
export async function czekaj(warunek, opis) {
  for (const koniec = Date.now() + 30000; Date.now() < koniec;) {
    if (await warunek()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('timed out: ' + opis);
}

// Runs test({adres, strona, bledy, uslugi}) against the program start, with uslugi.pusc() letting
// the held map searches answer and uslugi.zapytan() counting them; always cleans up. bledy
// collects script errors and dialogs.
export async function z_uslugami(start, email, test) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'valmo-uslugi-'));
  const uslugi = fake_uslug();
  await new Promise((ok) => uslugi.serwer.listen(0, '127.0.0.1', ok));
  const adres_uslug = `http://127.0.0.1:${uslugi.serwer.address().port}`;
  const port = await wolny_port();
  const adres = `http://127.0.0.1:${port}/`;
  const proces = spawn(start, [String(port), '--bez-przegladarki'], {
    env: { ...process.env, LOCALAPPDATA: path.join(tmp, 'lad'), XDG_CONFIG_HOME: path.join(tmp, 'konfiguracja'),
           VALMO_OVERPASS_URL: adres_uslug, VALMO_PLACES_URL: adres_uslug, VALMO_NOMINATIM_URL: adres_uslug,
           VALMO_WIKIDATA_URL: adres_uslug, SERWER_ZAPLECZA: adres_uslug },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  let przegladarka = null;
  try {
    await czekaj_na_serwer(adres, proces);
    const token = await konto(adres, email);
    const sesja = await strona_z_sesja(adres, token);
    przegladarka = sesja.przegladarka;
    const { strona, bledy } = sesja;
    strona.on('dialog', (d) => { bledy.push('dialog: ' + d.message()); d.dismiss(); });
    await strona.addInitScript(() => window.localStorage.setItem('vm_jezyk', 'pl'));
    await test({ adres, strona, bledy, uslugi });
  } finally {
    if (przegladarka) await przegladarka.close();
    proces.kill('SIGTERM');
    uslugi.pusc();
    uslugi.serwer.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}
