// The failure texts the program gives the panel, each read as the panel reads it (the shared
// script run without a page, in Polish): the sentence a known kind of failure shows and the detail
// under it, for the mailbox test, outside services, failed task records (the map service's
// cause among them), model calls and texts the fallback template wrote.
//
//   node rodzaje_bledow.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const PANEL = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'pelta', 'panel');
const okno = { VALMO_SLOWNIK: {}, localStorage: { getItem: () => 'pl', setItem() {} } };
okno.window = okno;
vm.runInNewContext(fs.readFileSync(path.join(PANEL, 'js', 'wspolne.js'), 'utf8'),
  Object.assign(okno, { navigator: { language: 'pl' }, document: {} }));
const V = okno.Valmo;

const ODRZUCONE = 'Usługa odrzuciła zapytanie (kod 400). Sprawdź klucz tej usługi w Ustawieniach (Klucze usług).';
const PO_STRONIE = (k) => `Usługa ma kłopot po swojej stronie (kod ${k}). Spróbuj ponownie za kilka minut.`;
const ODMOWA = 'Serwer odmówił połączenia. Sprawdź adres i port serwera w Ustawieniach i czy serwer działa.';
const CZAS = 'Serwer nie odpowiedział na czas. Sprawdź połączenie z internetem i spróbuj ponownie.';
const CERTYFIKAT = 'Serwer pokazał certyfikat, któremu program nie ufa (na przykład podpisany przez siebie albo ' +
  'wystawiony na inną nazwę). Sprawdź nazwę serwera w Ustawieniach albo poproś dostawcę o ważny certyfikat.';
const TLS = 'Nie udało się nawiązać bezpiecznego połączenia (TLS). Sprawdź port i szyfrowanie serwera w Ustawieniach.';
const MAPA = 'Mapa odrzuciła zapytanie (kod 400). Sprawdź, czego szukasz, i obszar: miejscowość albo koło na mapie.';
const AI_ZERWANE = 'Serwer AI nie odpowiedział albo zerwał połączenie. Spróbuj ponownie za kilka minut.';
const AI_BLAD = 'Serwer AI zgłosił błąd i nie napisał tekstu. Spróbuj ponownie za kilka minut.';
const LIMIT = 'Limit AI jest teraz wyczerpany. Spróbuj ponownie później.';
const PAKIET = 'Pakiet wiadomości AI jest wyczerpany. Doładuj go w Ustawieniach.';
const SKRZYNKA = (rodzaj) => `Brak połączenia z smtp.example.pl:465 (${rodzaj}). Sprawdź internet, serwer i port.`;

// A failure text from a request: the sentence of its kind, or none.
const ZAPYTANIA = [
  ['mailbox, untrusted certificate', SKRZYNKA('SSLCertVerificationError'), CERTYFIKAT],
  ['mailbox, failed handshake', SKRZYNKA('SSLError'), TLS],
  ['mailbox, refused', SKRZYNKA('ConnectionRefusedError'), ODMOWA],
  ['mailbox, no answer', SKRZYNKA('TimeoutError'), CZAS],
  ['geocoder 400', 'HTTPError: HTTP Error 400', ODRZUCONE],
  ['geocoder 503', 'HTTPError: HTTP Error 503', PO_STRONIE(503)],
  ['a sentence of the program', 'Podaj miejscowość', null],
];

