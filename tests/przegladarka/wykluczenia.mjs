// The exclusion list view in headless Chromium against the built program: a pasted list with a
// reason adds its entries and excludes a stored company, one value is stored trimmed and in lower
// case, texts from the server stay text, and an entry is removed by its value.
//
//   node wykluczenia.mjs path/to/start
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { sql, z_panelem } from './pomoc.mjs';

const START = process.argv[2];

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node wykluczenia.mjs path/to/start');
  await z_panelem(START, 'wykluczenia@example.pl', async ({ adres, baza, strona, bledy }) => {
    await strona.goto(adres + '#wykluczenia');
    await strona.waitForSelector('.wykl-lista .pusty');
    ok('the view shows an empty list');

    await strona.click('#wykl-dodaj');
    assert.equal(await strona.textContent('.wykl-komunikat'), 'Wklej listę albo wpisz jedną wartość (domenę albo adres e-mail).');
    assert.equal(await strona.locator('.wykl-lista .pusty').count(), 1);
    ok('"Dodaj" with empty fields asks for a value');

    sql(baza, "INSERT INTO firmy(id, nazwa, domena, status) VALUES (1, 'Kamień', 'kamien.pl', 'nowa')");
    sql(baza, "INSERT INTO drafty(firma_id, status) VALUES (1, 'do_akceptacji')");
    await strona.fill('#wykl-tekst', 'Kamień;kamien.pl;biuro@kamien.pl\n');
    await strona.selectOption('#wykl-powod', 'klient');
    await strona.click('#wykl-dodaj');
    await strona.waitForFunction(() => document.querySelector('.wykl-komunikat').textContent.startsWith('Dodano'));
    assert.equal(await strona.textContent('.wykl-komunikat'), 'Dodano wpisów: 3. Nowo wykluczone firmy: 1.');
    assert.equal(await strona.textContent('tr[data-wartosc="kamien.pl"] .powod'), 'Twój klient');
    assert.deepEqual(sql(baza, 'SELECT f.status, d.status FROM firmy f JOIN drafty d ON d.firma_id = f.id'),
      [['wykluczona', 'odrzucony']]);
    ok('a pasted list adds its entries and excludes the stored company');

    await strona.fill('#wykl-wartosc', '  <img src=x onerror=alert(1)>.DE ');
    await strona.selectOption('#wykl-powod', 'ręcznie');
    await strona.click('#wykl-dodaj');
    await strona.waitForSelector('tr[data-wartosc="<img src=x onerror=alert(1)>.de"]');
    assert.equal(await strona.textContent('.wykl-komunikat'), 'Nowo wykluczone firmy: 0.');
    assert.equal(await strona.locator('.wykl-lista img').count(), 0);
    assert.equal(await strona.textContent('tr[data-wartosc="<img src=x onerror=alert(1)>.de"] .powod'), 'Dodane ręcznie');
    ok('one value is stored trimmed and in lower case, and shown as text');

    await strona.click('tr[data-wartosc="kamien.pl"] .wykl-usun');
    await strona.waitForSelector('tr[data-wartosc="kamien.pl"]', { state: 'detached' });
    assert.equal(await strona.textContent('.wykl-komunikat'), 'Usunięto: kamien.pl');
    assert.deepEqual(sql(baza, 'SELECT status FROM firmy'), [['wykluczona']]);
    ok('an entry is removed by its value and the company stays excluded');

    assert.deepEqual(bledy, [], 'no script errors or policy violations');
    console.log(`1..${n}`);
  });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
