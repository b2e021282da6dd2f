// Speed of the panel in headless Chromium, read from the browser's performance trace: the first
// load (the login page, login, the panel until its menu shows), the company list view with
// 20,000 companies in the profile's data base, and the list of all waiting items with 400 and
// with 4,000 items. Prints the longest main-thread task of each and every task over 200 ms. The list part is skipped, with a message, when no company list view
// is registered. Chromium picks its own GL (the map still gets software WebGL); with
// --gl-programowy the whole page is drawn through software GL, as in the panel tests, which
// makes every paint a long task on a machine without a GPU.
//
//   node bench/panel_wydajnosc.mjs build/valmo_testowy [--gl-programowy] [--port N]
// (playwright-core from tests/przegladarka: npm ci there first; without --port the program
// gets a free port)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

import { HASLO_KONTA, konto, uruchom_chromium, z_programem } from '../tests/przegladarka/pomoc.mjs';

const START = process.argv[2];
const PORT = (() => {
  const i = process.argv.indexOf('--port');
  if (i < 0) return null;
  const n = Number(process.argv[i + 1]);
  if (!Number.isInteger(n) || n < 1 || n > 65535) throw new Error(`--port needs a port, not ${process.argv[i + 1]}`);
  return n;
})();
const DLUGIE_MS = 200;
const FIRM = 20000;
// Ids under which the company list view may register.
const WIDOKI_LISTY = ['firmy', 'lista-firm'];

