// The account pages in headless Chromium against the built program: set-up, logout, a wrong
// password with its translated text and login, in two panel languages; the session cookie's
// flags; and the attempt limit (five failures, then even the right password is refused).
//
//   node konto.mjs path/to/start
//
// Uses the chromium found on PATH (Debian's package) through playwright-core. The program runs
// on a free loopback port with its data folder in a fresh temporary folder. Set
// VALMO_ZRZUT=<file.png> to keep a screenshot of the login page with a refusal shown.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium, czekaj_na_serwer, wolny_port, znajdz_chromium } from './pomoc.mjs';

const START = process.argv[2];
const KORZEN = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const SLOWNIK = JSON.parse(fs.readFileSync(path.join(KORZEN, 'pelta', 'panel', 'i18n', 'slownik.json'), 'utf8'));
// Set-up does not test the e-mail's form, so the address carries markup that must stay text.
const EMAIL = 'jan.kowalski+<i>x</i>@example.pl';
const HASLO = 'Zażółć-gęślą-1';
const ZLE_HASLO = 'to-nie-jest-haslo';

// The dictionary's text for a language, as the system shows it.
function tl(jezyk, klucz, pola = {}) {
  const wpis = SLOWNIK[klucz];
  let t = jezyk === 'pl' || !wpis ? klucz : (wpis[jezyk] || wpis.en || klucz);
  for (const [k, v] of Object.entries(pola)) t = t.replaceAll(`{${k}}`, v);
  return t;
}

let kroki = 0;
function krok(opis) {
  kroki += 1;
  console.log(`ok ${kroki} - ${opis}`);
}

async function tekst(strona, selektor) {
  return (await strona.locator(selektor).textContent()).trim();
}

// Submits the login form and waits until the page either left for the panel or shows a refusal.
async function zaloguj(strona, email, haslo) {
  await strona.fill('#email', email);
  await strona.fill('#haslo', haslo);
  await strona.click('#wyslij');
  // Either the panel loads (a navigation) or the form shows the refusal.
  const panel = strona.waitForSelector('body.panel #zalogowany:not(:empty)');
  const odmowa = strona.waitForSelector('body.logowanie #komunikat:not([hidden])');
  panel.catch(() => {});
  odmowa.catch(() => {});
  await Promise.race([panel, odmowa]);
  if (await strona.locator('body.panel').count()) return null;
  return tekst(strona, '#komunikat');
}

async function wyloguj(strona) {
  await strona.click('#wyloguj');
  await strona.waitForSelector('body.logowanie[data-tryb="logowanie"]');
}

async function sprawdz_ciasteczko(kontekst, strona, adres) {
  const c = (await kontekst.cookies(adres)).find((x) => x.name === 'vm_sesja');
  assert.ok(c, 'the session cookie is set');
  assert.equal(c.httpOnly, true);
  assert.equal(c.sameSite, 'Strict');
  assert.equal(c.path, '/');
  assert.match(c.value, /^[A-Za-z0-9_-]{43}$/);
  const zostalo = c.expires - Date.now() / 1000;
  assert.ok(zostalo > 43200 - 300 && zostalo <= 43200 + 5, `Max-Age 43200 (expires in ${zostalo} s)`);
  assert.ok(!(await strona.evaluate(() => document.cookie)).includes('vm_sesja'), 'scripts cannot read it');
}

// A view of the test's own, plugged into the served panel page the way a view file plugs in
// (one script line after panel.js): it shows a translated text and the language it was drawn in.
const WIDOK_TESTU = `Valmo.zarejestruj_widok({
  id: 'proba',
  tytul: 'Język',
  kolejnosc: 1,  // first in the menu, so the panel opens on it
  pokaz: function (k) { k.appendChild(Valmo.el('p', { id: 'proba' }, Valmo.t('Hasło') + ' ' + Valmo.jezyk())); },
});`;

