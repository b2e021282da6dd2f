// The failure texts the program gives the panel, each read as the panel reads it (the shared
// script run without a page, in Polish): for every service (mailbox, AI server, Places, map,
// geocoder) and every kind of failure, one sentence per kind whatever words the failure came in,
// naming only a setting that service has and no address; failed task records and the journal
// lines of the same failure read alike; model refusals read by their code wherever they show.
//
//   node rodzaje_bledow.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const PANEL = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'pelta', 'panel');
const SLOWNIK = JSON.parse(fs.readFileSync(path.join(PANEL, 'i18n', 'slownik.json'), 'utf8'));
let jezyk = 'pl';
const okno = { VALMO_SLOWNIK: SLOWNIK, localStorage: { getItem: () => jezyk, setItem() {} } };
okno.window = okno;
vm.runInNewContext(fs.readFileSync(path.join(PANEL, 'js', 'wspolne.js'), 'utf8'),
  Object.assign(okno, { navigator: { language: 'pl' }, document: { querySelectorAll: () => [], documentElement: {},
    dispatchEvent() {} }, CustomEvent: class {} }));
const V = okno.Valmo;

let n = 0;

// Technical texts of each kind, as the program's layers write them (the AI server's own texts in
// two panel languages): every text of a kind must give that kind's one sentence.
const RODZAJE = {
  odrzucone: ['HTTPError: HTTP Error 400: Bad Request', 'HTTP Error 400', 'Serwer AI zwrócił błąd HTTP 400',
    'The AI server returned HTTP error 400'],
  za_duzo: ['HTTPError: HTTP Error 429', 'Serwer AI zwrócił błąd HTTP 429', 'Der KI-Server hat den HTTP-Fehler 429 gemeldet'],
  po_stronie: ['HTTPError: HTTP Error 503: Service Unavailable', 'Serwer AI zwrócił błąd HTTP 503',
    'Der KI-Server hat den HTTP-Fehler 503 gemeldet'],
  odmowa: ["BladPolaczenia: http://127.0.0.1:9/api/interpreter: Couldn't connect to server",
    'Brak połączenia z serwerem AI (connection-refused)', 'Brak połączenia z smtp.example.pl:465 (ConnectionRefusedError).',
    'Brak połączenia z serwerem AI (dns)'],
  zerwane: ['BladSieci: http://127.0.0.1:9/api/interpreter: Empty reply from server',
    'Brak połączenia z serwerem AI (connection-closed)', 'Brak połączenia z serwerem AI (connection-reset)'],
  czas: ['BladCzasu: http://127.0.0.1:9/search: Operation timed out after 20001 milliseconds with 0 bytes received',
    'Brak połączenia z serwerem AI (timeout)', 'TimeoutError: limit czasu mapy', 'TimeoutError: '],
  certyfikat: ['Brak połączenia z smtp.example.pl:465 (SSLCertVerificationError).'],
  tls: ['Brak połączenia z smtp.example.pl:465 (SSLError).'],
  odpowiedz: ['JSONDecodeError: the answer is not JSON', 'Serwer AI zwrócił nieprawidłową odpowiedź'],
};

// What each service's sentences may name of the settings: the mailbox its address, port and
// encryption, Places its key; the others nothing.
const USTAWIENIA = {
  '': /Ustawieni/, zaplecze: /Ustawieni/, mapa: /Ustawieni/, geokoder: /Ustawieni/,
  places: /Ustawieni(?!ach \(Klucze usług\))/,
  poczta: /Ustawieni(?!ach)|Klucze usług/,
};

for (const usluga of Object.keys(USTAWIENIA)) {
  const zdania = new Set();
  for (const [rodzaj, teksty] of Object.entries(RODZAJE)) {
    const z = new Set(teksty.map((s) => V.rodzaj_bledu(s, usluga)));
    assert.equal(z.size, 1, `${usluga} ${rodzaj}: ${[...z].join(' | ')}`);
    const [zdanie] = z;
    assert.ok(zdanie, `${usluga} ${rodzaj}: no sentence`);
    assert.doesNotMatch(zdanie, USTAWIENIA[usluga], `${usluga} ${rodzaj} names a setting the service lacks: ${zdanie}`);
    assert.doesNotMatch(zdanie, /https?:|\d+\.\d+\.\d+\.\d+|:\d{2,5}\b|HTTPError|Blad[A-Z]/, `${usluga} ${rodzaj}: ${zdanie}`);
    zdania.add(zdanie);
    n += teksty.length;
  }
  // Services that have no setting of their own never send the user to a setting at all, and
  // the sentences of the refused query, too many requests and an unreadable answer differ.
  assert.ok(zdania.size >= 4, `${usluga}: ${[...zdania].join(' | ')}`);
}

