// The search and import views in headless Chromium against the built program, with a local
// fake of the map service: an import and a list of company names started from pasted text, a
// search started from the form, a second search refused while the first runs, every answer
// shown as text. The backend address points at the same fake, so nothing leaves this computer.
//
//   node zadania.mjs path/to/start
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { api, czekaj, uruchom_zadanie } from './pomoc.mjs';
import { z_uslugami } from './uslugi.mjs';

const START = process.argv[2];

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node zadania.mjs path/to/start');
  await z_uslugami(START, 'zadania@example.pl', async ({ adres, strona, bledy, uslugi: mapy }) => {
    const wynik = (widok) => strona.textContent(`section[data-widok="${widok}"] [data-wynik]`);
    const bez_znacznikow = (widok) => strona.evaluate(
      (w) => {
        const e = document.querySelector(`section[data-widok="${w}"] [data-wynik]`);
        return e.querySelector('img') === null && [...e.children].every((c) => c.matches('a.do-postepu, span.szczegol'));
      }, widok);

    await strona.goto(adres + '#import');
    await strona.waitForSelector('#import-tekst');
    await strona.fill('#import-tekst', '<img src=x onerror=alert(1)>; Poznań\nBeta; Gdańsk');
    await uruchom_zadanie(strona, 'import');
    assert.ok(await bez_znacznikow('import'));
    // Both rows are new, so the analysis of the new companies closes the task.
    await czekaj(async () => (await api(strona, '/api/dziennik')).some(
      (w) => w.typ === 'import' && w.opis === 'gotowe: Analiza 2/2: Beta'), 'the import ends');
    ok('an import starts from the pasted list and stores both rows');

    await strona.goto(adres + '#lista');
    await strona.waitForSelector('#lista-tekst');
    await strona.fill('#lista-tekst', '<b>Gamma</b>\nDelta');
    await uruchom_zadanie(strona, 'lista');
    assert.ok(await bez_znacznikow('lista'));
    await czekaj(async () => (await api(strona, '/api/dziennik')).some(
      (w) => w.typ === 'lista' && /^(gotowe|błąd): /.test(w.opis)), 'the list of named companies ends');
    ok('a list of company names starts its task from the pasted text');

    await strona.goto(adres + '#szukanie');
    await strona.waitForSelector('#szukaj-zrodlo');
    assert.equal(await strona.isChecked('#szukaj-ceidg'), true);
    await strona.selectOption('#szukaj-zrodlo', 'osm');
    await strona.fill('#szukaj-zapytanie', 'piekarnia');
    await strona.fill('#szukaj-region', 'Poznań');
    await strona.fill('#szukaj-maks', '25');
    await uruchom_zadanie(strona, 'szukanie');
    await czekaj(() => mapy.zapytan() > 0, 'the search asks the map service');
    ok('a search starts from the form');

    await strona.click('section[data-widok="szukanie"] button[type="submit"]');
    await strona.waitForFunction(() => document.querySelector('section[data-widok="szukanie"] [data-wynik]')
      .textContent.startsWith('Program jeszcze pracuje'));
    assert.equal(await wynik('szukanie'), 'Program jeszcze pracuje nad poprzednim zadaniem. Poczekaj, aż się skończy.');
    assert.ok(await bez_znacznikow('szukanie'));
    ok('a second search is refused with the server\'s text while the first runs');

    // While the search runs, its progress stands at the top of the dashboard, in view at 1280x800.
    await strona.setViewportSize({ width: 1280, height: 800 });
    await strona.goto(adres + '#pulpit');
    await strona.waitForSelector('section[data-widok="pulpit"] table.zadania tr[data-stan="trwa"]');
    assert.ok(await strona.locator('section[data-widok="pulpit"] table.zadania tr[data-stan="trwa"]').evaluate((e) => {
      const r = e.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= window.innerHeight;
    }), 'the running task is in view');
    assert.ok(await strona.$eval('.pulpit-naglowek', (n) => n.nextElementSibling.querySelector('table.zadania') !== null));
    ok('while the search runs, the dashboard shows its progress at the top');

    mapy.pusc();
    await czekaj(async () => (await api(strona, '/api/dziennik')).some(
      (w) => w.typ === 'szukaj' && w.opis.startsWith('gotowe: Znaleziono 0, nowych 0')), 'the search ends');
    await strona.goto(adres + '#szukanie');
    await strona.waitForSelector('#szukaj-ceidg');
    await strona.uncheck('#szukaj-ceidg');
    await czekaj(async () => (await api(strona, '/api/ustawienia')).zrodla?.ceidg === false, 'the register switch is saved');
    ok('the search ends and the register switch is saved in the profile');

    assert.deepEqual(bledy, [], 'no script errors, dialogs or policy violations');
    console.log(`1..${n}`);
  });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