// A failed task record: [sentence, detail].
const ZADANIA = [
  ['open map refused the query', { opis: 'OsmBlad: Mapa OpenStreetMap nie odpowiada, spróbuj za kilka minut',
    szczegoly: 'HTTPError: HTTP Error 400: Bad Request' }, [MAPA, 'HTTP Error 400: Bad Request']],
  ['open map overloaded', { opis: 'OsmBlad: Mapa OpenStreetMap nie odpowiada, spróbuj za kilka minut',
    szczegoly: 'HTTPError: HTTP Error 504: Gateway Timeout' }, [PO_STRONIE(504), 'HTTP Error 504: Gateway Timeout']],
  ['open map answered nonsense', { opis: 'OsmBlad: Nieprawidłowa odpowiedź usługi OpenStreetMap',
    szczegoly: 'JSONDecodeError: parse error' }, ['Nieprawidłowa odpowiedź usługi OpenStreetMap', 'parse error']],
  ['open map out of time', { opis: 'OsmBlad: Mapa OpenStreetMap nie odpowiada, spróbuj za kilka minut',
    szczegoly: 'TimeoutError: limit czasu mapy' }, [CZAS, 'limit czasu mapy']],
  ['places refused', { opis: 'HTTPError: HTTP Error 400: Bad Request' }, [ODRZUCONE, 'HTTP Error 400: Bad Request']],
  ['a kind without text', { opis: 'TimeoutError: ' }, [CZAS, null]],
  ['the program\'s own sentence', { opis: 'ValueError: Podaj region' }, ['Podaj region', null]],
  ['read back from the journal', { opis: '2030-01-01 08:05 · ValueError: Podaj region' }, ['2030-01-01 08:05 · Podaj region', null]],
  ['a text without a kind', { opis: 'coś poszło źle' }, ['coś poszło źle', null]],
];

// A failed model call's text: its sentence.
const MODEL = [
  ['connection closed', 'Brak połączenia z serwerem AI (connection-closed)', AI_ZERWANE],
  ['connection reset', 'Brak połączenia z serwerem AI (connection-reset)', AI_ZERWANE],
  ['no answer in time', 'Brak połączenia z serwerem AI (timeout)', CZAS],
  ['refused', 'Brak połączenia z serwerem AI (connection-refused)', ODMOWA],
  ['a status without words', 'Serwer AI zwrócił błąd HTTP 500', PO_STRONIE(500)],
  ['the backend\'s own words', 'awaria modelu (fake)', AI_BLAD],
];

// An item's author label and whether the message pack is known empty: the cause and its detail.
const SZABLONY = [
  ['the model failed', 'szablon (ponowienie, AI: awaria modelu (fake))', false, { zdanie: AI_BLAD, szczegol: 'awaria modelu (fake)' }],
  ['the model closed', 'szablon (ponowienie, AI: Brak połączenia z serwerem AI (connection-closed))', false,
    { zdanie: AI_ZERWANE, szczegol: 'Brak połączenia z serwerem AI (connection-closed)' }],
  ['the model refused', 'szablon (AI: Limit AI wyczerpany)', false, { zdanie: LIMIT, szczegol: 'Limit AI wyczerpany' }],
  ['the model blocked', 'szablon (Limit AI wyczerpany)', false, { zdanie: LIMIT, szczegol: 'Limit AI wyczerpany' }],
  ['the pack empty', 'szablon (Wiadomości w pakiecie wyczerpane)', true, { zdanie: PAKIET, szczegol: 'Wiadomości w pakiecie wyczerpane' }],
  ['a retry mark without text', 'szablon (ponowienie)', false, { zdanie: AI_BLAD, szczegol: null }],
  ['written by the model', 'AI', false, null],
  ['rewritten by the model', 'gemini (poprawiony)', false, null],
];

let n = 0;
for (const [nazwa, tekst, zdanie] of ZAPYTANIA) { assert.equal(V.rodzaj_bledu(tekst), zdanie, nazwa); n++; }
for (const [nazwa, z, wynik] of ZADANIA) { assert.deepEqual([...V.blad_zadania(z)], wynik, nazwa); n++; }
for (const [nazwa, tekst, zdanie] of MODEL) { assert.equal(V.blad_modelu(tekst), zdanie, nazwa); n++; }
for (const [nazwa, autor, pakiet, wynik] of SZABLONY) {
  const p = V.przyczyna_szablonu(autor, pakiet);
  assert.deepEqual(p && { ...p }, wynik, nazwa);
  n++;
}
console.log(`${n} failure texts read as the panel reads them`);
