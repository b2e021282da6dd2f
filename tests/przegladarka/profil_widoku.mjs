// Two pages of one session in headless Chromium against the built program, with profiles A and B
// holding the same rows under the same ids. The first page draws a view for A; the second
// switches the active profile to B by clicks; every write the first page then sends names the
// profile its view was drawn for, is refused with the sentence, and changes nothing in either
// profile, while the first page offers to draw the view again. The first page can still switch
// and create a profile, and after the redraw it shows B and acts on B. The same save with no
// switch changes A's item. Every outside service is a local fake that refuses everything.
//
//   node profil_widoku.mjs path/to/start
//
// A write the panel offers is one row of ZAPISY: {nazwa, widok (the view's address fragment),
// firma (optional: the company the card view opens), gotowe (a selector that shows the view is
// drawn), zrob (async (strona) => fills and clicks, in the first page), trasa (the path of the
// POST the click sends), przygotuj (optional: async (strona) => what the view of A does first,
// before the switch, to offer the control)}. A new control that writes is a new row.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { martwe_uslugi, nowa_strona, sql, z_panelem } from './pomoc.mjs';

const START = process.argv[2];
const ZDANIE = 'Aktywny profil zmienił się w innym oknie. Odśwież widok.';
const A = 'moj-profil';
const B = 'drugi';

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

const klik = (s) => async (strona) => { await strona.click(s); };

const ZAPISY = [
  { nazwa: 'zapisz zmiany', widok: 'kolejka', gotowe: '#karta-zapisz', trasa: '/api/draft/1',
    zrob: async (s) => { await s.fill('#karta-temat', 'Temat z widoku A'); await s.click('#karta-zapisz'); } },
  { nazwa: 'zatwierdź i wyślij', widok: 'kolejka', gotowe: '#karta-akceptuj', trasa: '/api/draft/1',
    zrob: klik('#karta-akceptuj') },
  { nazwa: 'wstrzymaj', widok: 'kolejka', gotowe: '#karta-wstrzymaj', trasa: '/api/draft/1/wstrzymaj',
    zrob: klik('#karta-wstrzymaj') },
  { nazwa: 'odrzuć', widok: 'kolejka', gotowe: '#karta-odrzuc', trasa: '/api/draft/1/odrzuc',
    zrob: klik('#karta-odrzuc') },
  { nazwa: 'popraw z AI', widok: 'kolejka', gotowe: '#karta-popraw', trasa: '/api/draft/1/popraw',
    zrob: klik('#karta-popraw') },
  { nazwa: 'napisz z AI', widok: 'kolejka', gotowe: '#karta-ai', trasa: '/api/draft/1/ai',
    zrob: klik('#karta-ai') },
  { nazwa: 'napisz wiadomość na karcie firmy', widok: 'firma', firma: '3', gotowe: '.firma-napisz',
    trasa: '/api/firma/3/draft', zrob: klik('.firma-napisz') },
  { nazwa: 'zatwierdź zaznaczone', widok: 'kolejka-lista', gotowe: 'tr[data-id="1"] .kolejka-wybor',
    trasa: '/api/drafty/akceptuj',
    zrob: async (s) => { await s.check('tr[data-id="1"] .kolejka-wybor'); await s.click('#zbiorczo-akceptuj'); } },
  { nazwa: 'usuń wykluczenie', widok: 'wykluczenia', gotowe: '.wykl-usun', trasa: '/api/wykluczenia/usun',
    zrob: klik('.wykl-usun') },
  { nazwa: 'dodaj wykluczenie', widok: 'wykluczenia', gotowe: '#wykl-dodaj', trasa: '/api/wykluczenia',
    zrob: async (s) => { await s.fill('#wykl-wartosc', 'firma2.com'); await s.click('#wykl-dodaj'); } },
  { nazwa: 'zapisz ustawienia', widok: 'profile', gotowe: 'button[data-zapisz="limity"]', trasa: '/api/ustawienia',
    zrob: async (s) => { await s.fill('#u-limity-maili_dziennie', '13'); await s.click('button[data-zapisz="limity"]'); } },
  { nazwa: 'sprawdź skrzynkę', widok: 'profile', gotowe: '#smtp-test', trasa: '/api/smtp/test',
    zrob: klik('#smtp-test') },
  { nazwa: 'pobierz listy do druku', widok: 'kolejka-statusy', gotowe: '#eksport-pobierz', trasa: '/api/listy/eksport',
    zrob: klik('#eksport-pobierz') },
  { nazwa: 'dodaj kontakt na karcie firmy', widok: 'firma', firma: '3', gotowe: '.firma-dodaj-kontakt',
    trasa: '/api/firma/3/kontakt',
    zrob: async (s) => {
      await s.fill('#firma-kontakt-imie', 'Anna Nowak');
      await s.fill('#firma-kontakt-email', 'anna@firma3.com');
      await s.click('.firma-dodaj-kontakt');
    } },
  { nazwa: 'napisz do wybranego adresata', widok: 'firma', firma: '3', gotowe: '#firma-adresat option[value="3"]',
    trasa: '/api/firma/3/draft',
    zrob: async (s) => { await s.selectOption('#firma-adresat', '3'); await s.click('.firma-napisz'); } },
  { nazwa: 'zapisz zgodę', widok: 'firma', firma: '3', gotowe: '.firma-zgoda-zapisz', trasa: '/api/firma/3/zgoda',
    zrob: async (s) => { await s.fill('#firma-zgoda-forma', 'rozmowa'); await s.click('.firma-zgoda-zapisz'); } },
  { nazwa: 'cofnij zgodę', widok: 'firma', firma: '2', gotowe: '.firma-zgoda-zapisz', trasa: '/api/firma/2/zgoda',
    przygotuj: async (s) => {
      await s.fill('#firma-zgoda-forma', 'mail');
      await s.click('.firma-zgoda-zapisz');
      await s.waitForSelector('.firma-zgoda-cofnij', { state: 'visible' });
    },
    zrob: klik('.firma-zgoda-cofnij') },
  { nazwa: 'wyklucz firmę', widok: 'firma', firma: '3', gotowe: '.firma-wyklucz', trasa: '/api/firma/3/status',
    zrob: klik('.firma-wyklucz') },
  { nazwa: 'odrzuć firmę', widok: 'firma', firma: '3', gotowe: '.firma-odrzuc', trasa: '/api/firma/3/status',
    zrob: klik('.firma-odrzuc') },
  { nazwa: 'cofnij zmianę statusu', widok: 'firma', firma: '2', gotowe: '.firma-wyklucz', trasa: '/api/firma/2/status',
    przygotuj: async (s) => {
      await s.click('.firma-wyklucz');
      await s.waitForSelector('.firma-cofnij-status', { state: 'visible' });
    },
    zrob: klik('.firma-cofnij-status') },
  { nazwa: 'analizuj stronę ponownie', widok: 'firma', firma: '3', gotowe: '.firma-analizuj', trasa: '/api/analizuj',
    zrob: klik('.firma-analizuj') },
];

