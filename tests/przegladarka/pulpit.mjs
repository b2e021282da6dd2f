// The dashboard in headless Chromium against the built program: it is the view the panel opens
// on, it shows the counters, the set-up steps with their links, the journal's last tasks and the
// threshold example, every server text as text, and while a task runs it asks again until the
// task has ended. The map services and the backend point at a local fake.
//
//   node pulpit.mjs path/to/start
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { czekaj, sql } from './pomoc.mjs';
import { z_uslugami } from './uslugi.mjs';

const START = process.argv[2];

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node pulpit.mjs path/to/start');
  await z_uslugami(START, 'pulpit@example.pl', ({ adres, baza, strona, bledy, uslugi }) =>
    test(adres, baza, strona, bledy, uslugi));
}

async function test(adres, baza, strona, bledy, uslugi) {
  const sekcja = 'section[data-widok="pulpit"]';
  const licznik = (klucz) => strona.textContent(`${sekcja} [data-klucz="${klucz}"] dd`);

  await strona.goto(adres);
  await strona.waitForSelector(`${sekcja} [data-klucz="firmy"]`);
  assert.equal(await strona.getAttribute('#menu a:first-child', 'data-widok'), 'pulpit');
  assert.equal(await licznik('firmy'), '0');
  assert.equal(await strona.textContent(`${sekcja} [data-krok="szukanie"] .znak`), 'do zrobienia');
  // A fresh installation works in test mode: the mailbox step says so, not "gotowe".
  assert.equal(await strona.textContent(`${sekcja} [data-krok="poczta"] .znak`), 'tryb testowy');
  assert.equal(await strona.textContent(`${sekcja} [data-krok="poczta"] .wskazowka`), ' skrzynka jeszcze niesprawdzona');
  ok('the panel opens on the dashboard of an empty profile');

  // Out of test mode the running sender keeps to the plan date; in test mode it would take the
  // planned item below at once and change the counters mid-test.
  await strona.evaluate(() => window.Valmo.api('POST', '/api/ustawienia', { profil: { nazwa: '<b>Nowak</b>' }, tryb_testowy: false }));

  sql(baza, "INSERT INTO firmy(id, nazwa, status, ocena) VALUES (1, 'Alfa', 'nowa', 80), (2, 'Beta', 'nowa', 30)");
  sql(baza, "INSERT INTO kontakty(firma_id, email) VALUES (1, 'biuro@alfa.pl'), (2, 'biuro@beta.pl')");
  sql(baza, "INSERT INTO drafty(firma_id, status, plan) VALUES (1, 'do_akceptacji', NULL), (2, 'zaplanowany', '2030-01-02T09:00:00'), (2, 'do_druku', NULL)");
  sql(baza, "INSERT INTO dziennik(czas, typ, opis) VALUES ('2030-01-01T08:05:09', 'szukaj', 'błąd: ValueError: <img src=x onerror=alert(1)>')");
  await strona.reload();
  await strona.waitForFunction(() => document.querySelector('section[data-widok="pulpit"] [data-klucz="firmy"] dd')?.textContent === '2');
  assert.equal(await licznik('do_akceptacji'), '1');
  assert.equal(await licznik('zaplanowane'), '1');
  assert.equal(await strona.locator(`${sekcja} [data-klucz="tryb_testowy"]`).count(), 0);
  assert.equal(await licznik('listy_do_druku'), '1');
  assert.equal(await strona.textContent(`${sekcja} [data-klucz="nastepny"]`), 'Następna wysyłka: 2030-01-02 09:00:00');
  assert.ok((await strona.textContent(`${sekcja} [data-klucz="profil"]`)).startsWith('Profil: <b>Nowak</b>'));
  ok('the counters come from the data base and the profile name is shown as text');

  assert.equal(await strona.getAttribute(`${sekcja} [data-krok="firma"] a`, 'href'), '#profile');
  assert.equal(await strona.getAttribute(`${sekcja} [data-krok="kolejka"] a`, 'href'), '#kolejka');
  assert.equal(await strona.getAttribute(`${sekcja} [data-klucz="firmy"] dt a`, 'href'), '#firmy');
  assert.equal(await strona.getAttribute(`${sekcja} [data-klucz="listy_do_druku"] dt a`, 'href'), '#kolejka-statusy');
  assert.equal(await strona.textContent(`${sekcja} [data-krok="szukanie"] .znak`), 'gotowe');
  ok('the set-up steps show what is done and link to their views');

  const wiersz = `${sekcja} table.zadania tr[data-stan="błąd"]`;
  // A failure shows its own sentence, without the kind name.
  assert.equal(await strona.textContent(`${wiersz} .opis`), '2030-01-01 08:05 · <img src=x onerror=alert(1)>');
  assert.equal(await strona.textContent(`${wiersz} .typ`), 'Szukanie firm');
  assert.equal(await strona.getAttribute(`${wiersz} progress`, 'value'), '1');
  assert.equal(await strona.locator(`${sekcja} img, ${sekcja} b`).count(), 0);
  await strona.waitForFunction(() => document.querySelector('[data-wynik="prog"]').textContent.startsWith('Ocena od 50'));
  assert.equal(await strona.textContent('[data-wynik="prog"]'), 'Ocena od 50: 1 z 2 firm z kontaktem');
  ok('the journal\'s last task is listed finished, as text, and the threshold example counts');

  const start = await strona.evaluate(() => window.Valmo.api('POST', '/api/szukaj',
    { zrodlo: 'osm', zapytanie: 'piekarnia', region: 'Poznań', maks: 5, analizuj: false }));
  assert.match(String(start.zadanie), /^[0-9a-f]{8}$/);
  await czekaj(() => uslugi.zapytan() > 0, 'the search asks the map service');
  await strona.goto(adres + '#szukanie');
  await strona.goto(adres + '#pulpit');
  await strona.waitForSelector(`${sekcja} table.zadania tr[data-stan="trwa"]`);
  assert.equal(await strona.textContent(`${sekcja} [data-klucz="szukanie_trwa"]`), 'Szukanie firm trwa. Postęp widać w tabeli zadań.');
  ok('a running task is listed, and the current search says it runs');

  // While the search runs the view asks every few seconds; the status bar's order form keeps
  // what the user types, and the bar catches up once the field is left.
  let polls = 0;
  strona.on('request', (r) => { if (r.url().endsWith('/api/stan')) polls += 1; });
  const razem = `${sekcja} .pasek-wzbogacania [data-klucz="razem"] dd`;
  assert.equal(await strona.textContent(razem), '2');
  await strona.fill('#pasek-ile', '7');
  sql(baza, "INSERT INTO firmy(id, nazwa, status) VALUES (3, 'Gamma', 'nowa')");
  const przed = polls;
  await czekaj(() => polls >= przed + 2, 'two more polls');
  assert.equal(await strona.inputValue('#pasek-ile'), '7');
  assert.equal(await strona.textContent(razem), '2');
  await strona.click(`${sekcja} h2`);
  await strona.waitForFunction((s) => document.querySelector(s)?.textContent === '3', razem);
  ok('the status bar keeps the typed order while focused and is drawn again after');

  // A company the search brought in with a contact: the threshold example counts it without a
  // reload, and the current-search box does not claim there was no search.
  sql(baza, "INSERT INTO kontakty(firma_id, email) VALUES (3, 'biuro@gamma.pl')");
  uslugi.pusc();
  await strona.waitForSelector(`${sekcja} table.zadania tr[data-stan="gotowe"]`, { timeout: 30000 });
  assert.equal(await strona.locator(`${sekcja} table.zadania tr[data-stan="trwa"]`).count(), 0);
  ok('the finished task shows without a reload');

  await strona.waitForFunction(() => document.querySelector('[data-wynik="prog"]').textContent === 'Ocena od 50: 1 z 3 firm z kontaktem',
    null, { timeout: 10000 });
  assert.equal(await strona.textContent(`${sekcja} [data-wynik="szukanie"]`),
    'Kampania jeszcze nie szukała firm. Firmy z innych szukań liczą „Liczniki” i „Wzbogacanie danych” powyżej.');
  ok('after a plain search the threshold example counts again and the search box says why it is empty');

  await strona.selectOption('#jezyk', 'en');
  await strona.waitForFunction(() => document.querySelector('section[data-widok="pulpit"] h2')?.textContent === 'Dashboard');
  assert.equal(await strona.textContent(`${sekcja} [data-klucz="firmy"] dt`), 'All companies');
  ok('the dashboard follows the panel language');

  assert.deepEqual(bledy, [], 'no script errors or policy violations');
  console.log(`1..${n}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
