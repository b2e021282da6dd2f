// An order of further messages as the user walks it, in headless Chromium against the built
// program with its background worker and the backend's model at a local fake: a German profile
// whose worker finished its companies while letters were off and the lowest score was 40; then
// letters "Ja", the lowest score 0 and an order of 20 on the dashboard: the letter and the mail
// appear, and the order's confirmation wears the success style. With the lowest score above every
// company, the next order prepares nothing and the dashboard says why, again in the success style.
//
//   node zamowienie.mjs path/to/valmo_testowy
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { czekaj, sql, uslugi_pod, z_panelem } from './pomoc.mjs';

const START = process.argv[2];
const TU = path.dirname(fileURLToPath(import.meta.url));
const ZRZUTY = process.env.VALMO_ZRZUTY || path.join(TU, '../../build/zrzuty');

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

// Every outside service at one fake: the model answers every request with a text, everything
// else finds nothing.
async function fake_uslug() {
  const serwer = http.createServer(async (req, res) => {
    for await (const _ of req) { /* the body is not needed */ }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(req.url === '/v1/ai'
      ? JSON.stringify({ tekst: JSON.stringify({ temat: 'Angebot', tresc: 'Guten Tag,\n\nwir haben ein Angebot.' }) })
      : '[]');
  });
  await new Promise((ok_) => serwer.listen(0, '127.0.0.1', ok_));
  return { adres: `http://127.0.0.1:${serwer.address().port}`, zamknij: () => serwer.close() };
}

const ustaw = (strona, cialo) => strona.evaluate((c) => window.Valmo.api('POST', '/api/ustawienia', c), cialo);

// Orders n messages through the dashboard's form; the outcome's text and whether it is a success.
async function zamow(strona, ile) {
  await strona.fill('#pasek-ile', String(ile));
  await strona.click('.pasek-zamowienie button');
  await strona.waitForFunction(() => document.querySelector('.pasek-zamowienie .komunikat')?.textContent);
  return strona.locator('.pasek-zamowienie .komunikat').evaluate((e) => [e.textContent, e.classList.contains('sukces')]);
}

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node zamowienie.mjs path/to/valmo_testowy');
  fs.mkdirSync(ZRZUTY, { recursive: true });
  const uslugi = await fake_uslug();
  try {
    await z_panelem(START, 'zamowienie@example.pl', async ({ adres, baza, strona, bledy }) => {
      await strona.setViewportSize({ width: 1024, height: 768 });
      await strona.goto(adres + '#pulpit');
      await strona.waitForSelector('.pasek-zamowienie');
      await ustaw(strona, { firma: { jezyk_maili: 'de' }, odbiorcy: { listy_do_druku: null, min_ocena: 40 } });
      await strona.evaluate(() => window.Valmo.ustaw_jezyk('de'));

      // The worker analyses both and finishes them without a message: the letter-only company
      // while letters are off for a German profile, the one with a mailbox below the score.
      sql(baza, "INSERT INTO firmy(id, nazwa, adres, miasto, kraj, status) VALUES " +
        "(1, 'Bäckerei Brot', 'Hauptstraße 5, 10115 Berlin', 'Berlin', 'DE', 'nowa'), " +
        "(2, 'Tischlerei Holz', NULL, 'Berlin', 'DE', 'nowa')");
      sql(baza, "INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email, zweryfikowano) VALUES " +
        "(2, 'Hans Holz', 'Inhaber', 'hans@tischlerei-holz.de', ?)", [new Date().toISOString().slice(0, 19)]);
      const etapy = () => sql(baza, 'SELECT wzbogacono FROM firmy ORDER BY id').map((w) => w[0]);
      await czekaj(() => etapy().every((e) => e === 'gotowe'), 'the worker finishes both companies', 90000);
      const oceny = sql(baza, 'SELECT ocena FROM firmy ORDER BY id').map((w) => w[0]);
      assert.ok(oceny.every((o) => o !== null && o < 40), `scores ${oceny}`);
      assert.deepEqual(sql(baza, 'SELECT count(*) FROM drafty'), [[0]], 'nothing was written under those settings');

      await ustaw(strona, { odbiorcy: { listy_do_druku: true, min_ocena: 0 } });
      const [tekst, sukces] = await zamow(strona, 20);
      assert.equal(tekst, 'Bestellte Nachrichten: 20. Ich bereite sie im Hintergrund vor.');
      assert.ok(sukces, 'the confirmation is a success');
      const rodzaje = () => sql(baza, "SELECT firma_id, rodzaj FROM drafty WHERE status='do_akceptacji' ORDER BY firma_id");
      await czekaj(() => rodzaje().length === 2, 'both items appear', 90000);
      assert.deepEqual(rodzaje(), [[1, 'list'], [2, 'mail']]);
      ok('after letters on and the lowest score 0, an order of 20 prepares the letter and the mail the worker had passed over');

      // Nothing qualifies: the dashboard names the threshold once the worker is idle.
      sql(baza, "UPDATE drafty SET status='odrzucony'");
      await ustaw(strona, { odbiorcy: { min_ocena: 100 } });
      const [tekst2, sukces2] = await zamow(strona, 5);
      assert.equal(tekst2, 'Bestellte Nachrichten: 5. Ich bereite sie im Hintergrund vor.');
      assert.ok(sukces2, 'the confirmation is a success');
      const stan = '.pasek-wzbogacania [data-klucz="stan"]';
      const powod = 'Es wird nichts vorbereitet: Die Firmen mit Kontakt liegen unter 100, der niedrigsten Bewertung aus den Einstellungen.';
      await strona.waitForFunction(([s, p]) => document.querySelector(s)?.textContent === p, [stan, powod], { timeout: 90000 });
      assert.equal(await strona.textContent('.pasek-wzbogacania [data-klucz="rada"]'),
        'Die niedrigste Firmenbewertung änderst du in den Einstellungen (Empfänger).');
      assert.ok(await strona.locator('.pasek-zamowienie .komunikat.sukces').count(), 'the confirmation stays after the bar is drawn again');
      assert.deepEqual(sql(baza, "SELECT count(*) FROM drafty WHERE status='do_akceptacji'"), [[0]]);
      await strona.screenshot({ path: path.join(ZRZUTY, 'pulpit-zamowienie-de.png'), fullPage: true });
      ok('with every company below the lowest score, the order prepares nothing and the dashboard says why');

      assert.deepEqual(bledy, [], 'no script errors, dialogs or policy violations');
    }, uslugi_pod(uslugi.adres));
  } finally {
    uslugi.zamknij();
  }
  console.log(`1..${n}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