// What is in each profile folder: the settings file among its files, every row of every table of its
// data base (read only) and every file (the data base's -wal and -shm left out) by SHA-256.
function zrzut(...foldery) {
  const skrypt = 'import sqlite3,sys,json\nw=[]\nfor p in sys.argv[1:]:\n' +
    ' c=sqlite3.connect("file:"+p+"?mode=ro", uri=True)\n' +
    ' t=[r[0] for r in c.execute("SELECT name FROM sqlite_master WHERE type=\'table\' ORDER BY name")]\n' +
    ' w.append({n: sorted(json.dumps(list(r)) for r in c.execute(\'SELECT * FROM "%s"\' % n)) for n in t})\n' +
    'print(json.dumps(w))';
  const tabele = JSON.parse(execFileSync('/usr/bin/python3',
    ['-c', skrypt, ...foldery.map((f) => path.join(f, 'pelta.db'))]).toString());
  return foldery.map((folder, i) => {
    const pliki = {};
    for (const wpis of fs.readdirSync(folder, { recursive: true })) {
      const p = path.join(folder, wpis);
      if (/-(wal|shm)$/.test(wpis) || !fs.statSync(p).isFile()) continue;
      pliki[wpis] = crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex');
    }
    return { tabele: tabele[i], pliki };
  });
}

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node profil_widoku.mjs path/to/start');
  const uslugi = await martwe_uslugi();
  try {
    await z_panelem(START, 'widok@example.pl', async ({ adres, dane, strona, bledy }) => {
      const folder = (p) => path.join(dane, 'profile', p);
      const aktywny = () => fs.readFileSync(path.join(dane, 'aktywny_profil.txt'), 'utf8');
      const { strona: druga, bledy: bledy_drugiej } = await nowa_strona(strona.context());

      // Profile B is made through the API, both data bases are opened, A is active again. The
      // enrichment worker is off in both, so nothing but the requests changes their rows.
      await strona.goto(adres + '#profile');
      await strona.waitForSelector('#profil-wybor option[value="moj-profil"]', { state: 'attached' });
      const wywolaj = (m, s, c) => strona.evaluate(([m_, s_, c_]) => fetch(s_, {
        method: m_, headers: { 'X-Jezyk': 'pl' }, body: c_ === undefined ? undefined : JSON.stringify(c_),
      }).then((r) => r.status), [m, s, c]);
      const bez_wzbogacania = { research: { wzbogacaj_w_tle: false } };
      assert.equal(await wywolaj('POST', '/api/ustawienia', bez_wzbogacania), 200);
      assert.equal(await wywolaj('POST', '/api/profile', { nazwa: 'Drugi' }), 200);
      assert.equal(await wywolaj('POST', '/api/ustawienia', bez_wzbogacania), 200);
      assert.equal(await wywolaj('GET', '/api/stan'), 200);
      assert.equal(await wywolaj('POST', '/api/profile/aktywny', { id: A }), 200);
      assert.equal(await wywolaj('GET', '/api/stan'), 200);
      for (const [p, litera] of [[A, 'A'], [B, 'B']]) {
        const baza = path.join(folder(p), 'pelta.db');
        for (const id of [1, 2, 3]) {
          sql(baza, "INSERT INTO firmy(id, nazwa, domena, www, adres, ocena, status) VALUES (?,?,?,?,?,?, 'nowa')",
            [id, `Firma ${litera}${id}`, `firma${id}.com`, `https://firma${id}.com`, `ul. Polna ${id}, 00-950 Warszawa`, 90 - id]);
          sql(baza, "INSERT INTO kontakty(id, firma_id, imie_nazwisko, rola, email) VALUES (?,?, 'Jan Kowalski', 'właściciel', ?)",
            [id, id, `jan@firma${id}.com`]);
        }
        sql(baza, "INSERT INTO drafty(id, firma_id, kontakt_id, do_email, temat, tresc, status, autor) VALUES " +
          "(1, 1, 1, 'jan@firma1.com', ?, 'Dzień dobry,\nkrótko.', 'do_akceptacji', 'szablon (AI: limit)')", [`Temat ${litera}`]);
        sql(baza, "INSERT INTO drafty(id, firma_id, rodzaj, do_adres, temat, tresc, status, autor) VALUES " +
          "(2, 2, 'list', 'Firma 2\nul. Polna 2\n00-950 Warszawa', 'List', 'Szanowni Państwo.', 'do_druku', 'AI')");
        sql(baza, "INSERT INTO wykluczenia(wartosc, powod, dodano) VALUES ('usun.com', 'inne', '2025-01-01T00:00:00')");
      }
      const temat = (p) => sql(path.join(folder(p), 'pelta.db'), 'SELECT temat FROM drafty WHERE id=1')[0][0];

      // Every write the first page sends names the profile its view was drawn for.
      const zapisy = [];
      strona.on('request', (r) => { if (r.method() === 'POST') zapisy.push([new URL(r.url()).pathname, r.headers()['x-profil']]); });

      // Draws the view anew in page s, as the menu does; resolves once the new view shows its
      // control gotowe (the old view's stays marked until it goes).
      async function otworz(s, widok, gotowe, firma) {
        if (s.url() === 'about:blank') {
          await s.goto(`${adres}#${widok}`);
        } else {
          await s.evaluate(([w, f]) => {
            if (f) window.sessionStorage.setItem('vm_firma', f);
            document.querySelectorAll('section.widok-tresc').forEach((e) => { e.dataset.stary = '1'; });
            window.location.hash = '#';
            window.location.hash = '#' + w;
          }, [widok, firma || '']);
        }
        await s.waitForSelector(`section.widok-tresc:not([data-stary]) ${gotowe}`, { state: 'attached' });
      }
      // The second page switches by clicks in its profile view, drawn anew for the profile active
      // now, as a user does (what it reads afterwards changes nothing).
      async function przelacz(p) {
        if (aktywny() === p) return;
        await otworz(druga, 'profile', `#profil-wybor option[value="${B}"]`);
        await Promise.all([
          druga.waitForResponse((r) => r.url().endsWith('/api/profile/aktywny')),
          druga.selectOption('#profil-wybor', p),
        ]);
        assert.equal(aktywny(), p);
      }
      // Resolves once the first page has had no request open for 300 ms: what drawing its view
      // stores (a channel record, a failed map look-up) is stored.
      let otwarte = 0;
      strona.on('request', () => { otwarte += 1; });
      for (const z of ['requestfinished', 'requestfailed']) strona.on(z, () => { otwarte -= 1; });
      async function cisza() {
        for (let od = Date.now(); Date.now() - od < 300;) {
          if (otwarte > 0) od = Date.now();
          await new Promise((r) => setTimeout(r, 20));
        }
      }
      const widok_strony = (s) => s.evaluate(() => window.Valmo.profil_widoku());

      // The control: with no switch the save changes A's item.
      await otworz(strona, 'kolejka', '#karta-zapisz');
      assert.equal(await widok_strony(strona), A);
      await strona.fill('#karta-temat', 'Temat A zmieniony');
      await strona.click('#karta-zapisz');
      await strona.waitForFunction(() => document.querySelector('.karta-komunikat')?.textContent === 'Zapisano zmiany.');
      assert.deepEqual([temat(A), temat(B)], ['Temat A zmieniony', 'Temat B']);
      ok('with no switch the save changes A\'s item');

      for (const z of ZAPISY) {
        await przelacz(A);
        await otworz(strona, z.widok, z.gotowe, z.firma);
        await cisza();
        assert.equal(await widok_strony(strona), A, z.nazwa);
        if (z.przygotuj) {
          await z.przygotuj(strona);
          await cisza();
        }
        await przelacz(B);
        const przed = zrzut(folder(A), folder(B));
        const [odp] = await Promise.all([
          strona.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === z.trasa),
          z.zrob(strona),
        ]);
        assert.equal(odp.status(), 400, z.nazwa);
        assert.equal(odp.request().headers()['x-profil'], A, z.nazwa);
        await strona.waitForFunction(([w, t]) => document.querySelector(`section[data-widok="${w}"]`)?.textContent.includes(t),
          [z.widok, ZDANIE]);
        await strona.waitForSelector('#inny-profil #inny-profil-odswiez');
        assert.ok((await strona.textContent('#inny-profil')).includes(ZDANIE), z.nazwa);
        assert.deepEqual(zrzut(folder(A), folder(B)), przed, z.nazwa);
        ok(`${z.nazwa}: refused with the sentence, nothing changed in A or B, a redraw offered`);
      }

      // After the redraw the first page shows B and acts on B.
      await przelacz(A);
      await otworz(strona, 'kolejka', '#karta-zapisz');
      await przelacz(B);
      await strona.fill('#karta-temat', 'Nie do B');
      await strona.click('#karta-zapisz');
      await strona.waitForSelector('#inny-profil-odswiez');
      await strona.click('#inny-profil-odswiez');
      await strona.waitForFunction(() => document.querySelector('#karta-temat')?.value === 'Temat B');
      assert.equal(await strona.$('#inny-profil'), null);
      assert.equal(await widok_strony(strona), B);
      await strona.fill('#karta-temat', 'Temat B zmieniony');
      await strona.click('#karta-zapisz');
      await strona.waitForFunction(() => document.querySelector('.karta-komunikat')?.textContent === 'Zapisano zmiany.');
      assert.deepEqual([temat(A), temat(B)], ['Temat A zmieniony', 'Temat B zmieniony']);
      ok('after the redraw the first page shows B\'s item and saves into B');

      // A view of A can still switch the profile and create one.
      await przelacz(A);
      await otworz(strona, 'profile', `#profil-wybor option[value="${B}"]`);
      await przelacz(B);
      await Promise.all([
        strona.waitForResponse((r) => r.url().endsWith('/api/profile/aktywny') && r.status() === 200),
        strona.selectOption('#profil-wybor', A),
      ]);
      assert.equal(aktywny(), A);
      await przelacz(B);
      await strona.fill('#profil-nazwa', 'Trzeci');
      await Promise.all([
        strona.waitForResponse((r) => new URL(r.url()).pathname === '/api/profile' && r.request().method() === 'POST' &&
          r.status() === 200),
        strona.click('#profil-utworz'),
      ]);
      assert.equal(aktywny(), 'trzeci');
      await strona.waitForFunction(() => window.Valmo.profil_widoku() === 'trzeci');
      ok('a view drawn for A still switches the profile and creates one');

      assert.ok(zapisy.length >= ZAPISY.length + 4);
      for (const [sciezka, profil] of zapisy) assert.ok(profil, `${sciezka} names the view's profile`);
      ok('every write of the first page names the profile of its view');

      assert.deepEqual([...bledy, ...bledy_drugiej], [], 'no script errors or policy violations');
      console.log(`1..${n}`);
    }, uslugi.srodowisko);
  } finally {
    uslugi.zamknij();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
