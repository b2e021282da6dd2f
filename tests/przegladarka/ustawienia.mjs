// The settings view in headless Chromium against the built program: each field under its own
// label with the control its value needs, a save showing what the server stored, refusals in
// the panel language, secrets never shown back, no settings key or untranslated text in German,
// every control reached by the keyboard with a visible focus, and no serious or critical
// accessibility violation found by axe-core. The AI graphic control runs
// against answers the page is handed (a picture, then the quota refusal).
//
//   node ustawienia.mjs path/to/start
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { z_panelem } from './pomoc.mjs';

const START = process.argv[2];
const TU = path.dirname(fileURLToPath(import.meta.url));
const SLOWNIK = JSON.parse(fs.readFileSync(path.join(TU, '..', '..', 'pelta', 'panel', 'i18n', 'slownik.json'), 'utf8'));
const KLUCZ_PLACES = 'AIzaTajnyKlucz-9876';
const HASLO = 'Haslo-Skrzynki-55';
const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

const ustawienia = (strona) => strona.evaluate(async () => (await fetch('/api/ustawienia')).json());

async function czekaj_na_widok(strona) {
  await strona.waitForSelector('#u-limity-maili_dziennie');
}

// Saves one group and gives the text its form shows afterwards.
async function zapisz(strona, grupa) {
  await strona.click(`button[data-zapisz="${grupa}"]`);
  const wynik = strona.locator(`form[data-grupa="${grupa}"] .wynik-zapisu:not([hidden])`);
  await wynik.waitFor();
  return wynik.textContent();
}

// Every key of the settings document, at any depth (catalogue entries aside).
function klucze(u, zbior = new Set()) {
  for (const [k, v] of Object.entries(u)) {
    zbior.add(k);
    if (k !== 'katalog_branz' && v && typeof v === 'object' && !Array.isArray(v)) klucze(v, zbior);
  }
  return zbior;
}

// The panel's own texts of the settings: labels, legends, hints, options and buttons.
const teksty_widoku = (strona) => strona.$$eval(
  '.ustawienia :is(label, legend, .etykieta, .wskazowka, option, button, h2, p)',
  (w) => w.map((e) => (e.childElementCount ? [...e.childNodes].filter((c) => c.nodeType === 3).map((c) => c.textContent).join('') : e.textContent).trim()).filter((s) => s));

async function sprawdz_teksty(strona, jezyk) {
  const ustawione = klucze(await ustawienia(strona));
  for (const s of await teksty_widoku(strona)) {
    assert.ok(!ustawione.has(s), `a settings key shown as text: ${s}`);
    const wpis = SLOWNIK[s];
    if (jezyk !== 'pl') assert.ok(!wpis || wpis[jezyk] === s, `untranslated in ${jezyk}: ${s}`);
  }
}

async function sprawdz_axe(strona) {
  // Through the debugging channel, which the page's script policy does not cover.
  if (!(await strona.evaluate(() => !!window.axe))) await strona.evaluate(AXE);
  const wynik = await strona.evaluate(async () => window.axe.run(document.querySelector('section[data-widok="profile"]')));
  const zle = wynik.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  assert.deepEqual(zle.map((v) => `${v.id}: ${v.nodes.map((x) => x.target).join(' ')}`), []);
}

