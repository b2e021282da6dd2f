// The test build of the program against the program itself: the program refuses a plain-http
// loopback service address from the environment and stops, the test build accepts it; with
// --strony-na-petli the test build's site reader reaches a fake company site on loopback under
// a public-looking name.
//
//   node testowy.mjs path/to/start path/to/valmo_testowy
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { czekaj, czekaj_na_serwer, konto, sql, uslugi_pod, wolny_port } from './pomoc.mjs';

const [START, TESTOWY] = process.argv.slice(2);

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

function uruchom(program, argumenty, tmp, srodowisko) {
  let wyjscie = '';
  const proces = spawn(program, argumenty, {
    env: { ...process.env, LOCALAPPDATA: path.join(tmp, 'lad'), XDG_CONFIG_HOME: path.join(tmp, 'konfiguracja'),
           ...srodowisko },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  proces.stdout.on('data', (d) => { wyjscie += d; });
  proces.stderr.on('data', (d) => { wyjscie += d; });
  const koniec = new Promise((ok) => proces.on('exit', (kod) => ok(kod)));
  return { proces, koniec, wyjscie: () => wyjscie };
}

async function main() {
  assert.ok(START && TESTOWY && fs.existsSync(START) && fs.existsSync(TESTOWY),
    'usage: node testowy.mjs path/to/start path/to/valmo_testowy');
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'valmo-testowy-'));
  let wejsc = 0;
  const strona = http.createServer((req, res) => {
    req.resume();
    if (req.url !== '/') { res.writeHead(404); res.end(); return; }
    wejsc += 1;
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<html><head><title>Stolarnia Testowa</title></head><body><p>Meble na wymiar.</p>' +
      '<p>Kontakt: biuro@stolarnia-testowa.pl</p></body></html>');
  });
  await new Promise((r) => strona.listen(0, '127.0.0.1', r));
  const petla = `http://127.0.0.1:${strona.address().port}`;
  const uruchomione = [];
  try {
    const port = await wolny_port();
    const program = uruchom(START, [String(port), '--bez-przegladarki'], tmp, { SERWER_ZAPLECZA: petla });
    uruchomione.push(program.proces);
    assert.equal(await program.koniec, 1);
    assert.match(program.wyjscie(), /SERWER_ZAPLECZA musi być adresem https:\/\//);
    ok('the program stops on a plain-http loopback backend address from the environment');

    const port2 = await wolny_port();
    const adres = `http://127.0.0.1:${port2}/`;
    const testowy = uruchom(TESTOWY, ['--strony-na-petli', String(port2), '--bez-przegladarki'], tmp,
      uslugi_pod(petla));
    uruchomione.push(testowy.proces);
    await czekaj_na_serwer(adres, testowy.proces);
    ok('the test build accepts the same address and serves');

    const token = await konto(adres, 'testowy@example.pl');
    const naglowki = { Cookie: `vm_sesja=${token}`, 'X-Jezyk': 'pl', 'Content-Type': 'application/json' };
    await fetch(adres + 'api/wykluczenia', { headers: naglowki });  // opens the profile's data base
    const baza = path.join(tmp, 'lad', 'Valmo', 'dane', 'profile', 'moj-profil', 'pelta.db');
    const www = `http://stolarnia-testowa.pl:${strona.address().port}/`;
    sql(baza, "INSERT INTO firmy(id, nazwa, www, domena, kraj, status) VALUES (1, 'Stolarnia Testowa', ?, " +
      "'stolarnia-testowa.pl', 'PL', 'nowa')", [www]);
    const odp = await fetch(adres + 'api/analizuj', { method: 'POST', headers: naglowki, body: JSON.stringify({ ids: [1] }) });
    assert.equal(odp.status, 200, await odp.clone().text());
    await czekaj(() => wejsc > 0, 'the site reader reaches the fake site', 60000);
    await czekaj(() => sql(baza, 'SELECT analiza FROM firmy WHERE id=1')[0][0] !== null, 'the analysis is stored',
      60000);
    const analiza = JSON.parse(sql(baza, 'SELECT analiza FROM firmy WHERE id=1')[0][0]);
    assert.equal(analiza.dostep, 'ok', JSON.stringify(analiza));
    assert.ok(JSON.stringify(analiza.emaile).includes('biuro@stolarnia-testowa.pl'), JSON.stringify(analiza));
    ok('with --strony-na-petli the site reader reads a company site on loopback under its public name');
  } finally {
    for (const p of uruchomione) if (p.exitCode === null) p.kill('SIGTERM');
    strona.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  console.log(`1..${n}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
