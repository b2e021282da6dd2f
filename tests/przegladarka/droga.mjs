// The main road of the panel in headless Chromium against the test build of the program, every
// outside service a local fake: the account set up on its page, a profile from a template, the
// mailbox in the settings and its test against a real mail server on loopback with a throwaway
// CA, a search in a circle drawn on the map with the business register, its progress to the
// end, the company list and a card, messages for the chosen companies, the approval card with a gateway warning confirmed,
// approval and sending (the mail arrives once), a letter exported as PDF, the exclusion list,
// the journal and logout. Each step drives the views with clicks and fields; the API is read
// only to wait for results.
//
//   node droga.mjs path/to/valmo_testowy
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { api, czekaj, nowa_strona, sql, uruchom_chromium, uruchom_zadanie, uslugi_pod, z_programem } from './pomoc.mjs';

const PROGRAM = process.argv[2];
const KORZEN = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const EMAIL = 'wlasciciel@example.pl';
const HASLO = 'Haslo-drogi-123';
const SMTP_LOGIN = 'nadawca';
const SMTP_HASLO = 'haslo-skrzynki-7';
const POZNAN = { lat: 52.4064, lon: 16.9252 };

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

// A throwaway CA and a certificate for 127.0.0.1 signed by it.
function certyfikaty(folder) {
  const o = (a) => execFileSync('openssl', a, { stdio: 'ignore' });
  const f = (x) => path.join(folder, x);
  o(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
    '-subj', '/CN=ca', '-keyout', f('ca.key'), '-out', f('ca.pem'),
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  fs.writeFileSync(f('serwer.ext'), 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' +
    'extendedKeyUsage=serverAuth\n');
  o(['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-subj', '/CN=serwer',
    '-keyout', f('serwer.key'), '-out', f('serwer.csr')]);
  o(['x509', '-req', '-days', '2', '-in', f('serwer.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'),
    '-CAcreateserial', '-out', f('serwer.pem'), '-extfile', f('serwer.ext')]);
  return { ca: f('ca.pem'), cert: f('serwer.pem'), klucz: f('serwer.key') };
}

// The mail server of tests/serwer_smtp.py; resolves with its ports once it listens.
function serwer_smtp(folder, c) {
  const proces = spawn('/usr/bin/python3', [path.join(KORZEN, 'tests', 'serwer_smtp.py'), 'serwer', folder,
    c.cert, c.klucz, SMTP_LOGIN, SMTP_HASLO], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((ok, zle) => {
    proces.once('exit', (k) => zle(new Error(`the mail server ended with ${k}`)));
    readline.createInterface({ input: proces.stdout }).once('line', (l) => ok({ proces, ...JSON.parse(l) }));
  });
}

// The map services, the company sites and the backend on one loopback server. The geocoder
// finds Poznań, and Poznań is the town around any point; the map search gives a joinery with a
// site and a bakery with only a postal address, both inside the circle; a company site is the
// joinery's page; the backend's register knows no circle search and gives two Poznań companies
// for the town, one placed in the circle, one with only an address; the backend's model writes
// the mail and the letter.
const REJESTR = [['r7', 'Tartak Sosnowy', { lat: POZNAN.lat + 0.005, lon: POZNAN.lon + 0.02 }],
  ['r9', 'Meble Kowalski', {}]];
function fake_uslugi() {
  const licznik = { mapa: 0, strona: 0, model: 0, rejestr: 0, zapytania: [] };
  const serwer = http.createServer(async (req, res) => {
    let cialo = '';
    for await (const k of req) cialo += k;
    const json = (o, s = 200) => { res.writeHead(s, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(o)); };
    const host = (req.headers.host || '').split(':')[0];
    if (host === 'stolarnia-debowa.pl') {
      licznik.strona += 1;
      if (req.url !== '/') { res.writeHead(404); res.end(); return; }
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<html><head><title>Stolarnia Dębowa</title></head><body><h1>Meble na wymiar</h1>' +
        '<p>Kontakt: biuro@stolarnia-debowa.pl, tel. 61 123 45 67</p></body></html>');
      return;
    }
    if (req.url.startsWith('/search')) {
      json([{ lat: String(POZNAN.lat), lon: String(POZNAN.lon), display_name: 'Poznań, Wielkopolska, Polska',
        type: 'city', class: 'place', importance: 0.8 }]);
      return;
    }
    if (req.url.startsWith('/reverse')) {
      json({ lat: String(POZNAN.lat), lon: String(POZNAN.lon), name: 'Poznań',
        display_name: 'Poznań, Wielkopolska, Polska' });
      return;
    }
    if (req.url.startsWith('/api/interpreter')) {
      licznik.mapa += 1;
      licznik.zapytania.push(decodeURIComponent((req.url + ' ' + cialo).replace(/\+/g, ' ')));
      json({ elements: [
        { type: 'node', id: 101, lat: POZNAN.lat + 0.01, lon: POZNAN.lon + 0.01, tags: {
          name: 'Stolarnia Dębowa', craft: 'carpenter', website: `http://stolarnia-debowa.pl:${serwer.address().port}/`,
          'addr:street': 'Dębowa', 'addr:housenumber': '5', 'addr:postcode': '60-101', 'addr:city': 'Poznań' } },
        { type: 'node', id: 102, lat: POZNAN.lat - 0.01, lon: POZNAN.lon - 0.01, tags: {
          name: 'Piekarnia Rogal', shop: 'bakery',
          'addr:street': 'Półwiejska', 'addr:housenumber': '12', 'addr:postcode': '61-888', 'addr:city': 'Poznań' } },
      ] });
      return;
    }
    if (req.url === '/v1/ceidg/pokrycie') {
      licznik.rejestr += 1;
      json({ stan: 'gotowe', razem: 2, firmy: REJESTR.map(([id, nazwa, dalej]) => ({ ceidg_id: id, nazwa,
        status: 'AKTYWNY', miasto: 'Poznań', kod: '60-201', adres: `ul. Grunwaldzka ${id.slice(1)}, 60-201 Poznań`,
        szczegoly: true, ...dalej })) });
      return;
    }
    // The model writes the mail and the letter; every other kind of request has no answer.
    if (req.url === '/v1/ai' && /"wiadomosc":\s*"(mail|list)"/.test(cialo)) {
      const list = /"wiadomosc":\s*"list"/.test(cialo);
      licznik.model += 1;
      json({ tekst: JSON.stringify(list
        ? { temat: 'Meble do piekarni', tresc: 'Szanowni Państwo,\n\nrobimy lady i regały na wymiar dla piekarni.' }
        : { temat: 'Meble na wymiar od sąsiada', tresc: 'Dzień dobry,\n\nrobimy meble biurowe na wymiar w Poznaniu.' }) });
      return;
    }
    json({}, 404);
  });
  return { serwer, licznik };
}

const w = (strona, widok) => strona.locator(`section[data-widok="${widok}"]`);
const idz = async (strona, adres, widok) => {
  await strona.goto(adres + '#' + widok);
  await strona.waitForSelector(`section[data-widok="${widok}"]`);
};

// --- the steps ----------------------------------------------------------------------------

async function zakladanie_konta(d) {
  const { strona, adres } = d;
  await strona.goto(adres);
  await strona.waitForSelector('body.logowanie[data-tryb="zakladanie"]');
  await strona.fill('#email', EMAIL);
  await strona.fill('#haslo', HASLO);
  await strona.fill('#powtorz', HASLO);
  await strona.click('#wyslij');
  await strona.waitForSelector('body.panel #zalogowany:not(:empty)');
  ok('the account is set up on its page and the panel opens');
}

async function profil_z_szablonu(d) {
  const { strona, adres } = d;
  await idz(strona, adres, 'profile');
  await strona.waitForSelector('#profil-utworz');
  await strona.fill('#profil-nazwa', 'Stolarstwo Poznań');
  await strona.selectOption('#profil-szablon', 'firma-b2b');
  await strona.click('#profil-utworz');
  await strona.waitForFunction(() => /^Utworzono profil /.test(document.querySelector('.profil-komunikat').textContent));
  const stan = await api(strona, '/api/profile');
  assert.notEqual(stan.aktywny, 'moj-profil', JSON.stringify(stan));
  d.profil = stan.aktywny;
  ok('a new profile from a template is made and active');
}

async function skrzynka(d) {
  const { strona, smtp } = d;
  await strona.waitForSelector('#u-nadawca-smtp_host');
  const pola = [['#u-nadawca-imie_nazwisko', 'Jan Stolarz'], ['#u-nadawca-email', 'jan@stolarstwo.example.pl'],
    ['#u-nadawca-smtp_host', '127.0.0.1'], ['#u-nadawca-smtp_port', String(smtp.starttls)],
    ['#u-nadawca-smtp_uzytkownik', SMTP_LOGIN], ['#u-nadawca-smtp_haslo', SMTP_HASLO]];
  for (const [s, v] of pola) await strona.fill(s, v);
  await strona.click('button[data-zapisz="nadawca"]');
  await czekaj(async () => (await api(strona, '/api/ustawienia')).nadawca?.smtp_host === '127.0.0.1', 'the mailbox is saved');
  await strona.click('#smtp-test');
  await strona.waitForFunction(() => {
    const t = document.querySelector('.smtp-wynik').textContent;
    return t !== '' && t !== 'Sprawdzam połączenie…';
  });
  assert.equal(await strona.textContent('.smtp-wynik'),
    'Połączenie działa. Mail testowy wysłany na jan@stolarstwo.example.pl.');
  assert.notEqual(await strona.inputValue('#u-nadawca-smtp_sprawdzono'), '');
  ok('the mailbox is saved in the settings and its test passes over STARTTLS with the throwaway CA');
}

// Saves the settings group that holds the field labelled etykieta and waits for its answer.
async function zapisz_grupe(strona, etykieta) {
  const grupa = await strona.getByLabel(etykieta, { exact: true })
    .evaluate((e) => e.closest('fieldset').querySelector('button[data-zapisz]').dataset.zapisz);
  await strona.click(`button[data-zapisz="${grupa}"]`);
  await strona.waitForFunction((g) => {
    const b = document.querySelector(`button[data-zapisz="${g}"]`);
    return b && !b.disabled;
  }, grupa);
}

async function wysylka(d) {
  const { strona } = d;
  // Sending at any hour of any day, so the approved mail leaves while the test runs.
  await strona.getByLabel('od godziny', { exact: true }).fill('0');
  await strona.getByLabel('do godziny', { exact: true }).fill('24');
  const dni = strona.getByLabel('Wysyłaj tylko w dni robocze', { exact: true });
  if (await dni.isChecked()) await dni.uncheck();
  await zapisz_grupe(strona, 'od godziny');
  // A small joinery's general address is who the owner writes to.
  const osoba = strona.getByLabel('Wymagaj osoby na stanowisku decydenta', { exact: true });
  if (await osoba.isChecked()) await osoba.uncheck();
  await strona.getByLabel('Dopuszczaj skrzynki funkcyjne', { exact: true }).check();
  await zapisz_grupe(strona, 'Wymagaj osoby na stanowisku decydenta');
  // The sender's name and address, which the gateway wants in every mail's footer.
  await strona.fill('#u-firma-nazwa', 'Stolarstwo Jan Stolarz');
  await strona.fill('#u-firma-adres', 'ul. Klonowa 3, 60-102 Poznań');
  await strona.click('button[data-zapisz="firma"]');
  await czekaj(async () => (await api(strona, '/api/ustawienia')).firma?.adres === 'ul. Klonowa 3, 60-102 Poznań',
    'the sender\'s company is saved');
  const testowy = strona.getByLabel('Zapisuj maile do plików zamiast wysyłać', { exact: true });
  if (await testowy.isChecked()) await testowy.uncheck();
  await strona.click('button[data-zapisz="tryb_testowy"]');
  await czekaj(async () => (await api(strona, '/api/ustawienia')).tryb_testowy === false, 'test mode is off');
  ok('the sending hours, the sender\'s company and real sending are saved in the settings');
}

async function szukanie_w_kole(d) {
  const { strona, adres, uslugi } = d;
  await idz(strona, adres, 'szukanie');
  await strona.selectOption('#szukaj-zrodlo', 'osm');
  await strona.fill('#szukaj-zapytanie', 'stolarz');
  await strona.check('#szukaj-ceidg');
  await strona.fill('#szukaj-miejsce', 'Poznań');
  await strona.click('section[data-widok="szukanie"] .mapa-szukaj button');
  await strona.click('.mapa-miejsca button');
  await strona.waitForSelector('.maplibregl-canvas');
  // The clicks below land at the map's centre, which must lie in the window.
  await strona.locator('.mapa').scrollIntoViewIfNeeded();
  const ramka = await strona.locator('.mapa').boundingBox();
  // The place centres the map; a click a little east of it moves the circle's centre there.
  await strona.waitForFunction(() => Number(document.querySelector('#szukaj-lat').value) > 52);
  await strona.mouse.click(ramka.x + ramka.width / 2 + 20, ramka.y + ramka.height / 2);
  await strona.waitForFunction((l) => Number(document.querySelector('#szukaj-lon').value) > l + 0.01, POZNAN.lon);
  await strona.fill('#szukaj-km', '10');
  const lat = Number(await strona.inputValue('#szukaj-lat'));
  const lon = Number(await strona.inputValue('#szukaj-lon'));
  assert.ok(Math.abs(lat - POZNAN.lat) < 0.02 && lon - POZNAN.lon < 0.1, `circle at ${lat}, ${lon}`);
  await uruchom_zadanie(strona, 'szukanie');
  await czekaj(() => uslugi.licznik.mapa > 0, 'the search asks the map service');
  assert.ok(uslugi.licznik.zapytania.some((z) => z.includes('around:10000')), uslugi.licznik.zapytania.join('\n'));
  await czekaj(() => uslugi.licznik.rejestr > 0, 'the search asks the register');
  ok('a search in a circle drawn on the map, with the register, starts');
}

async function postep_do_konca(d) {
  const { strona, adres } = d;
  await idz(strona, adres, 'pulpit');
  // The dashboard follows the search through the state document until its row is done.
  const wiersz = 'section[data-widok="pulpit"] table.zadania tr';
  await strona.waitForFunction((s) => [...document.querySelectorAll(s)].some((r) =>
    r.querySelector('.typ')?.textContent === 'Szukanie firm' && r.dataset.stan === 'gotowe'), wiersz, { timeout: 60000 });
  const postep = await strona.$$eval(`${wiersz}[data-stan="gotowe"] progress`, (p) => p.map((x) => [x.value, x.max]));
  assert.ok(postep.length > 0 && postep.every(([v, m]) => v === m), JSON.stringify(postep));
  assert.equal(await strona.locator(`${wiersz}[data-stan="trwa"]`).count(), 0);
  ok('the dashboard shows the search\'s progress to its end');
}

async function lista_i_karta(d) {
  const { strona, adres } = d;
  await idz(strona, adres, 'firmy');
  await strona.click('button[data-kontakt="wszystkie"]');
  const mapy = ['Piekarnia Rogal', 'Stolarnia Dębowa'];
  const wszystkie = [...mapy, ...REJESTR.map(([, n]) => n)].sort();
  await strona.waitForFunction((n) => document.querySelectorAll('.firmy-tabela tbody tr[data-id]').length === n,
    wszystkie.length);
  const nazwy = await strona.$$eval('.firmy-tabela .firma-nazwa', (t) => t.map((x) => x.firstChild.textContent));
  assert.deepEqual([...nazwy].sort(), wszystkie);
  const baza = path.join(d.dane, 'profile', d.profil, 'pelta.db');
  // The one placed in the circle is read like the map's; the one with only an address was marked
  // for the circle check (the mark stays while the worker moves the company on).
  assert.deepEqual(sql(baza, "SELECT nazwa, obszar_filtr IS NOT NULL FROM firmy WHERE zrodlo='ceidg' ORDER BY nazwa"),
    [['Meble Kowalski', 1], ['Tartak Sosnowy', 0]]);
  const wiersze = await strona.$$eval('.firmy-tabela tbody tr[data-id]',
    (r) => r.map((x) => [x.querySelector('.firma-nazwa').firstChild.textContent, Number(x.dataset.id)]));
  d.ids = Object.fromEntries(wiersze.filter(([n]) => mapy.includes(n)));
  await strona.click(`tr[data-id="${d.ids['Stolarnia Dębowa']}"] .firma-karta`);
  await strona.waitForSelector('section[data-widok="firma"] .firma-napisz');
  assert.match(await w(strona, 'firma').textContent(), /Stolarnia Dębowa/);
  // The site reader read the company's page on loopback.
  assert.match(await strona.textContent('.firma-analiza'), /biuro@stolarnia-debowa\.pl/);
  // The card's map shows the company's point from the map search.
  await strona.waitForFunction(() => document.querySelector('#firma-wspolrzedne')?.textContent !== '');
  const mapa = await strona.$eval('#firma-mapa', (m) => [Number(m.dataset.lat), Number(m.dataset.lon)]);
  assert.ok(Math.abs(mapa[0] - (POZNAN.lat + 0.01)) < 1e-6 && Math.abs(mapa[1] - (POZNAN.lon + 0.01)) < 1e-6,
    JSON.stringify(mapa));
  await strona.waitForSelector('#firma-mapa .maplibregl-marker');
  ok('the company list shows the map\'s and the register\'s companies; the card shows the site read and ' +
    'the map point');
}

async function wiadomosci_dla_wybranych(d) {
  const { strona, adres } = d;
  await idz(strona, adres, 'firmy');
  await strona.click('button[data-kontakt="wszystkie"]');
  await strona.waitForSelector('.firmy-tabela tbody tr[data-id] input[type=checkbox]');
  for (const id of Object.values(d.ids)) await strona.check(`tr[data-id="${id}"] input[type=checkbox]`);
  await uruchom_zadanie(strona, 'firmy', '.firmy-pisz');
  const baza = path.join(d.dane, 'profile', d.profil, 'pelta.db');
  await czekaj(() => sql(baza, "SELECT count(*) FROM drafty WHERE status='do_akceptacji'")[0][0] === 2,
    'a mail and a letter wait for approval');
  d.baza = baza;
  ok('the scripted model writes a mail and a letter for the chosen companies');
}

async function zatwierdzenie_i_wysylka(d) {
  const { strona, adres } = d;
  await idz(strona, adres, 'kolejka');
  await strona.waitForFunction(() => document.querySelector('.karta-firma')?.textContent === 'Stolarnia Dębowa');
  await strona.waitForSelector('#karta-potwierdzam');
  assert.equal(await strona.inputValue('#karta-temat'), 'Meble na wymiar od sąsiada');
  assert.match(await strona.inputValue('#karta-tresc'), /^Dzień dobry,\n\nrobimy meble biurowe na wymiar w Poznaniu\./);
  assert.match(await strona.textContent('.karta-bramka'), /\S/);
  // Unconfirmed, the consent warning holds the mail back; confirmed, it goes.
  await strona.click('#karta-akceptuj');
  // The card says the mail is being sent until the approval's answer comes.
  await strona.waitForFunction(() => !['', 'Wysyłanie maila… To może potrwać kilka minut.']
    .includes(document.querySelector('.karta-komunikat')?.textContent ?? ''));
  assert.equal(await strona.textContent('.karta-komunikat'), 'Potwierdź ostrzeżenia bramki, aby wysłać.');
  assert.equal(sql(d.baza, "SELECT status FROM drafty WHERE do_email='biuro@stolarnia-debowa.pl'")[0][0], 'do_akceptacji');
  await strona.check('#karta-potwierdzam');
  await strona.click('#karta-akceptuj');
  await strona.waitForFunction(() => !['', 'Potwierdź ostrzeżenia bramki, aby wysłać.', 'Wysyłanie maila… To może potrwać kilka minut.']
    .includes(document.querySelector('.karta-komunikat')?.textContent ?? ''));
  const komunikat = await strona.textContent('.karta-komunikat');
  assert.doesNotMatch(komunikat, /Bramka zatrzymała|Potwierdź/, await strona.textContent('.karta-wyniki'));
  assert.match(komunikat, /^Wysłano do biuro@stolarnia-debowa\.pl\.Wysłano przez 127\.0\.0\.1$/);
  const stan_maila = () => sql(d.baza, "SELECT status FROM drafty WHERE do_email='biuro@stolarnia-debowa.pl'")[0][0];
  await czekaj(() => stan_maila() !== 'do_akceptacji', 'the mail is approved');
  assert.match(stan_maila(), /^(zaplanowany|wysylanie|wyslany)$/, komunikat);
  const do_firmy = () => fs.readdirSync(d.poczta).filter((p) => p.endsWith('.json'))
    .map((p) => JSON.parse(fs.readFileSync(path.join(d.poczta, p), 'utf8')))
    .filter((m) => m.rcpt_tos.includes('biuro@stolarnia-debowa.pl'));
  await czekaj(() => do_firmy().length > 0, 'the mail arrives');
  await czekaj(() => sql(d.baza, "SELECT status FROM drafty WHERE do_email='biuro@stolarnia-debowa.pl'")[0][0] === 'wyslany',
    'the mail is stored as sent');
  const maile = do_firmy();
  assert.equal(maile.length, 1);
  assert.deepEqual(maile[0].rcpt_tos, ['biuro@stolarnia-debowa.pl']);
  assert.equal(maile[0].tls && maile[0].zalogowany, true);
  assert.equal(maile[0].temat, 'Meble na wymiar od sąsiada');
  ok('the card\'s gateway warning is confirmed, the mail is approved and arrives at the mail server once');
}

async function list_do_pdf(d) {
  const { strona, adres } = d;
  await idz(strona, adres, 'kolejka');
  await strona.waitForFunction(() => document.querySelector('.karta-firma')?.textContent === 'Piekarnia Rogal');
  if (await strona.locator('#karta-potwierdzam').count()) await strona.check('#karta-potwierdzam');
  await strona.click('#karta-akceptuj');
  await czekaj(() => sql(d.baza, "SELECT status FROM drafty WHERE rodzaj='list'")[0][0] !== 'do_akceptacji',
    'the letter is approved');
  await idz(strona, adres, 'kolejka-statusy');
  await strona.waitForSelector('#eksport-pobierz');
  await strona.selectOption('#eksport-format', 'pdf');
  const [plik] = await Promise.all([strona.waitForEvent('download'), strona.click('#eksport-pobierz')]);
  const cel = path.join(d.tmp, 'listy.pdf');
  await plik.saveAs(cel);
  assert.equal(fs.readFileSync(cel).subarray(0, 5).toString(), '%PDF-');
  // The letter's page names the bakery and its street (read back by poppler when it is there).
  let tekst_pdf = null;
  try { tekst_pdf = execFileSync('pdftotext', [cel, '-']).toString(); } catch (e) { if (e.code !== 'ENOENT') throw e; }
  if (tekst_pdf !== null) {
    assert.match(tekst_pdf, /Piekarnia Rogal[\s\S]*Półwiejska 12/, tekst_pdf);
    assert.match(tekst_pdf, /robimy lady i regały na wymiar dla piekarni/, tekst_pdf);
  }
  ok('the approved letter is exported as a PDF');
}

async function wykluczenia(d) {
  const { strona, adres } = d;
  await idz(strona, adres, 'wykluczenia');
  await strona.waitForSelector('#wykl-dodaj');
  await strona.fill('#wykl-wartosc', 'stolarnia-debowa.pl');
  await strona.selectOption('#wykl-powod', { index: 1 });
  await strona.click('#wykl-dodaj');
  await strona.waitForFunction(() => document.querySelector('.wykl-komunikat').textContent !== '');
  // A company already written to keeps its status.
  assert.equal(await strona.textContent('.wykl-komunikat'), 'Nowo wykluczone firmy: 0.');
  await strona.waitForFunction(() => [...document.querySelectorAll('.wykl-lista .wartosc')]
    .some((x) => x.textContent === 'stolarnia-debowa.pl'));
  ok('the written-to company\'s domain is excluded and listed');
}

async function dziennik(d) {
  const { strona, adres } = d;
  await idz(strona, adres, 'dziennik');
  await strona.waitForSelector('section[data-widok="dziennik"] .dziennik');
  const opisy = await strona.$$eval('section[data-widok="dziennik"] .opis', (t) => t.map((x) => x.textContent));
  for (const wpis of [/^Draft \d+ do biuro@stolarnia-debowa\.pl: Wysłano przez 127\.0\.0\.1$/, /^Listy do druku \(PDF\): 1$/,
    /^gotowe: Do zatwierdzenia: 2 wiadomości/])
    assert.ok(opisy.some((o) => wpis.test(o)), `${wpis} in ${JSON.stringify(opisy)}`);
  ok('the journal lists the sending, the export and the messages task');
}

async function wylogowanie(d) {
  const { strona } = d;
  await strona.click('#wyloguj');
  await strona.waitForSelector('body.logowanie[data-tryb="logowanie"]');
  const odp = await strona.evaluate(async () => (await fetch('/api/firmy')).status);
  assert.equal(odp, 401);
  ok('logout ends the session');
}

const DROGA = [zakladanie_konta, profil_z_szablonu, skrzynka, wysylka, szukanie_w_kole, postep_do_konca,
  lista_i_karta, wiadomosci_dla_wybranych, zatwierdzenie_i_wysylka, list_do_pdf, wykluczenia, dziennik, wylogowanie];

async function main() {
  assert.ok(PROGRAM && fs.existsSync(PROGRAM), 'usage: node droga.mjs path/to/valmo_testowy');
  const uslugi = fake_uslugi();
  await new Promise((r) => uslugi.serwer.listen(0, '127.0.0.1', r));
  const petla = `http://127.0.0.1:${uslugi.serwer.address().port}`;
  let smtp = null;
  let poczta = null;
  // The mail server and its certificates go under the program's folder before it starts.
  const przed = async (tmp) => {
    poczta = path.join(tmp, 'poczta');
    fs.mkdirSync(poczta);
    const c = certyfikaty(tmp);
    smtp = await serwer_smtp(poczta, c);
    return ['--strony-na-petli', '--ca', c.ca, '--port-tls', String(smtp.tls), '--zaplecze', petla, '--ostrzeganie'];
  };
  try {
    await z_programem(PROGRAM, async ({ adres, tmp, dane }) => {
      const przegladarka = await uruchom_chromium();
      try {
        const { strona, bledy } = await nowa_strona(await przegladarka.newContext());
        const d = { strona, adres, tmp, poczta, smtp, uslugi, dane };
        for (const krok of DROGA) {
          try {
            await krok(d);
          } catch (e) {
            e.message = `${krok.name}: ${e.message}`;
            throw e;
          }
        }
        assert.deepEqual(bledy, [], 'no script errors, dialogs or policy violations');
        console.log(`1..${n}`);
      } finally {
        await przegladarka.close();
      }
    }, { przed, srodowisko: uslugi_pod(petla) });
  } finally {
    if (smtp) smtp.proces.kill('SIGTERM');
    uslugi.serwer.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