async function kontrolki(strona) {
  const RODZAJE = [
    // label, tag, type, [min, max], read-only
    ['Imię i nazwisko', 'INPUT', 'text'],
    ['Hasło skrzynki', 'INPUT', 'password'],
    ['Klucz Google Places', 'INPUT', 'password'],
    ['Maili dziennie', 'INPUT', 'number', ['0', '1000000']],
    ['Zapytań do wyszukiwarki dziennie', 'INPUT', 'number', ['0', '100000']],
    ['Najwięcej listów w kampanii', 'INPUT', 'number', ['0', '1000']],
    ['od godziny', 'INPUT', 'number', ['0', '24']],
    ['najwięcej', 'INPUT', 'number', ['0', '3600']],
    ['Język maili i listów', 'SELECT'],
    ['Odbiorcy wiadomości', 'SELECT'],
    ['Sposób wyszukiwania informacji', 'SELECT'],
    ['Ostatni udany test skrzynki', 'INPUT', 'text', null, true],
    ['Hydraulik', 'INPUT', 'checkbox'],
    ['Wysyłaj tylko w dni robocze', 'INPUT', 'checkbox'],
    ['Kolor panelu', 'INPUT', 'color'],
    ['Opis oferty', 'TEXTAREA'],
    ['Słowa kluczowe', 'TEXTAREA'],
  ];
  for (const [etykieta, tag, typ, zakres, tylko] of RODZAJE) {
    const c = await strona.getByLabel(etykieta, { exact: true }).evaluate((e) => ({
      tag: e.tagName, typ: e.type, min: e.getAttribute('min'), max: e.getAttribute('max'), tylko: e.readOnly,
    }));
    assert.equal(c.tag, tag, etykieta);
    if (typ) assert.equal(c.typ, typ, etykieta);
    if (zakres) assert.deepEqual([c.min, c.max], zakres, etykieta);
    assert.equal(!!c.tylko, !!tylko, etykieta);
  }
  assert.equal(await strona.inputValue('#u-nadawca-smtp_sprawdzono'), 'Jeszcze nie sprawdzono');
  assert.equal(await strona.getByRole('group', { name: 'Godziny wysyłki' }).locator('input[type="number"]').count(), 2);
  const opis = await strona.getByLabel('Najwięcej listów w kampanii', { exact: true }).evaluate(
    (e) => document.getElementById(e.getAttribute('aria-describedby')).textContent);
  assert.equal(opis, '0 wyłącza listy papierowe.');
  assert.deepEqual(await strona.$$eval('#u-research-tryb option', (o) => o.map((x) => JSON.parse(x.value))),
    ['auto', 'wyszukiwarka', 'strona']);
}

async function zapis_i_odczyt(strona) {
  await strona.getByLabel('Maili dziennie', { exact: true }).fill('12');
  await strona.getByLabel('od godziny', { exact: true }).fill('17');
  await strona.getByLabel('do godziny', { exact: true }).fill('8');
  await strona.getByLabel('Wysyłaj tylko w dni robocze', { exact: true }).uncheck();
  await strona.getByLabel('Stopka maili', { exact: true }).fill('Stopka w toku');
  assert.equal(await zapisz(strona, 'limity'), 'Zapisano ustawienia. Program zapisał inaczej: Godziny wysyłki.');
  assert.equal(await strona.inputValue('#u-stopka-tekst'), 'Stopka w toku', 'another group keeps its unsaved edit');
  assert.deepEqual([await strona.inputValue('#u-limity-godziny_wysylki'), await strona.inputValue('#u-limity-godziny_wysylki-2')],
    ['8', '17']);
  await strona.selectOption('#u-firma-jezyk_maili', JSON.stringify('pl'));
  await zapisz(strona, 'firma');
  const role = await strona.inputValue('#u-icp-role_kontaktu');
  assert.ok(role.split('\n').includes('właściciel') && !role.includes('Geschäftsführer'), role);
  ok('a save shows the stored values: the hours come back ordered and named, the roles follow the mail language');

  await strona.getByLabel('Fryzjer', { exact: true }).check();
  await strona.getByLabel('Hydraulik', { exact: true }).check();
  assert.equal(await zapisz(strona, 'odbiorcy'), 'Zapisano ustawienia.');
  await strona.getByLabel('Nazwa panelu', { exact: true }).fill('Panel Zażółć');
  await zapisz(strona, 'wyglad');

  await strona.reload();
  await czekaj_na_widok(strona);
  assert.equal(await strona.inputValue('#u-limity-maili_dziennie'), '12');
  assert.equal(await strona.isChecked('#u-limity-tylko_dni_robocze'), false);
  assert.equal(await strona.getByLabel('Hydraulik', { exact: true }).isChecked(), true);
  const u = await ustawienia(strona);
  assert.deepEqual(u.limity.godziny_wysylki, [8, 17]);
  assert.deepEqual(u.odbiorcy.branze, ['Fryzjer', 'Hydraulik']);
  assert.equal(u.wyglad.nazwa_panelu, 'Panel Zażółć');
  assert.equal(u.wyglad.kolor, '#FF6B2C', 'an untouched colour keeps its stored spelling');
  assert.equal(u.nadawca.smtp_port, 465);
  await strona.fill('#u-wyglad-kolor', '#123456');
  await zapisz(strona, 'wyglad');
  assert.equal((await ustawienia(strona)).wyglad.kolor, '#123456');
  ok('after a reload the numbers, the switch, the industries and the look are as saved');
}