// The sentences whose wording was settled, and texts that name no known kind.
const DOKLADNIE = [
  ['poczta', 'Brak połączenia z smtp.example.pl:465 (ConnectionRefusedError).',
    'Serwer odmówił połączenia. Sprawdź adres i port serwera w Ustawieniach i czy serwer działa.'],
  ['poczta', 'Brak połączenia z smtp.example.pl:465 (SSLError).',
    'Nie udało się nawiązać bezpiecznego połączenia (TLS). Sprawdź port i szyfrowanie serwera w Ustawieniach.'],
  ['mapa', 'HTTPError: HTTP Error 400: Bad Request',
    'Mapa odrzuciła zapytanie (kod 400). Sprawdź, czego szukasz, i obszar: miejscowość albo koło na mapie.'],
  ['mapa', 'HTTPError: HTTP Error 429', 'Mapa dostaje teraz za dużo zapytań (kod 429). Poczekaj kilka minut i uruchom szukanie ponownie.'],
  ['places', 'HTTPError: HTTP Error 403',
    'Google Places odrzuciło zapytanie (kod 403). Sprawdź klucz Google Places w Ustawieniach (Klucze usług).'],
  ['zaplecze', 'Brak połączenia z serwerem AI (connection-closed)',
    'Serwer AI nie odpowiedział albo zerwał połączenie. Spróbuj ponownie za kilka minut.'],
  ['zaplecze', 'Podaj miejscowość', null],
  ['', 'Podaj miejscowość', null],
  ['mapa', 'Mapa OpenStreetMap nie odpowiada, spróbuj za kilka minut', null],
];
for (const [usluga, opis, zdanie] of DOKLADNIE) { assert.equal(V.rodzaj_bledu(opis, usluga), zdanie, `${usluga}: ${opis}`); n++; }

// A failed task record, live or read back from the journal (the cause in brackets after the
// description, the time before it): the same sentence; a map failure has no detail beneath, any
// other keeps its technical text without the service's address.
const MAPA = 'OsmBlad: Mapa OpenStreetMap nie odpowiada, spróbuj za kilka minut';
const ZADANIA = [
  ['map refused', { typ: 'szukaj', opis: MAPA, szczegoly: 'HTTPError: HTTP Error 400: Bad Request' },
    [V.rodzaj_bledu('HTTP Error 400', 'mapa'), null]],
  ['map never answered', { typ: 'szukaj', opis: MAPA,
    szczegoly: 'BladCzasu: http://127.0.0.1:9/api/interpreter: Operation timed out after 30001 milliseconds' },
  ['Mapa nie odpowiada. Spróbuj ponownie za kilka minut albo wybierz inne źródło.', null]],
  ['map closed', { typ: 'szukaj', opis: MAPA, szczegoly: 'BladSieci: http://127.0.0.1:9/api/interpreter: Empty reply from server' },
    ['Mapa nie odpowiada. Spróbuj ponownie za kilka minut albo wybierz inne źródło.', null]],
  ['map answered nonsense', { typ: 'szukaj', opis: MAPA, szczegoly: 'JSONDecodeError: the answer is not JSON' },
    ['Mapa odpowiedziała w nieczytelnej formie. Spróbuj ponownie za kilka minut albo wybierz inne źródło.', null]],
  ['map out of the deadline', { typ: 'szukaj', opis: MAPA, szczegoly: 'TimeoutError: limit czasu mapy' },
    ['Mapa nie odpowiada. Spróbuj ponownie za kilka minut albo wybierz inne źródło.', null]],
  ['map server remark', { typ: 'szukaj', opis: MAPA, szczegoly: 'RuntimeError: zła składnia' },
    ['Mapa OpenStreetMap nie odpowiada, spróbuj za kilka minut', 'zła składnia']],
  ['places refused', { typ: 'szukaj', opis: 'HTTPError: HTTP Error 400: Bad Request' },
    [V.rodzaj_bledu('HTTP Error 400', 'places'), 'HTTP Error 400: Bad Request']],
  ['places unreachable', { typ: 'szukaj', opis: "BladSieci: http://127.0.0.1:9/places:searchText: Couldn't connect to server" },
    ['Google Places nie odpowiada. Sprawdź połączenie z internetem i spróbuj ponownie.', "Couldn't connect to server"]],
  ['the program\'s own sentence', { typ: 'szukaj', opis: 'ValueError: Podaj tagi OSM albo słowa do nazwy firmy' },
    ['Podaj tagi OSM albo słowa do nazwy firmy', null]],
  ['an import cut short', { typ: 'import', opis: 'Import listy (3 wierszy) został przerwany' },
    ['Import listy (3 wierszy) został przerwany', null]],
  ['a sentence ending in brackets', { typ: 'lista', opis: 'ValueError: Lista jest pusta (Uwaga: sprawdź plik)' },
    ['Lista jest pusta (Uwaga: sprawdź plik)', null]],
];
for (const [nazwa, z, wynik] of ZADANIA) {
  assert.deepEqual([...V.blad_zadania(z)], wynik, nazwa);
  if (z.szczegoly) {
    const linia = `${z.opis} (${z.szczegoly})`;
    assert.deepEqual([...V.blad_zadania({ typ: z.typ, opis: linia })], wynik, `${nazwa}, journal line`);
    const [zdanie, szczegol] = V.blad_zadania({ typ: z.typ, opis: `2030-01-01 08:05 · ${linia}` });
    assert.deepEqual([zdanie, szczegol], ['2030-01-01 08:05 · ' + wynik[0], wynik[1]], `${nazwa}, read back at start`);
  }
  n++;
}

