// What the panel tests share: playwright-core, the system chromium, a free loopback port, the
// wait for the started program and a whole started panel with a logged-in page. When
// playwright-core is not installed (npm ci in this folder), a test exits with 77, which CTest
// reports as skipped, as the socket load test does without ab.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

let modul;
try {
  modul = await import('playwright-core');
} catch (e) {
  if (e.code !== 'ERR_MODULE_NOT_FOUND' || !String(e.message).includes('playwright-core')) throw e;
  console.log('playwright-core is not installed (npm ci in tests/przegladarka): skipped');
  process.exit(77);
}

export const { chromium } = modul;

// The chromium found on PATH (Debian's package).
export function znajdz_chromium() {
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    for (const nazwa of ['chromium', 'chromium-browser']) {
      const p = path.join(folder, nazwa);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch { /* next */ }
    }
  }
  throw new Error('chromium not found on PATH (./test installs Debian\'s chromium)');
}

// One statement on the profile's data base, through Python's sqlite3, with bound values.
export function sql(plik, zapytanie, wartosci = []) {
  const skrypt = 'import sqlite3,sys,json\nc=sqlite3.connect(sys.argv[1])\n' +
    'r=c.execute(sys.argv[2], json.loads(sys.argv[3])).fetchall()\nc.commit()\nprint(json.dumps(r))';
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', skrypt, plik, zapytanie, JSON.stringify(wartosci)]).toString());
}

