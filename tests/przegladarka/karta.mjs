// The approval card as the user reads it, in headless Chromium against the built program with the
// consent warning on: a blocking, a warning and a passing gateway result each carry their own
// mark and word; a blocked card names what to change and shows neither the forecast nor the
// confirm box; the warning stands right above the confirm box; each action's result (blocked,
// confirm needed, mailbox down, sent) lies inside the viewport next to what caused it or above
// the next card; a slow model shows the seconds passed while the card stays usable. The mailbox is
// a loopback port nobody listens on; every other outside service is a local fake that answers 503
// after 2.5 s.
//
//   node karta.mjs path/to/valmo_testowy
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';

import { api, sql, uslugi_pod, wolny_port, z_panelem } from './pomoc.mjs';

const START = process.argv[2];
const STOPKA = '\n\nStolarstwo Jan Stolarz, ul. Klonowa 3, 60-102 Poznań\n' +
  'RODO (art. 14): Twój adres pochodzi ze strony firmy. Aby zrezygnować, odpisz „wypisz”.';

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

// Whether the element s lies wholly inside the page's viewport.
const w_oknie = (strona, s) => strona.locator(s).evaluate((e) => {
  const r = e.getBoundingClientRect();
  return r.height > 0 && r.top >= -1 && r.bottom <= window.innerHeight + 1;
});

async function ustaw(strona, cialo) {
  await strona.evaluate((c) => window.Valmo.api('POST', '/api/ustawienia', c), cialo);
}

