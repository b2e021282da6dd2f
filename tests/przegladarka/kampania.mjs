// The campaign view in headless Chromium against the built program, with a local fake of the
// map services and the backend: the industries come from the profile's catalogue, the form is
// saved to the settings the campaign reads, the campaign starts, a second start is refused
// while it runs, and the task's summary is shown as text once it ends.
//
//   node kampania.mjs path/to/start
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { api, czekaj, uruchom_zadanie } from './pomoc.mjs';
import { z_uslugami } from './uslugi.mjs';

const START = process.argv[2];

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node kampania.mjs path/to/start');
  await z_uslugami(START, 'kampania@example.pl', async ({ adres, strona, bledy, uslugi }) => {
    const wynik = () => strona.textContent('section[data-widok="kampania"] [data-wynik]');

    await strona.goto(adres + '#kampania');
    await strona.waitForSelector('label.branza');
    const branze = await strona.$$eval('label.branza', (l) => l.map((x) => x.textContent.trim()));
    assert.ok(branze.includes('Hydraulik'), branze.join(', '));
    await strona.check('label.branza:has-text("Hydraulik") input');
    await strona.fill('#kampania-wlasne', '<b>Kowal</b>');
    await strona.fill('#kampania-region', 'Poznań');
    await strona.fill('#kampania-ile', '3');
    await strona.fill('#kampania-lat', '52.4');
    await strona.fill('#kampania-lon', '16.93');
    await strona.fill('#kampania-km', '7');
    await uruchom_zadanie(strona, 'kampania');
    const o = (await api(strona, '/api/ustawienia')).odbiorcy;
    assert.deepEqual(o.branze, ['Hydraulik']);
    assert.equal(o.wlasne, '<b>Kowal</b>');
    assert.equal(o.region, 'Poznań');
    assert.equal(o.ile_wiadomosci, 3);
    assert.deepEqual(o.obszar, { lat: 52.4, lon: 16.93, km: 7 });
    await czekaj(() => uslugi.zapytan() > 0, 'the campaign asks the map');
    ok('the form is saved to the settings and the campaign starts');

    await strona.reload();
    await strona.waitForSelector('label.branza');
    assert.equal(await strona.inputValue('#kampania-region'), 'Poznań');
    assert.equal(await strona.inputValue('#kampania-km'), '7');
    assert.equal(await strona.isChecked('label.branza:has-text("Hydraulik") input'), true);
    ok('the view shows the stored industries, region and circle again');

    await strona.click('section[data-widok="kampania"] button[type="submit"]');
    await strona.waitForFunction(() => document.querySelector('section[data-widok="kampania"] [data-wynik]')
      .textContent.startsWith('Program jeszcze pracuje'));
    assert.equal(await wynik(), 'Program jeszcze pracuje nad poprzednim zadaniem. Poczekaj, aż się skończy.');
    ok('a second start is refused with the server\'s text while the campaign runs');

    uslugi.pusc();
    await czekaj(async () => (await api(strona, '/api/dziennik')).some(
      (w) => w.typ === 'kampania' && w.opis.startsWith('gotowe: Gotowe: 0 maili do zatwierdzenia')),
    'the campaign ends');
    ok('the campaign ends with its summary in the journal');

    const stan = await strona.evaluate(async () => (await fetch('/api/stan')).status);
    if (stan === 200) {
      await strona.waitForFunction(() => document.querySelector('section[data-widok="kampania"] [data-opis]')
        .textContent.startsWith('Gotowe: 0 maili do zatwierdzenia'));
      assert.equal(await strona.$$eval('section[data-widok="kampania"] [data-opis] *', (e) => e.length), 0);
      ok('the view follows the task to its summary, as text');
    }

    // The view against a scripted state document: a running campaign, then its end.
    const wyslane = [];
    let odczytow = 0;
    const trwa = { id: 'abcd1234', typ: 'kampania', stan: 'trwa', etap: 'tresci', postep: 2, z: 4,
                   opis: 'Research i mail 2/4: <b>Firma</b>',
                   ostrzezenia: [{ kod: 'osm', tekst: '<i>Mapa</i> nie odpowiada', ponow: 'osm' }] };
    const koniec = { ...trwa, stan: 'gotowe', opis: 'Gotowe: 1 mail do zatwierdzenia.', limit: 'ai' };
    await strona.route('**/api/kampania', (r) => {
      wyslane.push(r.request().postData());
      r.fulfill({ status: 200, contentType: 'application/json', body: '{"zadanie": "abcd1234"}' });
    });
    await strona.route('**/api/stan', (r) => {
      odczytow += 1;
      r.fulfill({ status: 200, contentType: 'application/json',
                  body: JSON.stringify({ zadania: [odczytow === 1 ? trwa : koniec] }) });
    });
    const sekcja = 'section[data-widok="kampania"]';
    await strona.click(`${sekcja} button[type="submit"]`);
    await strona.waitForFunction((s) => document.querySelector(s + ' [data-opis]').textContent
      .startsWith('Research i mail'), sekcja);
    assert.equal(await strona.textContent(`${sekcja} [data-postep]`), 'Research i wiadomości · 2 z 4');
    assert.equal(await strona.textContent(`${sekcja} [data-ostrzezenia] li`), '<i>Mapa</i> nie odpowiada');
    assert.equal(await strona.$$eval(`${sekcja} [data-ostrzezenia] li button`, (b) => b.length), 0);
    ok('a running campaign shows its phase, step and warnings as text, with no repeat offer yet');

    await strona.waitForFunction((s) => document.querySelector(s + ' [data-opis]').textContent
      === 'Gotowe: 1 mail do zatwierdzenia.', sekcja);
    assert.equal(await strona.textContent(`${sekcja} [data-postep]`), '');
    assert.equal(await strona.isVisible(`${sekcja} [data-limit]`), true);
    assert.equal(await strona.$$eval(`${sekcja} [data-opis] *, ${sekcja} [data-ostrzezenia] li i`, (e) => e.length), 0);
    await strona.click(`${sekcja} [data-ostrzezenia] li button`);
    await czekaj(() => wyslane.length === 2, 'the repeat is posted');
    assert.deepEqual(wyslane.map((w) => JSON.parse(w)), [{}, { ponow: 'osm' }]);
    ok('the finished campaign shows its summary, the quota stop and the map repeat, which posts {"ponow": "osm"}');
    await strona.unroute('**/api/kampania');
    await strona.unroute('**/api/stan');

    assert.deepEqual(bledy, [], 'no script errors, dialogs or policy violations');
    console.log(`1..${n}`);
  });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