async function sekrety(strona) {
  await strona.getByLabel('Klucz Google Places', { exact: true }).fill(KLUCZ_PLACES);
  await zapisz(strona, 'klucze');
  await strona.getByLabel('Hasło skrzynki', { exact: true }).fill(HASLO);
  await zapisz(strona, 'nadawca');
  for (const krok of ['after the save', 'after a reload']) {
    const wartosci = await strona.$$eval('input, textarea', (w) => w.map((e) => e.value).join('\n'));
    const strona_html = await strona.content();
    for (const tajne of [KLUCZ_PLACES, HASLO]) {
      assert.ok(!wartosci.includes(tajne) && !strona_html.includes(tajne), `${krok}: a secret is shown`);
    }
    assert.equal(await strona.inputValue('#u-klucze-google_places'), '\u2022\u2022\u2022\u20229876', krok);
    assert.equal(await strona.getAttribute('#u-klucze-google_places', 'type'), 'password', krok);
    assert.equal(await strona.locator('#u-klucze-google_places-p').textContent(),
      'Bez klucza wyszukiwanie pomija Google Places. Zapisane. Wpisz nowe, aby zmienić.');
    if (krok === 'after the save') {
      await strona.reload();
      await czekaj_na_widok(strona);
    }
  }
  ok('the key and the password are never shown back, only the masks');
}

async function odmowy_po_niemiecku(strona) {
  const pole = SLOWNIK['Maili dziennie'].de;
  await strona.selectOption('#jezyk', 'de');
  await strona.waitForFunction((p) => {
    const e = document.querySelector('label[for="u-limity-maili_dziennie"]');
    return e && e.textContent === p;
  }, pole);
  assert.equal(await strona.getByLabel(pole, { exact: true }).getAttribute('id'), 'u-limity-maili_dziennie');

  const szablon = SLOWNIK['„{pole}”: podaj liczbę całkowitą od {od} do {do}.'].de;
  const ODMOWY = [
    // field filled, value, the field named and focused, its label, bounds
    ['#u-limity-maili_dziennie', '2000000', 'u-limity-maili_dziennie', 'Maili dziennie', 0, 1000000],
    ['#u-limity-godziny_wysylki-2', '', 'u-limity-godziny_wysylki', 'Godziny wysyłki', 0, 24],
    ['#u-limity-odstep_sekund', '7.5', 'u-limity-odstep_sekund', 'Odstęp między mailami w sekundach', 0, 3600],
  ];
  for (const [wejscie, wartosc, id, etykieta, od, dou] of ODMOWY) {
    const bylo = await strona.inputValue(wejscie);
    await strona.fill(wejscie, wartosc);
    assert.equal(await zapisz(strona, 'limity'), szablon.replace('{pole}', SLOWNIK[etykieta].de)
      .replace('{od}', String(od)).replace('{do}', String(dou)), wejscie);
    assert.equal(await strona.evaluate(() => document.activeElement.id), id);
    assert.equal(await strona.getAttribute('#' + id, 'aria-invalid'), 'true');
    await strona.fill(wejscie, bylo);
  }
  const limity = (await ustawienia(strona)).limity;
  assert.deepEqual([limity.maili_dziennie, limity.godziny_wysylki, limity.odstep_sekund], [12, [8, 17], [45, 120]],
    'nothing was sent');
  ok('a number out of bounds, an empty hour and a fraction are refused in German, at the field, and not sent');

  await strona.fill('#u-firma-oferta', '');
  await strona.click('#branze-dobierz');
  // The in-progress line wears the message style too: wait for the refusal's own.
  await strona.waitForFunction(() => document.querySelector('.dobor-wynik').classList.contains('blad'));
  assert.equal(await strona.locator('.dobor-wynik').textContent(), SLOWNIK['Najpierw opisz swoją ofertę w kroku Firma'].de);
  ok('the server\'s refusal of the industry choice is shown in German');

  await sprawdz_teksty(strona, 'de');
  ok('in German no settings key and no untranslated text is shown');
}