// The main-thread tasks of a trace, longest first, in ms.
function zadania(trace) {
  const zdarzenia = JSON.parse(trace.toString()).traceEvents || [];
  return zdarzenia
    .filter((e) => e.ph === 'X' && (e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask') && e.dur)
    .map((e) => e.dur / 1000)
    .sort((a, b) => b - a);
}

function wypisz(nazwa, czasy, cale_ms) {
  const dlugie = czasy.filter((d) => d > DLUGIE_MS);
  console.log(`${nazwa}: ${cale_ms.toFixed(0)} ms in all, longest task ${(czasy[0] || 0).toFixed(1)} ms, ` +
    `tasks over ${DLUGIE_MS} ms: ${dlugie.length ? dlugie.map((d) => d.toFixed(1)).join(', ') : 'none'}`);
}

async function slad(przegladarka, strona, dzialanie) {
  await przegladarka.startTracing(strona, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  const t0 = Date.now();
  await dzialanie();
  const cale = Date.now() - t0;
  return { czasy: zadania(await przegladarka.stopTracing()), cale };
}

// 20,000 companies in the profile's data base, through Python's sqlite3 in one transaction.
function firmy(baza) {
  const skrypt = 'import sqlite3,sys\nc=sqlite3.connect(sys.argv[1])\nn=int(sys.argv[2])\n' +
    "c.executemany(\"INSERT INTO firmy(nazwa, miasto, domena, www, ocena, status) VALUES (?,?,?,?,?,'nowa')\"," +
    " ((f'Firma {i}', 'Poznań', f'firma{i}.pl', f'https://firma{i}.pl/', i % 100) for i in range(n)))\nc.commit()";
  execFileSync('/usr/bin/python3', ['-c', skrypt, baza, String(FIRM)]);
}

// n items waiting for approval, each for a company of its own, after the ones already there.
function czekajace(baza, n) {
  const skrypt = 'import sqlite3,sys\nc=sqlite3.connect(sys.argv[1])\nn=int(sys.argv[2])\n' +
    "s=c.execute('SELECT count(*) FROM drafty').fetchone()[0]\n" +
    "for i in range(s, s + n):\n" +
    "  f=c.execute(\"INSERT INTO firmy(nazwa, domena, ocena, status) VALUES (?,?,?,'draft')\", (f'Czeka {i}', f'czeka{i}.pl', i % 100)).lastrowid\n" +
    "  c.execute(\"INSERT INTO drafty(firma_id, do_email, temat, tresc, status, autor) VALUES (?,?,?,?,'do_akceptacji','AI')\"," +
    " (f, f'biuro@czeka{i}.pl', f'Temat {i}', 'Dzień dobry,\\ntreść.'))\nc.commit()";
  execFileSync('/usr/bin/python3', ['-c', skrypt, baza, String(n)]);
}

// The view of all waiting items drawn from a hash change until its table shows.
async function lista_czekajacych(przegladarka, strona, baza, dodac, razem) {
  czekajace(baza, dodac);
  await strona.evaluate(() => { window.location.hash = '#pulpit'; });
  await strona.waitForSelector('section.widok-tresc[data-widok="pulpit"]');
  const widok = await slad(przegladarka, strona, async () => {
    await strona.evaluate(() => { window.location.hash = '#kolejka-lista'; });
    await strona.waitForSelector('section.widok-tresc[data-widok="kolejka-lista"] table.kolejka', { timeout: 300000 });
    await strona.waitForTimeout(300);
  });
  const wierszy = await strona.locator('table.kolejka tbody tr').count();
  wypisz(`all waiting items, ${razem} items (${wierszy} rows drawn)`, widok.czasy, widok.cale);
}

async function main() {
  if (!START || !fs.existsSync(START)) throw new Error('usage: node bench/panel_wydajnosc.mjs build/valmo_testowy');
  await z_programem(START, async ({ adres, baza }) => {
    await konto(adres, 'wydajnosc@example.pl');
    const przegladarka = await uruchom_chromium({ gl: process.argv.includes('--gl-programowy') });
    try {
      await pomiary(przegladarka, adres, baza);
    } finally {
      await przegladarka.close();
    }
  }, { port: PORT });
}

// The first load, logging in on the page, and the company list.
async function pomiary(przegladarka, adres, baza) {
  const strona = await (await przegladarka.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  await strona.addInitScript(() => window.localStorage.setItem('vm_jezyk', 'pl'));

  const wejscie = await slad(przegladarka, strona, async () => {
    await strona.goto(adres);
    await strona.fill('#email', 'wydajnosc@example.pl');
    await strona.fill('#haslo', HASLO_KONTA);
    await strona.press('#haslo', 'Enter');
    await strona.waitForSelector('#menu a[data-widok]');
    await strona.waitForLoadState('networkidle');
  });
  wypisz('first load (login page to panel)', wejscie.czasy, wejscie.cale);

  const widoki = await strona.$$eval('#menu a[data-widok]', (a) => a.map((x) => x.getAttribute('data-widok')));
  const lista = WIDOKI_LISTY.find((w) => widoki.includes(w));
  if (!lista) {
    console.log(`company list: skipped, no company list view is registered (views: ${widoki.join(', ')})`);
    return;
  }
  // Any API read opens the profile's data base, which makes its tables.
  await strona.evaluate(() => fetch('/api/wykluczenia', { headers: { 'X-Jezyk': 'pl' } }));
  firmy(baza);
  const widok = await slad(przegladarka, strona, async () => {
    await strona.evaluate((w) => { window.location.hash = '#' + w; }, lista);
    await strona.waitForSelector(`section.widok-tresc[data-widok="${lista}"]`);
    await strona.waitForLoadState('networkidle');
    // The companies have no contact yet: the list's own filter for all of them.
    const wszystkie = strona.locator('button[data-kontakt="wszystkie"]');
    if (await wszystkie.count()) {
      await wszystkie.click();
      await strona.waitForLoadState('networkidle');
    }
    await strona.waitForTimeout(500);
  });
  const wierszy = await strona.evaluate((w) => document.querySelectorAll(`section.widok-tresc[data-widok="${w}"] tr, section.widok-tresc[data-widok="${w}"] li`).length, lista);
  wypisz(`company list of ${FIRM} companies (#${lista}, ${wierszy} rows drawn)`, widok.czasy, widok.cale);
  await lista_czekajacych(przegladarka, strona, baza, 400, 400);
  await lista_czekajacych(przegladarka, strona, baza, 3600, 4000);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
