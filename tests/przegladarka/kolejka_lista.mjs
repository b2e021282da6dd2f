// The queue by status group and the letter export in headless Chromium against the built
// program: items put straight into the profile's data base, each group lists its items newest
// first with the server's texts as text, the export downloads the file and marks the letters
// printed, a second export says there is nothing to print, a re-print gives the file again, and
// the font warning from the answer's header is decoded and shown. Every outside address points
// at a local fake that refuses everything, so nothing leaves this computer.
//
//   node kolejka_lista.mjs path/to/start
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { martwe_uslugi, notuj_odczyty, odczytane, sql, z_panelem } from './pomoc.mjs';

const START = process.argv[2];
const ZLA_NAZWA = '<img src=x onerror=window.__xss=1>';

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node kolejka_lista.mjs path/to/start');
  const uslugi = await martwe_uslugi();
  try {
    await z_panelem(START, 'listy@example.pl', async ({ adres, baza, strona, bledy }) => {
      // The first listing opens the profile's data base.
      await strona.goto(adres + '#kolejka-statusy');
      await strona.waitForSelector('.kolejka-statusy .pusty');
      sql(baza, "INSERT INTO firmy(id, nazwa, domena, ocena, status) VALUES (1, ?, 'firma1.pl', 80, 'nowa')", [ZLA_NAZWA]);
      const wstaw = (id, status, rodzaj, czasy) => sql(baza,
        'INSERT INTO drafty(id, firma_id, do_email, do_nazwa, do_adres, temat, tresc, status, rodzaj, bramka, ' +
        'utworzono, wyslano, plan, zaakceptowano) VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
        [id, 'biuro@firma1.pl', 'Zofia Łęcka', 'ul. Żółta 3\n90-001 Łódź', `Temat <b>${id}</b>`,
          `Szanowna Pani,\nzażółć gęślą jaźń ${id}.`, status, rodzaj,
          '[{"regula": "x", "ok": true, "opis": "ok"}]', '2025-01-01 08:00:00', ...czasy]);
      wstaw(1, 'wyslany', 'mail', ['2025-01-02 10:00:00', null, null]);
      wstaw(2, 'wyslany_test', 'mail', ['2025-01-03 10:00:00', null, null]);
      // Held rather than planned: in test mode the running sender takes every planned item at
      // once, whatever its plan date. The planned group lists held items too.
      wstaw(3, 'zatrzymany', 'mail', [null, '2025-02-01T09:00:00', null]);
      wstaw(4, 'do_druku', 'list', [null, null, '2025-01-04 10:00:00']);
      wstaw(5, 'do_druku', 'list', [null, null, '2025-01-05 10:00:00']);

      const wiersze = () => strona.$$eval('.kolejka-statusy tbody tr', (tr) => tr.map((w) => [w.dataset.id, w.dataset.status]));
      const grupa = async (nazwa, oczekiwane) => {
        await strona.click(`button[data-grupa="${nazwa}"]`);
        await strona.waitForFunction((o) => {
          const w = Array.from(document.querySelectorAll('.kolejka-statusy tbody tr'), (tr) => tr.dataset.id + tr.dataset.status);
          return w.join() === o;
        }, oczekiwane.map((p) => p.join('')).join());
      };
      await strona.reload();
      await strona.waitForSelector('.kolejka-statusy tbody tr');
      assert.deepEqual(await wiersze(), [['2', 'wyslany_test'], ['1', 'wyslany']]);
      assert.equal(await strona.textContent('tr[data-id="1"] .nazwa'), ZLA_NAZWA);
      assert.equal(await strona.textContent('tr[data-id="1"] .temat'), 'Temat <b>1</b>');
      assert.equal(await strona.locator('section[data-widok="kolejka-statusy"] img, section[data-widok="kolejka-statusy"] b').count(), 0);
      assert.equal(await strona.evaluate(() => window.__xss), undefined);
      ok('the sent group lists newest first, the server\'s texts as text');

      await grupa('zaplanowane', [['3', 'zatrzymany']]);
      await grupa('listy', [['5', 'do_druku'], ['4', 'do_druku']]);
      assert.equal(await strona.textContent('tr[data-id="5"] .do'), 'ul. Żółta 3, 90-001 Łódź');
      ok('the planned and letter groups list their items');

      // A quick second tab: the first tab's answer comes last and is not drawn under the second.
      await notuj_odczyty(strona);
      let puscic;
      const puszczenie = new Promise((r) => { puscic = r; });
      await strona.route('**/api/drafty?status=wyslane', async (trasa) => { await puszczenie; await trasa.continue(); });
      await strona.click('button[data-grupa="wyslane"]');
      await grupa('listy', [['5', 'do_druku'], ['4', 'do_druku']]);
      puscic();
      await odczytane(strona, 'status=wyslane');
      assert.deepEqual(await wiersze(), [['5', 'do_druku'], ['4', 'do_druku']]);
      assert.equal(await strona.getAttribute('button[data-grupa="listy"]', 'aria-selected'), 'true');
      await strona.unroute('**/api/drafty?status=wyslane');
      ok('a tab\'s answer that comes late is not drawn under the tab chosen since');

      const pobierz = async () => {
        const [plik] = await Promise.all([strona.waitForEvent('download'), strona.click('#eksport-pobierz')]);
        return plik;
      };
      const plik = await pobierz();
      assert.match(plik.suggestedFilename(), /^listy-\d{4}-\d{2}-\d{2}\.pdf$/);
      assert.ok(fs.readFileSync(await plik.path()).subarray(0, 9).equals(Buffer.from('%PDF-1.4\n')));
      await grupa('listy', [['5', 'wydrukowany'], ['4', 'wydrukowany']]);
      assert.deepEqual(sql(baza, "SELECT count(*) FROM drafty WHERE status='wydrukowany'"), [[2]]);
      assert.equal(await strona.textContent('#eksport-wynik.sukces'), `Pobrano plik ${plik.suggestedFilename()}.`);
      ok('the export downloads the PDF and the letters become printed');

      await strona.click('#eksport-pobierz');
      await strona.waitForFunction(() => document.querySelector('#eksport-wynik').textContent !== '');
      assert.equal(await strona.textContent('#eksport-wynik'), 'Nie ma listów do druku. Zatwierdź listy w kolejce.');
      ok('a second export says there is nothing to print');

      // The warning as the server sends it when no font with Polish letters is found.
      const ostrzezenie = 'Brak czcionki TrueType z polskimi znakami: PDF bez ogonków.';
      await strona.route('**/api/listy/eksport', async (trasa) => {
        const odp = await trasa.fetch();
        await trasa.fulfill({ response: odp, headers: { ...odp.headers(), 'x-ostrzezenie': encodeURIComponent(ostrzezenie) } });
      });
      await strona.check('#eksport-ponownie');
      await strona.selectOption('#eksport-format', 'docx');
      const ponownie = await pobierz();
      assert.match(ponownie.suggestedFilename(), /^listy-\d{4}-\d{2}-\d{2}\.docx$/);
      await strona.waitForSelector('#eksport-ostrzezenie:not([hidden])');
      assert.equal(await strona.textContent('#eksport-ostrzezenie'), ostrzezenie);
      ok('a re-print gives the file again and the header\'s warning is shown decoded');

      assert.deepEqual(bledy, [], 'no script errors, dialogs or policy violations');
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