// Every outside service at one loopback fake that answers 503 after a while.
async function wolne_uslugi() {
  const serwer = http.createServer((req, res) => {
    req.resume();
    setTimeout(() => { res.writeHead(503); res.end(); }, 2500);
  });
  await new Promise((r) => serwer.listen(0, '127.0.0.1', r));
  return { srodowisko: uslugi_pod(`http://127.0.0.1:${serwer.address().port}`), zamknij: () => serwer.close() };
}

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node karta.mjs path/to/valmo_testowy');
  const uslugi = await wolne_uslugi();
  const martwy_port = await wolny_port();
  try {
    await z_panelem(START, 'karta@example.pl', async ({ adres, baza, strona, bledy }) => {
      await strona.setViewportSize({ width: 1024, height: 768 });
      await strona.goto(adres + '#kolejka');
      await strona.waitForSelector('.karta .pusty');
      await ustaw(strona, {
        tryb_testowy: false,
        firma: { nazwa: 'Stolarstwo Jan Stolarz', adres: 'ul. Klonowa 3, 60-102 Poznań' },
        limity: { godziny_wysylki: [0, 24], tylko_dni_robocze: false },
        zasady: { wymagaj_nazwanego_kontaktu: false, dopuszczaj_skrzynki_funkcyjne: true },
        nadawca: { email: 'jan@stolarstwo.pl', smtp_host: '127.0.0.1', smtp_port: martwy_port, smtp_haslo: 'x' },
      });
      // A: no footer, so the sender rule blocks; B and C pass with the consent warning.
      const pozycje = [[1, 'Alfa', 90, 'Dzień dobry,\nmamy ofertę.'], [2, 'Beta', 80, 'Dzień dobry,\nmamy ofertę.' + STOPKA],
        [3, 'Gamma', 70, 'Dzień dobry,\nmamy ofertę.' + STOPKA], [4, 'Delta', 60, 'Dzień dobry,\nmamy ofertę.' + STOPKA]];
      for (const [id, nazwa, ocena, tresc] of pozycje) {
        sql(baza, "INSERT INTO firmy(id, nazwa, domena, kraj, ocena, status) VALUES (?, ?, ?, 'PL', ?, 'nowa')",
          [id, nazwa, `firma${id}.pl`, ocena]);
        sql(baza, "INSERT INTO kontakty(id, firma_id, rola, email, zweryfikowano) VALUES (?, ?, 'adres ogólny', ?, ?)",
          [id, id, `biuro@firma${id}.pl`, new Date().toISOString().slice(0, 19)]);
        sql(baza, "INSERT INTO drafty(id, firma_id, kontakt_id, do_email, temat, tresc, status, autor) " +
          "VALUES (?, ?, ?, ?, 'Oferta', ?, 'do_akceptacji', 'AI')", [id, id, id, `biuro@firma${id}.pl`, tresc]);
      }
      await strona.reload();
      await strona.waitForFunction(() => document.querySelector('.karta-firma')?.textContent === 'Alfa');

      const rodzaje = await strona.$$eval('.karta-bramka li', (l) => l.map((x) => [x.dataset.regula, x.dataset.wynik,
        x.querySelector('.znak').textContent, x.querySelector('.slowo').textContent]));
      const jeden = (r) => rodzaje.find((x) => x[1] === r);
      assert.ok(jeden('blokada') && jeden('ostrzezenie') && jeden('ok'), JSON.stringify(rodzaje));
      assert.equal(new Set([jeden('blokada')[2], jeden('ostrzezenie')[2], jeden('ok')[2]]).size, 3, JSON.stringify(rodzaje));
      assert.deepEqual([jeden('blokada')[3], jeden('ostrzezenie')[3], jeden('ok')[3]], ['Blokuje:', 'Ostrzeżenie:', 'Spełnione:']);
      for (const [regula, wynik, znak] of rodzaje) {
        const wzor = { blokada: jeden('blokada')[2], ostrzezenie: jeden('ostrzezenie')[2], ok: jeden('ok')[2] }[wynik];
        assert.equal(znak, wzor, `${regula} ${wynik}`);
      }
      // Blocking first, then the warnings, then what passed.
      const kolejnosc = rodzaje.map((r) => r[1]);
      assert.deepEqual(kolejnosc, [...kolejnosc].sort((a, b) => ['blokada', 'ostrzezenie', 'ok'].indexOf(a) -
        ['blokada', 'ostrzezenie', 'ok'].indexOf(b)));
      assert.match(await strona.textContent('li[data-regula="nadawca"] .karta-rada'), /Ustawieniach \(Twoja firma\)/);
      assert.equal(await strona.locator('li[data-regula="nadawca"] .karta-rada a[href="#profile"]').count(), 1);
      assert.equal(await strona.locator('.karta-prognoza:visible').count(), 0);
      assert.equal(await strona.locator('#karta-potwierdzam').count(), 0);
      ok('a blocked card marks blocking, warning and passed results each its own way, says what to change ' +
        'and shows no forecast or confirm box');

      await strona.click('#karta-akceptuj');
      await strona.waitForFunction(() => document.querySelector('.karta-komunikat')?.textContent === 'Bramka zatrzymała tę wiadomość.');
      assert.ok(await strona.locator('.karta-komunikat.blad').count());
      assert.ok(await w_oknie(strona, '.karta-komunikat'));
      assert.equal(await strona.getAttribute('.karta-komunikat', 'aria-live'), 'assertive');
      ok('approving a blocked card says so in view, under the blocking rules');

      await strona.click('#karta-odrzuc');
      await strona.waitForFunction(() => document.querySelector('.karta-firma')?.textContent === 'Beta');
      assert.ok(await w_oknie(strona, '.karta-komunikat'), await strona.locator('.karta-komunikat').evaluate((e) => JSON.stringify([e.textContent, e.getBoundingClientRect(), window.innerHeight, window.scrollY])));
      // The warning is the entry right above the confirm box.
      const sasiad = await strona.$eval('.karta-potwierdz', (p) => {
        const przed = p.previousElementSibling;
        return przed && przed.matches('ul.karta-ostrzezenia') ? przed.lastElementChild.dataset.wynik : null;
      });
      assert.equal(sasiad, 'ostrzezenie');
      assert.notEqual(await strona.textContent('.karta-prognoza'), '');
      await strona.click('#karta-akceptuj');
      await strona.waitForFunction(() => /^Potwierdź ostrzeżenia/.test(document.querySelector('.karta-komunikat')?.textContent));
      assert.ok(await strona.locator('.karta-potwierdz + .karta-komunikat.uwaga').count());
      assert.ok(await w_oknie(strona, '.karta-komunikat'));
      ok('a warning stands above the confirm box, and approving unconfirmed asks for it right there');

      await strona.check('#karta-potwierdzam');
      await strona.click('#karta-akceptuj');
      await strona.waitForFunction(() => document.querySelector('.karta-firma')?.textContent === 'Gamma', null, { timeout: 60000 });
      assert.ok(await strona.locator('.karta-nad .karta-komunikat.blad').count());
      assert.match(await strona.textContent('.karta-nad .karta-komunikat'), /^Serwer odmówił połączenia\..*ConnectionRefusedError/);
      assert.ok(await w_oknie(strona, '.karta-komunikat'));
      assert.notEqual(sql(baza, 'SELECT status FROM drafty WHERE id=2')[0][0], 'do_akceptacji');
      ok('a mailbox that refuses ends the card: the error stands above the next card, in view');

      await ustaw(strona, { tryb_testowy: true });
      await strona.reload();
      await strona.waitForFunction(() => document.querySelector('.karta-firma')?.textContent === 'Gamma');
      // By keyboard: Enter on the approve button; the keyboard goes on at the outcome.
      await strona.focus('#karta-akceptuj');
      await strona.keyboard.press('Enter');
      await strona.waitForFunction(() => document.querySelector('.karta-firma')?.textContent === 'Delta');
      assert.ok((await strona.textContent('.karta-nad .karta-komunikat.sukces')).startsWith('Zapisano testowo mail do biuro@firma3.pl.'));
      assert.ok(await w_oknie(strona, '.karta-komunikat'));
      assert.equal(await strona.evaluate(() => document.activeElement.classList.contains('karta-komunikat')), true);
      ok('a send in test mode ends with "Zapisano testowo mail do …" above the next card, in the success style, with the focus on it');
      assert.equal((await api(strona, '/api/ustawienia')).tryb_testowy, true);

      // The slow model: the seconds run next to the AI row, the other buttons stay usable.
      await strona.fill('#karta-uwaga', 'krócej');
      await strona.click('#karta-popraw');
      await strona.waitForFunction(() => /^Piszę… [1-9]\d* s$/.test(document.querySelector('.karta-komunikat')?.textContent));
      assert.ok(await strona.locator('.karta-rzad:has(#karta-popraw) + .karta-komunikat.w-toku').count());
      assert.equal(await strona.isEnabled('#karta-odrzuc'), true);
      assert.ok(await w_oknie(strona, '.karta-komunikat'));
      await strona.waitForFunction(() => !document.querySelector('.karta-komunikat.w-toku'), null, { timeout: 90000 });
      assert.match(await strona.textContent('.karta-komunikat.blad'), /\(kod 503\)/);
      ok('a slow model shows "Piszę… N s" beside the AI row while the card stays usable, then its failure in words');
      assert.deepEqual(bledy, [], 'no script errors, dialogs or policy violations');
    }, uslugi.srodowisko, ['--ostrzeganie']);
  } finally {
    uslugi.zamknij();
  }
  console.log(`1..${n}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