async function dodaj_widok_testu(strona, adres) {
  await strona.route(adres, async (trasa) => {
    const odp = await trasa.fetch();
    let html = await odp.text();
    if (html.includes('/panel/js/panel.js')) {
      html = html.replace('<script src="/panel/js/panel.js"></script>',
        '$&\n<script src="/panel/js/proba-testu.js"></script>');
    }
    await trasa.fulfill({ response: odp, body: html });  // the page's own headers, CSP included
  });
  await strona.route(adres + 'panel/js/proba-testu.js',
    (trasa) => trasa.fulfill({ status: 200, contentType: 'text/javascript', body: WIDOK_TESTU }));
}

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node konto.mjs path/to/start');
  const tymczasowy = fs.mkdtempSync(path.join(os.tmpdir(), 'valmo-przegladarka-'));
  const port = await wolny_port();
  const adres = `http://127.0.0.1:${port}/`;
  const proces = spawn(START, [String(port), '--bez-przegladarki'], {
    env: { ...process.env, LOCALAPPDATA: path.join(tymczasowy, 'lad') },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  let kontekst = null;
  try {
    await czekaj_na_serwer(adres, proces);
    const root = typeof process.getuid === 'function' && process.getuid() === 0;
    kontekst = await chromium.launchPersistentContext(path.join(tymczasowy, 'profil'), {
      executablePath: znajdz_chromium(),
      headless: true,
      chromiumSandbox: !root,  // the sandbox cannot run as root; playwright adds --no-sandbox then
      args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--no-first-run', '--disable-quic'],
    });
    const strona = kontekst.pages()[0] || await kontekst.newPage();
    const bledy = [];
    // Refusals are 4xx answers, which the console lists too; anything else (a policy violation,
    // a script error) is a fault.
    strona.on('console', (m) => {
      if (m.type() === 'error' && !/^Failed to load resource: .* status of 4\d\d/.test(m.text())) bledy.push(m.text());
    });
    strona.on('pageerror', (e) => bledy.push(String(e)));
    await dodaj_widok_testu(strona, adres);

    // First language: set-up, logout, a wrong password, login.
    let j = 'en';
    await strona.goto(adres);
    await strona.waitForSelector('body.logowanie[data-tryb="zakladanie"]');
    await strona.selectOption('#jezyk', j);
    assert.equal(await tekst(strona, '#tytul'), tl(j, 'Załóż konto'));
    assert.equal(await tekst(strona, 'label[for="haslo"]'), tl(j, 'Hasło'));
    assert.equal(await strona.getAttribute('html', 'lang'), j);
    krok('set-up form shown in English');

    await strona.fill('#email', EMAIL);
    await strona.fill('#haslo', HASLO);
    await strona.fill('#powtorz', HASLO + 'x');
    await strona.click('#wyslij');
    assert.equal(await tekst(strona, '#komunikat'), tl(j, 'Hasła nie są takie same.'));
    await strona.fill('#haslo', 'krotkie');
    await strona.fill('#powtorz', 'krotkie');
    await strona.click('#wyslij');
    await strona.waitForFunction(() => !document.getElementById('wyslij').disabled &&
      document.getElementById('komunikat').textContent !== '');
    assert.equal(await tekst(strona, '#komunikat'), tl(j, 'Hasło musi mieć co najmniej 10 znaków'));
    krok('set-up refusals shown translated');

    await strona.fill('#haslo', HASLO);
    await strona.fill('#powtorz', HASLO);
    await strona.click('#wyslij');
    await strona.waitForSelector('body.panel #zalogowany:not(:empty)');
    assert.equal(await tekst(strona, '#zalogowany'), tl(j, 'Zalogowano jako {email}', { email: EMAIL }));
    assert.equal(await tekst(strona, '#wyloguj'), tl(j, 'Wyloguj'));
    assert.equal(new URL(strona.url()).pathname, '/');
    assert.equal(await strona.locator('#zalogowany i').count(), 0, 'the address is shown as text');
    await sprawdz_ciasteczko(kontekst, strona, adres);
    krok('account set up; the panel shows the address as text; the cookie is HttpOnly and SameSite=Strict');

    assert.equal(await tekst(strona, '#menu a[data-widok="proba"]'), tl(j, 'Język'));
    assert.equal(await tekst(strona, '#proba'), `${tl(j, 'Hasło')} ${j}`);
    assert.equal(await strona.locator('#pusty').isHidden(), true);
    krok('a registered view is in the menu and drawn');

    await wyloguj(strona);
    assert.equal((await kontekst.cookies(adres)).filter((x) => x.name === 'vm_sesja').length, 0);
    assert.equal(await tekst(strona, '#tytul'), tl(j, 'Zaloguj się'));
    assert.equal(await strona.locator('#pole-powtorz').isHidden(), true);
    krok('logout clears the cookie and shows the login form');

    assert.equal(await zaloguj(strona, EMAIL, ZLE_HASLO), tl(j, 'Nieprawidłowy e-mail lub hasło'));
    if (process.env.VALMO_ZRZUT) await strona.screenshot({ path: process.env.VALMO_ZRZUT, fullPage: true });
    assert.equal(await zaloguj(strona, '  JAN.Kowalski+<I>X</I>@example.PL ', HASLO), null);
    assert.equal(await tekst(strona, '#zalogowany'), tl(j, 'Zalogowano jako {email}', { email: EMAIL }));
    krok('a wrong password is refused in English; the right one logs in');

    // Second language, chosen in the panel and kept for the login page.
    j = 'de';
    await strona.selectOption('#jezyk', j);
    assert.equal(await tekst(strona, '#wyloguj'), tl(j, 'Wyloguj'));
    assert.equal(await tekst(strona, '#zalogowany'), tl(j, 'Zalogowano jako {email}', { email: EMAIL }));
    assert.equal(await tekst(strona, '#menu a[data-widok="proba"]'), tl(j, 'Język'));
    assert.equal(await tekst(strona, '#proba'), `${tl(j, 'Hasło')} ${j}`, 'the view is drawn again');
    await wyloguj(strona);
    assert.equal(await tekst(strona, '#tytul'), tl(j, 'Zaloguj się'));
    assert.equal(await zaloguj(strona, EMAIL, ZLE_HASLO), tl(j, 'Nieprawidłowy e-mail lub hasło'));
    assert.equal(await zaloguj(strona, EMAIL, HASLO), null);
    await sprawdz_ciasteczko(kontekst, strona, adres);
    krok('the same in German');

    // Five failures within 60 s: the sixth attempt is refused although the password is right.
    await wyloguj(strona);
    for (let i = 0; i < 5; i += 1) {
      assert.equal(await zaloguj(strona, EMAIL, ZLE_HASLO), tl(j, 'Nieprawidłowy e-mail lub hasło'), `failure ${i + 1}`);
    }
    assert.equal(await zaloguj(strona, EMAIL, HASLO), tl(j, 'Za dużo prób. Spróbuj za minutę.'));
    assert.equal(await strona.locator('body.logowanie').count(), 1);
    assert.equal((await kontekst.cookies(adres)).filter((x) => x.name === 'vm_sesja').length, 0);
    krok('after five failures the right password is refused');

    assert.deepEqual(bledy, [], 'no script or policy errors in the console');
    krok('no console errors');
    console.log(`${kroki} passed, 0 failed`);
  } finally {
    if (kontekst) await kontekst.close().catch(() => {});
    proces.kill('SIGTERM');
    await new Promise((r) => (proces.exitCode !== null || proces.signalCode !== null ? r() : proces.once('exit', r)));
    fs.rmSync(tymczasowy, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  console.log(`${kroki} passed, 1 failed`);
  process.exit(1);
});