// Tab from the first settings field through the whole view: every control is reached and shows
// an outline while it has the focus.
async function klawiatura(strona) {
  const wszystkie = await strona.$$eval('.ustawienia :is(input, select, textarea, button, a[href])',
    (w) => w.filter((e) => !e.disabled && e.offsetParent !== null).length);
  await strona.focus('#u-profil-nazwa');
  const widziane = new Set();
  for (let i = 0; i < wszystkie + 5; i++) {
    const f = await strona.evaluate(() => {
      const e = document.activeElement;
      if (!e.closest('.ustawienia')) return null;
      e.dataset.tabTest = e.dataset.tabTest || String(Math.random());
      const s = getComputedStyle(e);
      return { id: e.dataset.tabTest, opis: e.id || e.textContent, obwodka: s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0 };
    });
    if (!f) break;
    assert.ok(f.obwodka, `no visible focus on ${f.opis}`);
    widziane.add(f.id);
    await strona.keyboard.press('Tab');
  }
  assert.equal(widziane.size, wszystkie, 'every control of the settings is reached with Tab');
  ok(`all ${wszystkie} controls are reached by the keyboard with a visible focus`);
}

async function grafika(strona) {
  const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
  await strona.route('**/grafiki/**', (r) => r.fulfill({ status: 200, contentType: 'image/png', body: PNG }));
  const ciala = [];
  let pusc;
  const wstrzymana = new Promise((r) => { pusc = r; });
  await strona.route('**/api/grafika', async (r) => {
    ciala.push(r.request().postDataJSON());
    if (ciala.length === 1) {
      await wstrzymana;
      await r.fulfill({ status: 200, json: { plik: '/grafiki/logo-20261226120000.png' } });
    } else {
      // The route's answer to every AI refusal: its one fixed text, and the code that names the cause.
      await r.fulfill({ status: 402, json: {
        blad: SLOWNIK['W tym miesiącu pakiet wiadomości jest wykorzystany. Doładuj go w Ustawieniach albo poczekaj na odnowienie.'].de,
        kod: 'pakiet_wiadomosci' } });
    }
  });

  await strona.click('#grafika-utworz');
  await strona.locator('.grafika-postep progress').waitFor();
  await strona.waitForFunction(() => /\d+ s$/.test(document.querySelector('.grafika-postep').textContent));
  assert.equal(await strona.isDisabled('#grafika-utworz'), true);
  pusc();
  await strona.locator('.grafika-wynik img').waitFor();
  assert.equal(await strona.getAttribute('.grafika-wynik img', 'src'), '/grafiki/logo-20261226120000.png');
  assert.equal(await strona.inputValue('#u-wyglad-logo'), '/grafiki/logo-20261226120000.png');
  assert.equal(await strona.getAttribute('#u-wyglad-logo ~ .logo-podglad', 'src'), '/grafiki/logo-20261226120000.png');
  assert.equal(await strona.isHidden('.grafika-postep'), true);
  ok('a logo is asked for with progress shown, then previewed and put into the look form');

  await strona.selectOption('#grafika-rodzaj', 'ilustracja');
  await strona.fill('#grafika-opis', 'a quiet harbour');
  await strona.click('#grafika-utworz');
  await strona.locator('.grafika-blad:not([hidden])').waitFor();
  assert.equal(await strona.locator('.grafika-blad').textContent(),
    SLOWNIK['Pakiet wiadomości AI jest wyczerpany. Doładuj go w Ustawieniach.'].de);
  assert.equal(await strona.isHidden('.grafika-postep'), true);
  assert.deepEqual(ciala, [{ rodzaj: 'logo' }, { rodzaj: 'ilustracja', opis: 'a quiet harbour' }]);
  ok('an illustration sends its scene, and the refusal is worded by its code');
  await strona.unroute('**/api/grafika');
}

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node ustawienia.mjs path/to/start');
  await z_panelem(START, 'ustawienia@example.pl', async ({ adres, strona, bledy }) => {
    await strona.setViewportSize({ width: 1280, height: 800 });
    await strona.goto(adres + '#profile');
    await czekaj_na_widok(strona);
    await kontrolki(strona);
    await sprawdz_teksty(strona, 'pl');
    ok('each field has its label, hint and control kind, and no settings key is shown');
    await zapis_i_odczyt(strona);
    await sekrety(strona);
    await klawiatura(strona);
    await sprawdz_axe(strona);
    ok('axe-core finds no serious or critical violation in Polish');
    await odmowy_po_niemiecku(strona);
    await sprawdz_axe(strona);
    ok('axe-core finds no serious or critical violation in German');
    await grafika(strona);
    assert.deepEqual(bledy, [], 'no script errors or policy violations');
    console.log(`1..${n}`);
  });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