// A model action's refusal (402 by its code) and a text the template wrote while that code was in
// force read the same; a label with no code in force is the model's error, its reason beneath.
const PAKIET = 'Pakiet wiadomości AI jest wyczerpany. Doładuj go w Ustawieniach.';
const SUFIT = 'AI osiągnęło limit zapytań na tę godzinę. Spróbuj ponownie za godzinę.';
const LIMIT = 'Limit AI jest teraz wyczerpany. Spróbuj ponownie za kilka minut.';
const KODY = [['pakiet_wiadomosci', PAKIET], ['ai_sufit', SUFIT], ['limit_ai', LIMIT], ['limit_dzienny', LIMIT]];
for (const [kod, zdanie] of KODY) {
  const o = await V.blad_ai({ status: 402, message: 'W tym miesiącu pakiet wiadomości jest wykorzystany.', dane: { kod } });
  assert.deepEqual({ ...o }, { zdanie, szczegol: null }, kod);
  for (const autor of ['szablon (AI: Limit AI wyczerpany)', 'szablon (Wiadomości w pakiecie wyczerpane)']) {
    assert.equal(V.przyczyna_szablonu(autor, kod).zdanie, zdanie, `${kod}: ${autor}`);
  }
  n++;
}
const SZABLONY = [
  ['a model error, no code in force', 'szablon (AI: Serwer AI zwrócił błąd HTTP 400)', '',
    { zdanie: V.rodzaj_bledu('HTTP Error 400', 'zaplecze'), szczegol: 'Serwer AI zwrócił błąd HTTP 400' }],
  ['a limit that ran out', 'szablon (AI: Limit AI wyczerpany)', '',
    { zdanie: 'Serwer AI zgłosił błąd. Spróbuj ponownie za kilka minut.', szczegol: 'Limit AI wyczerpany' }],
  ['a passing failure, whatever the code', 'szablon (ponowienie, AI: Brak połączenia z serwerem AI (connection-closed))', 'ai_sufit',
    { zdanie: 'Serwer AI nie odpowiedział albo zerwał połączenie. Spróbuj ponownie za kilka minut.',
      szczegol: 'Brak połączenia z serwerem AI (connection-closed)' }],
  ['a label cut short', 'szablon (AI: Serwer AI zwrócił błąd HTTP 5', '',
    { zdanie: 'Serwer AI zgłosił błąd. Spróbuj ponownie za kilka minut.', szczegol: 'Serwer AI zwrócił błąd HTTP 5' }],
  ['a retry mark without text', 'szablon (ponowienie)', '', { zdanie: 'Serwer AI zgłosił błąd. Spróbuj ponownie za kilka minut.', szczegol: null }],
  ['written by the model', 'AI', 'pakiet_wiadomosci', null],
  ['rewritten by the model', 'gemini (poprawiony)', '', null],
];
for (const [nazwa, autor, kod, wynik] of SZABLONY) {
  const p = V.przyczyna_szablonu(autor, kod);
  assert.deepEqual(p && { ...p }, wynik, nazwa);
  n++;
}

// A stored Polish reason reads in the panel language through the dictionary's patterns.
jezyk = 'en';
okno.Valmo = undefined;
vm.runInNewContext(fs.readFileSync(path.join(PANEL, 'js', 'wspolne.js'), 'utf8'), okno);
const E = okno.Valmo;
for (const [zapis, wynik] of [
  ['robots.txt zabrania', 'robots.txt forbids it'],
  ['strona nie odpowiada (HTTP 500)', 'the website does not respond (HTTP 500)'],
  ['strona nie odpowiada (BladCzasu)', 'the website does not respond (BladCzasu)'],
  ['błąd analizy (RuntimeError)', 'analysis error (RuntimeError)'],
  ['coś innego', 'coś innego'],
]) { assert.equal(E.zapisany(zapis), wynik, zapis); n++; }

console.log(`${n} failure texts read as the panel reads them`);
