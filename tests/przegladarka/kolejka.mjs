// The approval card and queue views in headless Chromium against the built program: items put
// straight into the profile's data base, the card shows the highest-scored one with the server's
// texts as text, reject and hold bring the next card, an edit is saved, the list shows every
// waiting item and approves the chosen ones, and the mailbox test shows its result. Every outside
// address points at a local fake that refuses everything, so nothing leaves this computer.
//
//   node kolejka.mjs path/to/start
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { martwe_uslugi, sql, z_panelem } from './pomoc.mjs';

const START = process.argv[2];
const ZLA_NAZWA = '<img src=x onerror=window.__xss=1>';

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node kolejka.mjs path/to/start');
  const uslugi = await martwe_uslugi();
  try {
    await z_panelem(START, 'kolejka@example.pl', async ({ adres, baza, strona, bledy }) => {
      // The first queue call opens the profile's data base.
      await strona.goto(adres + '#kolejka');
      await strona.waitForSelector('.karta .pusty');
      // The enrichment worker stays off: analysing the companies put in below would change their
      // scores, and with them the order the views are checked in.
      assert.equal(await strona.evaluate(() => fetch('/api/ustawienia', {
        method: 'POST', headers: { 'X-Jezyk': 'pl' }, body: JSON.stringify({ research: { wzbogacaj_w_tle: false } }),
      }).then((r) => r.status)), 200);
      const firmy = [[1, ZLA_NAZWA, 90], [2, 'Beta', 80], [3, 'Gamma', 70], [4, 'Delta', 60]];
      for (const [id, nazwa, ocena] of firmy) {
        sql(baza, "INSERT INTO firmy(id, nazwa, domena, ocena, status) VALUES (?, ?, ?, ?, 'nowa')",
          [id, nazwa, `firma${id}.pl`, ocena]);
        sql(baza, "INSERT INTO drafty(id, firma_id, do_email, temat, tresc, status, autor) " +
          "VALUES (?, ?, ?, ?, ?, 'do_akceptacji', 'AI')",
          [id, id, `biuro@firma${id}.pl`, `Temat <b>${id}</b>`, `Dzień dobry,\n<script>x()</script> ${id}`]);
      }
      const status = (id) => sql(baza, 'SELECT status, temat, tresc FROM drafty WHERE id=?', [id])[0];
      const firma_karty = () => strona.textContent('.karta-firma');

      await strona.reload();
      await strona.waitForSelector('.karta-firma');
      assert.equal(await firma_karty(), ZLA_NAZWA);
      assert.equal(await strona.textContent('.karta-adresat'), 'biuro@firma1.pl');
      assert.equal(await strona.inputValue('#karta-temat'), 'Temat <b>1</b>');
      assert.equal(await strona.inputValue('#karta-tresc'), 'Dzień dobry,\n<script>x()</script> 1');
      assert.equal(await strona.textContent('.karta-pozostalo'), 'Czeka na zatwierdzenie: 4');
      assert.ok((await strona.locator('.karta-bramka li').count()) > 0, 'the gateway results are listed');
      assert.match(await strona.textContent('.karta-werdykt'), /^Bramka (przepuszcza|zatrzymuje) tę wiadomość/);
      assert.equal(await strona.locator('section[data-widok="kolejka"] img, section[data-widok="kolejka"] b').count(), 0);
      assert.equal(await strona.evaluate(() => window.__xss), undefined);
      ok('the card shows the highest-scored item with the server\'s texts as text');

      await strona.click('#karta-odrzuc');
      await strona.waitForFunction(() => document.querySelector('.karta-firma')?.textContent === 'Beta');
      assert.equal(await strona.textContent('.karta-komunikat'), 'Odrzucono.');
      assert.equal(status(1)[0], 'odrzucony');
      ok('reject stores the item as rejected and brings the next card');

      await strona.click('#karta-wstrzymaj');
      await strona.waitForFunction(() => document.querySelector('.karta-firma')?.textContent === 'Gamma');
      assert.equal(status(2)[0], 'do_akceptacji');
      ok('hold leaves the item waiting and brings the next card');

      await strona.fill('#karta-temat', 'Nowy temat');
      await strona.fill('#karta-tresc', 'Nowa treść <i>bez znaczników</i>');
      await strona.click('#karta-zapisz');
      await strona.waitForFunction(() => document.querySelector('.karta-komunikat').textContent === 'Zapisano zmiany.');
      assert.deepEqual(status(3), ['do_akceptacji', 'Nowy temat', 'Nowa treść <i>bez znaczników</i>']);
      ok('an edit saves the subject and text of the item');

      await strona.goto(adres + '#kolejka-lista');
      await strona.waitForSelector('table.kolejka');
      assert.deepEqual(await strona.$$eval('table.kolejka tbody tr', (w) => w.map((r) => r.dataset.id)), ['2', '3', '4']);
      assert.equal(await strona.textContent('tr[data-id="3"] .temat'), 'Nowy temat');
      assert.equal(await strona.textContent('tr[data-id="3"] .rodzaj'), 'e-mail');
      // No item warns here (the consent warning is off): no confirm box.
      assert.equal(await strona.locator('#zbiorczo-potwierdzam:visible').count(), 0);
      // Nothing ticked: no request, no journal line, and a word beside the button.
      let zatwierdzen = 0;
      const licz = (r) => { if (r.url().endsWith('/api/drafty/akceptuj')) zatwierdzen += 1; };
      strona.on('request', licz);
      const linii = () => sql(baza, 'SELECT count(*) FROM dziennik')[0][0];
      const przed = linii();
      await strona.click('#zbiorczo-akceptuj');
      await strona.waitForSelector('.zbiorczo .komunikat.uwaga');
      assert.equal(await strona.textContent('.zbiorczo .komunikat'), 'Nic nie jest zaznaczone. Zaznacz wiadomości, które chcesz zatwierdzić.');
      assert.equal(zatwierdzen, 0);
      assert.equal(linii(), przed);
      strona.off('request', licz);
      ok('the list names each item\'s kind, shows no confirm box without warnings, and approves nothing unticked');
      await strona.check('tr[data-id="2"] .kolejka-wybor');
      await strona.check('tr[data-id="4"] .kolejka-wybor');
      await strona.click('#zbiorczo-akceptuj');
      await strona.waitForSelector('.zbiorczo-wynik');
      assert.match(await strona.textContent('.zbiorczo-wynik p'),
        /^Zaplanowano: \d+\. Zapisano testowo: \d+\. Do druku: \d+\.$/);
      // The bare profile has no footer or unsubscribe line, so the gateway stops both, with reasons.
      assert.deepEqual(await strona.$$eval('.zbiorczo-wynik li', (w) => w.map((r) => r.dataset.id)), ['2', '4']);
      assert.match(await strona.textContent('.zbiorczo-wynik li[data-id="2"]'), /^Beta: .*Stopka/);
      assert.deepEqual([status(2)[0], status(3)[0], status(4)[0]], ['do_akceptacji', 'do_akceptacji', 'do_akceptacji']);
      assert.equal(await strona.locator('section[data-widok="kolejka-lista"] img').count(), 0);
      ok('the list shows every waiting item and approves only the chosen ones, listing the gateway\'s reasons');

      // Many waiting items are drawn a page at a time; the choice holds across pages.
      for (let id = 10; id < 70; id++) {
        sql(baza, "INSERT INTO firmy(id, nazwa, domena, ocena, status) VALUES (?, ?, ?, 1, 'nowa')", [id, `Firma ${id}`, `firma${id}.pl`]);
        sql(baza, "INSERT INTO drafty(id, firma_id, do_email, temat, tresc, status, autor) VALUES (?, ?, ?, 'T', 'Dzień dobry', " +
          "'do_akceptacji', 'AI')", [id, id, `biuro@firma${id}.pl`]);
      }
      // The server is asked for one page at a time, so it checks the gateway only for that page.
      const listy = [];
      strona.on('response', async (r) => {
        if (r.url().includes('/api/kolejka/lista')) listy.push([new URL(r.url()).search, (await r.json()).length]);
      });
      await strona.reload();
      await strona.waitForSelector('table.kolejka');
      assert.equal(await strona.locator('table.kolejka tbody tr').count(), 50);
      assert.equal(await strona.textContent('.kolejka-strona'), 'Strona 1 z 2');
      const pierwszy = await strona.getAttribute('table.kolejka tbody tr:first-child', 'data-id');
      await strona.check('table.kolejka tbody tr:first-child .kolejka-wybor');
      await strona.click('.kolejka-dalej');
      await strona.waitForFunction(() => document.querySelector('.kolejka-strona').textContent === 'Strona 2 z 2');
      assert.equal(await strona.locator('table.kolejka tbody tr').count(), 13);
      // The next page starts at its top, not where the previous one was left.
      assert.ok(await strona.locator('section[data-widok="kolejka-lista"] h1').evaluate((e) => {
        const r = e.getBoundingClientRect();
        return r.top >= -1 && r.bottom <= window.innerHeight + 1;
      }), 'the heading of the next page is in view');
      assert.deepEqual(listy, [['?limit=50&offset=0', 50], ['?limit=50&offset=50', 13]]);
      await strona.click('.kolejka-wstecz');
      await strona.waitForFunction(() => document.querySelector('.kolejka-strona').textContent === 'Strona 1 z 2');
      assert.equal(await strona.isChecked('table.kolejka tbody tr:first-child .kolejka-wybor'), true);
      await strona.click('.kolejka-dalej');
      await strona.waitForFunction(() => document.querySelector('.kolejka-strona').textContent === 'Strona 2 z 2');
      const ostatni = await strona.getAttribute('table.kolejka tbody tr:last-child', 'data-id');
      await strona.check('table.kolejka tbody tr:last-child .kolejka-wybor');
      await strona.click('#zbiorczo-akceptuj');
      await strona.waitForFunction(() => document.querySelectorAll('.zbiorczo-wynik li').length === 2);
      assert.deepEqual((await strona.$$eval('.zbiorczo-wynik li', (w) => w.map((r) => r.dataset.id))).sort(),
        [pierwszy, ostatni].sort());
      ok('a long list is drawn 50 items a page and approves what was chosen on each page');

      await strona.goto(adres + '#profile');
      await strona.waitForSelector('#smtp-test');
      await strona.click('#smtp-test');
      await strona.waitForFunction(() => {
        const t = document.querySelector('.smtp-wynik').textContent;
        return t !== '' && t !== 'Sprawdzam połączenie…';
      });
      assert.equal(await strona.textContent('.smtp-wynik'), 'Uzupełnij: adres e-mail');
      ok('the mailbox test shows the server\'s text');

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
