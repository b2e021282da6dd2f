// Profiles and settings in headless Chromium against the built program: a second profile made
// from a template with a mail language and an example profile, a switch back to the first one,
// a changed setting and mailbox password, and after a reload the value kept and the password
// shown masked (and stored protected).
//
//   node profile.mjs path/to/start
//
// Set VALMO_ZRZUT=<file.png> to keep a screenshot of the view after the reload.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { api, z_panelem } from './pomoc.mjs';

const START = process.argv[2];
const HASLO_SKRZYNKI = 'Skrzynka-Zażółć-77';
const MASKA = '\u2022\u2022\u2022\u2022';

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node profile.mjs path/to/start');
  await z_panelem(START, 'profile@example.pl', async ({ adres, dane, strona, bledy }) => {
    await strona.goto(adres + '#profile');
    await strona.waitForSelector('#profil-wybor option[value="moj-profil"]', { state: 'attached' });
    await strona.waitForSelector('#u-limity-maili_dziennie');
    ok('the view shows the first profile and its settings');

    await strona.fill('#profil-nazwa', 'Drugi profil');
    await strona.selectOption('#profil-szablon', 'firma-b2b');
    await strona.selectOption('#profil-jezyk', 'pl');
    await strona.selectOption('#profil-przyklad', 'biuro-rachunkowe');
    await strona.click('#profil-utworz');
    await strona.waitForFunction(() => document.querySelector('#profil-wybor').value === 'drugi-profil');
    assert.equal(await strona.inputValue('#u-firma-jezyk_maili'), '"pl"');
    assert.ok(await strona.isChecked('#u-odbiorcy-branze input[value="Hydraulik"]'));
    ok('a second profile is made from the template and the example, and becomes active');

    // The chooser names profiles by their names (the id is the program's own), a name two share
    // gets a number, and a name ending in a stop ends no sentence twice; the outcome is a success.
    const opcje = () => strona.$$eval('#profil-wybor option', (o) => o.map((x) => x.textContent));
    assert.deepEqual((await opcje()).sort(), ['Drugi profil', 'Mój profil']);
    assert.equal(await strona.textContent('.profil-komunikat.sukces'), 'Utworzono profil „Drugi profil”.');
    for (const [nazwa, tekst, lista] of [
      ['Kowalski Sp. z o.o.', 'Utworzono profil „Kowalski Sp. z o.o.”.', ['Mój profil', 'Drugi profil', 'Kowalski Sp. z o.o.']],
      ['Drugi profil', 'Utworzono profil „Drugi profil”. Inny profil ma już taką nazwę.',
        ['Mój profil', 'Drugi profil (1)', 'Kowalski Sp. z o.o.', 'Drugi profil (2)']],
    ]) {
      await strona.fill('#profil-nazwa', nazwa);
      await strona.click('#profil-utworz');
      await strona.waitForFunction((t) => document.querySelector('.profil-komunikat.sukces')?.textContent === t, tekst);
      assert.deepEqual((await opcje()).slice().sort(), lista.slice().sort());
    }
    ok('the chooser shows names, numbered when shared, and a name ending in a stop reads right');

    // The profiles made last have no example, so their settings look like the first one's: wait
    // for the settings drawn after the switch, not for a look.
    await strona.$eval('#u-limity-maili_dziennie', (e) => { e.dataset.przedZmiana = '1'; });
    await strona.selectOption('#profil-wybor', 'moj-profil');
    await strona.waitForFunction(() => {
      const e = document.querySelector('#u-limity-maili_dziennie');
      return e && !e.dataset.przedZmiana;
    });
    await strona.waitForFunction(() => !document.querySelector('#u-odbiorcy-branze input[value="Hydraulik"]').checked);
    ok('switching brings the first profile\'s settings');

    await strona.fill('#u-limity-maili_dziennie', '12');
    await strona.click('button[data-zapisz="limity"]');
    await strona.waitForSelector('form[data-grupa="limity"] .wynik-zapisu:not([hidden])');
    await strona.fill('#u-nadawca-smtp_haslo', HASLO_SKRZYNKI);
    await strona.click('button[data-zapisz="nadawca"]');
    await strona.waitForFunction((m) => document.querySelector('#u-nadawca-smtp_haslo').value === m, MASKA);
    ok('a setting and the mailbox password are saved');

    await strona.reload();
    await strona.waitForSelector('#u-limity-maili_dziennie');
    assert.equal(await strona.inputValue('#profil-wybor'), 'moj-profil');
    assert.equal(await strona.inputValue('#u-limity-maili_dziennie'), '12');
    assert.equal(await strona.inputValue('#u-nadawca-smtp_haslo'), MASKA);
    assert.equal(await strona.getAttribute('#u-nadawca-smtp_haslo', 'type'), 'password');
    const html = await strona.content();
    assert.ok(!html.includes(HASLO_SKRZYNKI), 'the page never holds the password');
    ok('after a reload the value is kept and the password is masked');
    if (process.env.VALMO_ZRZUT) await strona.screenshot({ path: process.env.VALMO_ZRZUT, fullPage: true });

    const plik = fs.readFileSync(path.join(dane, 'profile', 'moj-profil', 'ustawienia.json'), 'utf8');
    assert.ok(!plik.includes(HASLO_SKRZYNKI) && plik.includes('"smtp_haslo": "aesgcm:'), 'stored protected');
    const drugi = JSON.parse(fs.readFileSync(path.join(dane, 'profile', 'drugi-profil', 'ustawienia.json'), 'utf8'));
    assert.notEqual(drugi.limity && drugi.limity.maili_dziennie, 12, 'the other profile is untouched');
    ok('the password is stored protected and the other profile is untouched');

    // Sending the masked form back keeps the stored password.
    await strona.click('button[data-zapisz="nadawca"]');
    await strona.waitForSelector('form[data-grupa="nadawca"] .wynik-zapisu:not([hidden])');
    const stan = await api(strona, '/api/ustawienia');
    assert.equal(stan.nadawca.smtp_haslo, MASKA);
    ok('the masked password sent back keeps the stored one');

    assert.deepEqual(bledy, [], 'no script errors or policy violations');
    console.log(`1..${n}`);
  });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