// A port of 127.0.0.1 that was free a moment ago.
export function wolny_port() {
  return new Promise((ok, zle) => {
    const s = net.createServer();
    s.once('error', zle);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

// Resolves once the program answers the account state; fails when it ended or after 60 s.
export async function czekaj_na_serwer(adres, proces) {
  const koniec = Date.now() + 60000;
  while (Date.now() < koniec) {
    if (proces.exitCode !== null) throw new Error(`start ended with ${proces.exitCode}`);
    const odp = await fetch(adres + 'api/konto').catch(() => null);
    if (odp && odp.ok) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the panel did not answer within 60 s');
}

// The password konto sets the panel's account up with.
export const HASLO_KONTA = 'Haslo-panelu-123';

// Sets the account up through the API and returns the session token from its cookie.
export async function konto(adres, email) {
  const odp = await fetch(adres + 'api/konto/aktywuj', {
    method: 'POST',
    body: JSON.stringify({ email: email, haslo: HASLO_KONTA }),
  });
  if (odp.status !== 200) throw new Error(`account set-up answered ${odp.status}: ${await odp.text()}`);
  const m = /vm_sesja=([^;]+)/.exec(odp.headers.get('set-cookie') || '');
  if (!m) throw new Error('account set-up gave no session cookie');
  return m[1];
}

// The program start run on a free port with its own data folders under tmp, once it answers:
// runs test({adres, port, tmp, dane, baza, proces}) and always stops it and removes tmp. baza is
// the default profile's data base; przed are the arguments before the port, or a function of tmp
// giving them (it may put files there first); srodowisko adds to the program's environment;
// port is the program's port (a free one when not given).
export async function z_programem(start, test, { przed = [], srodowisko = {}, port: zadany = null } = {}) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'valmo-panel-'));
  const dane = path.join(tmp, 'lad', 'Valmo', 'dane');
  const baza = path.join(dane, 'profile', 'moj-profil', 'pelta.db');
  let proces = null;
  try {
    const argumenty = typeof przed === 'function' ? await przed(tmp) : przed;
    const port = zadany ?? await wolny_port();
    const adres = `http://127.0.0.1:${port}/`;
    proces = spawn(start, [...argumenty, String(port), '--bez-przegladarki'], {
      env: { ...process.env, LOCALAPPDATA: path.join(tmp, 'lad'), XDG_CONFIG_HOME: path.join(tmp, 'konfiguracja'),
             ...srodowisko },
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    await czekaj_na_serwer(adres, proces);
    await test({ adres, port, tmp, dane, baza, proces });
  } finally {
    if (proces) proces.kill('SIGTERM');
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

// The program of z_programem with an account set up for email and a chromium page holding that
// session in Polish: runs test({adres, dane, baza, strona, bledy}) and always cleans up. bledy
// collects the page's script errors and dialogs; srodowisko adds to the program's environment
// (the addresses of fake services); przed are the program's leading arguments.
export async function z_panelem(start, email, test, srodowisko = {}, przed = []) {
  await z_programem(start, async ({ adres, dane, baza }) => {
    const token = await konto(adres, email);
    const { przegladarka, strona, bledy } = await strona_z_sesja(adres, token);
    try {
      await test({ adres, dane, baza, strona, bledy });
    } finally {
      await przegladarka.close();
    }
  }, { srodowisko, przed });
}

// Headless chromium with every name but the loopback ones unresolvable, so the map's tile
// origin and anything else outside is never reached; with gl (the default) the whole page is
// drawn through software GL (no GPU here), as the map's tests need it.
export async function uruchom_chromium({ gl = true } = {}) {
  return chromium.launch({
    executablePath: znajdz_chromium(),
    headless: true,
    chromiumSandbox: !(process.getuid && process.getuid() === 0),
    args: ['--disable-background-networking', '--disable-component-update', '--no-first-run',
      ...(gl ? ['--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'] : []),
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost'],
  });
}

// A page of kontekst showing the panel in Polish; bledy collects script errors, dialogs (each
// dismissed) and policy violations (4xx answers the views handle are not errors).
export async function nowa_strona(kontekst) {
  const strona = await kontekst.newPage();
  const bledy = [];
  strona.on('console', (m) => {
    // Outside names do not resolve here (the map's tiles), which is no fault of the page.
    if (m.type() === 'error' && !/status of 4\d\d|net::ERR_NAME_NOT_RESOLVED/.test(m.text())) bledy.push(m.text());
  });
  strona.on('pageerror', (e) => bledy.push(String(e)));
  strona.on('dialog', (d) => { bledy.push('dialog: ' + d.message()); d.dismiss(); });
  await strona.addInitScript(() => window.localStorage.setItem('vm_jezyk', 'pl'));
  return { strona, bledy };
}

// Headless chromium and a page from nowa_strona with the session cookie set.
export async function strona_z_sesja(adres, token) {
  const przegladarka = await uruchom_chromium();
  const kontekst = await przegladarka.newContext();
  await kontekst.addCookies([{ name: 'vm_sesja', value: token, url: adres }]);
  return { przegladarka, ...await nowa_strona(kontekst) };
}

// The JSON the program answers the page's GET of sciezka with, its texts in Polish.
export const api = (strona, sciezka) => strona.evaluate(
  async (s) => (await fetch(s, { headers: { 'X-Jezyk': 'pl' } })).json(), sciezka);

// Clicks the button of the view widok and waits until the view says its task started (the
// started task's id in data-zadanie of its result).
export async function uruchom_zadanie(strona, widok, przycisk = 'button[type="submit"]') {
  await strona.click(`section[data-widok="${widok}"] ${przycisk}`);
  await strona.waitForFunction((w) => /^[0-9a-f]{8}$/.test(
    document.querySelector(`section[data-widok="${w}"] [data-wynik]`).dataset.zadanie || ''), widok);
}

// Resolves once warunek() holds; fails after ms (30 s unless told).
export async function czekaj(warunek, opis, ms = 30000) {
  for (const koniec = Date.now() + ms; Date.now() < koniec;) {
    if (await warunek()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('timed out: ' + opis);
}

// The environment that points every outside service of the program at the one address a.
export const uslugi_pod = (a) => ({
  VALMO_OVERPASS_URL: a, VALMO_PLACES_URL: a, VALMO_NOMINATIM_URL: a, VALMO_WIKIDATA_URL: a, SERWER_ZAPLECZA: a,
});

// Every outside service of the program pointed at one local server that answers 503 to
// everything, so nothing leaves this computer: {srodowisko, zamknij()}.
export async function martwe_uslugi() {
  const serwer = http.createServer((req, res) => { req.resume(); res.writeHead(503); res.end(); });
  await new Promise((r) => serwer.listen(0, '127.0.0.1', r));
  const a = `http://127.0.0.1:${serwer.address().port}`;
  return {
    srodowisko: uslugi_pod(a),
    zamknij: () => serwer.close(),
  };
}

// Makes the page record the address of every answer it has read as JSON, now and after each
// load. Once an answer is recorded, all the page does with it has run: its handling continues in
// the same microtask checkpoint, before any later task of the test looks.
function notuj() {
  if (window.__przeczytane) return;
  window.__przeczytane = [];
  const json = Response.prototype.json;
  Response.prototype.json = function () {
    const adres = this.url;
    return json.call(this).then((v) => { window.__przeczytane.push(adres); return v; });
  };
}
export async function notuj_odczyty(strona) {
  await strona.addInitScript(notuj);
  await strona.evaluate(notuj);
}

// Resolves once the page has read ile answers (1 unless told) whose address holds fragment.
export const odczytane = (strona, fragment, ile = 1) => strona.waitForFunction(
  ([f, n]) => window.__przeczytane.filter((a) => a.includes(f)).length >= n, [fragment, ile]);

// A loopback service that fails as p says: answers p.status with p.cialo (a small error object
// when none is given), closes each connection unanswered (p.zerwij) or never answers (p.cisza).
// With tylko, only requests for that path fail and the others get 200 "{}". {adres, port, zamknij()}.
export async function awaria_uslugi(p, tylko = null) {
  const wiszace = [];
  const serwer = http.createServer((req, res) => {
    req.resume();
    if (tylko && req.url !== tylko) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{}');
      return;
    }
    if (p.zerwij) { req.socket.destroy(); return; }
    if (p.cisza) { wiszace.push(res); return; }
    res.writeHead(p.status, { 'Content-Type': 'application/json' });
    res.end(p.cialo === undefined ? JSON.stringify({ error: 'nie' }) : typeof p.cialo === 'string' ? p.cialo : JSON.stringify(p.cialo));
  });
  await new Promise((r) => serwer.listen(0, '127.0.0.1', r));
  const port = serwer.address().port;
  return { adres: `http://127.0.0.1:${port}`, port, zamknij: () => { wiszace.forEach((r) => r.destroy()); serwer.close(); } };
}

// Runs f over the cases, ile at a time (each with a program of its own); every case ends, and
// stops its program, before the first failure is thrown.
export async function partiami(przypadki, ile, f) {
  for (let i = 0; i < przypadki.length; i += ile) {
    const wyniki = await Promise.allSettled(przypadki.slice(i, i + ile).map(f));
    const zle = wyniki.find((w) => w.status === 'rejected');
    if (zle) throw zle.reason;
  }
}

// The serious and critical axe-core findings on the page as it stands, one line each.
export async function axe_powazne(strona) {
  if (!(await strona.evaluate(() => !!window.axe))) {
    await strona.evaluate(fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8'));
  }
  const w = await strona.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return w.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} at ${v.nodes.slice(0, 3).map((x) => x.target.join(' ')).join('; ')}`);
}
