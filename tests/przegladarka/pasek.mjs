// The enrichment status bar in headless Chromium against the built program: drawn from a state
// record with the worker's waiting text shown as text, translated with the panel language, and
// its order of further messages reaching the profile's counters, a refusal shown as the server
// worded it.
//
//   node pasek.mjs path/to/start
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { sql, z_panelem } from './pomoc.mjs';

const START = process.argv[2];
const ZLY_TEKST = '<img src=x onerror=window.__xss=1> czeka';

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

const REKORD = {
  razem: 12, wzbogacono: 7, z_emailem: 5, z_adresem: 2, z_trescia: 4, z_kontaktem: 6,
  wlaczone: true, pracuje: true, czeka: ZLY_TEKST, czeka_kod: 'pakiet', budzet_firm: 0, wiadomosci: null,
  przygotowanie: { ile: 30, zlecono: 20, przygotowano: 20, zostalo: 0, czeka_firm: 3 },
};

async function rysuj(strona, rekord) {
  await strona.evaluate((r) => {
    let m = document.getElementById('test-pasek');
    if (!m) {
      m = document.createElement('div');
      m.id = 'test-pasek';
      document.getElementById('widok').appendChild(m);
    }
    window.Valmo.pasek_wzbogacania(m, r);
  }, rekord);
}

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node pasek.mjs path/to/start');
  await z_panelem(START, 'pasek@example.pl', async ({ adres, baza, strona, bledy }) => {
    // A view without a status bar of its own: the dashboard draws one too.
    await strona.goto(adres + '#dziennik');
    await strona.waitForFunction(() => typeof window.Valmo.pasek_wzbogacania === 'function');
    await rysuj(strona, REKORD);
    assert.equal(await strona.textContent('#test-pasek [data-klucz="stan"]'), ZLY_TEKST);
    assert.equal(await strona.locator('#test-pasek img').count(), 0);
    assert.equal(await strona.textContent('#test-pasek [data-klucz="rada"]'),
      'Doładuj pakiet wiadomości, a kolejka ruszy dalej.');
    assert.equal(await strona.textContent('#test-pasek [data-klucz="wzbogacono"] dd'), '7');
    assert.equal(await strona.textContent('#test-pasek [data-klucz="przygotowanie"]'),
      'Przygotowano 20 z 20 zamówionych wiadomości, zostało 0.');
    assert.equal(await strona.textContent('#test-pasek [data-klucz="czeka_firm"]'),
      'Firm czekających na kolejne wiadomości: 3');
    assert.equal(await strona.inputValue('#pasek-ile'), '30');
    ok('the bar shows the waiting text as text, the hint for its kind and the batch');

    await rysuj(strona, { ...REKORD, czeka: '', pracuje: false, wlaczone: false, przygotowanie: { ile: 900 } });
    assert.equal(await strona.textContent('#test-pasek [data-klucz="stan"]'), 'Wzbogacanie w tle jest wyłączone.');
    assert.equal(await strona.locator('#test-pasek [data-klucz="przygotowanie"]').count(), 0);
    assert.equal(await strona.inputValue('#pasek-ile'), '500');
    await strona.evaluate(() => window.Valmo.ustaw_jezyk('de'));
    await rysuj(strona, REKORD);
    assert.equal(await strona.textContent('#test-pasek [data-klucz="wzbogacono"] dt'), 'Angereichert');
    await strona.evaluate(() => window.Valmo.ustaw_jezyk('pl'));
    ok('a switched-off worker, the bounds of the proposed number and the panel language');

    await rysuj(strona, REKORD);
    await strona.fill('#pasek-ile', '12');
    await strona.click('.pasek-zamowienie button');
    await strona.waitForFunction(() => document.querySelector('.pasek-zamowienie .komunikat').textContent !== '');
    assert.equal(await strona.textContent('.pasek-zamowienie .komunikat'), 'Zamówiono wiadomości: 12. Przygotuję je w tle.');
    assert.deepEqual(sql(baza, "SELECT zapytania FROM licznik WHERE miesiac='*' AND zrodlo='wiadomosci_zlecono'"), [[12]]);
    ok('the order reaches the profile\'s ordered-messages counter');

    await strona.route('**/api/przygotuj-kolejne', (r) => r.fulfill({
      status: 400, contentType: 'application/json', body: JSON.stringify({ blad: 'Liczba wiadomości musi być liczbą całkowitą' }),
    }));
    await strona.evaluate(() => { document.querySelector('.pasek-zamowienie .komunikat').textContent = ''; });
    await strona.click('.pasek-zamowienie button');
    await strona.waitForFunction(() => document.querySelector('.pasek-zamowienie .komunikat').textContent !== '');
    assert.equal(await strona.textContent('.pasek-zamowienie .komunikat'), 'Liczba wiadomości musi być liczbą całkowitą');
    ok('a refusal is shown as the server worded it');

    assert.deepEqual(bledy, [], 'no script errors or policy violations');
    console.log(`1..${n}`);
  });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
