// Refusals and failures of the model as the user reads them, in headless Chromium against the
// built program with the backend at a local fake (its time-outs and waits scaled down through
// the test program's option): for each cause (the message pack used up, with and without its
// figures; a limit with its own code and without one; the hourly ceiling; too many requests,
// retried and not; a refused request; the backend's failure; a closed connection; no answer in
// time) the four model actions, "Napisz wiadomość" on the company card, "Napisz z AI" and "Popraw
// z AI" on the approval card and "Utwórz grafikę" in the settings, each name the cause in the
// same sentence, never the fixed text of the 402 answer for another cause, no kind name.
//
//   node odmowy_ai.mjs path/to/valmo_testowy
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { api, awaria_uslugi, partiami, sql, uslugi_pod, z_panelem } from './pomoc.mjs';

const START = process.argv[2];

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

const PAKIET = 'Pakiet wiadomości AI jest wyczerpany. Doładuj go w Ustawieniach.';
const SUFIT = 'AI osiągnęło limit zapytań na tę godzinę. Spróbuj ponownie za godzinę.';
const LIMIT = 'Limit AI jest teraz wyczerpany. Spróbuj ponownie za kilka minut.';
const ZA_DUZO = 'Serwer AI dostaje teraz za dużo zapytań. Spróbuj ponownie za kilka minut.';
const SALDO = { wiadomosci: { limit: 100, uzyte: 100, zostalo: 0 } };

// One row per cause: the backend's answer to every model request, and the sentence.
const PRZYCZYNY = [
  { nazwa: '402 pack, no figures', status: 402, cialo: { kod: 'pakiet_wiadomosci' }, zdanie: PAKIET },
  { nazwa: '402 pack with its figures', status: 402, cialo: { kod: 'pakiet_wiadomosci', saldo: SALDO }, zdanie: PAKIET },
  { nazwa: '402 a limit of its own code', status: 402, cialo: { kod: 'limit_dzienny', blad: 'Dzienny limit konta' }, zdanie: LIMIT },
  { nazwa: '402 without a code', status: 402, cialo: {}, zdanie: LIMIT },
  { nazwa: '429 hourly ceiling', status: 429, cialo: { kod: 'ai_sufit' }, zdanie: SUFIT },
  { nazwa: '429 rate, every retry refused', status: 429, cialo: { kod: 'tempo' }, zdanie: ZA_DUZO },
  { nazwa: '429 without a code', status: 429, cialo: {}, zdanie: ZA_DUZO },
  { nazwa: '400', status: 400, cialo: {}, zdanie: 'Serwer AI odrzucił zapytanie (kod 400). Spróbuj ponownie za kilka minut.' },
  { nazwa: '500', status: 500, cialo: {}, zdanie: 'Serwer AI ma kłopot po swojej stronie (kod 500). Spróbuj ponownie za kilka minut.' },
  { nazwa: 'closed', zerwij: true, zdanie: 'Serwer AI nie odpowiedział albo zerwał połączenie. Spróbuj ponownie za kilka minut.' },
  { nazwa: 'no answer in time', cisza: true, zdanie: 'Serwer AI nie odpowiedział na czas. Spróbuj ponownie za kilka minut.' },
];

// The fixed text of every 402 answer: the panel words the cause from the code instead.
const TEKST_402 = 'W tym miesiącu pakiet wiadomości jest wykorzystany.';

function zasiej(baza) {
  const dzis = new Date().toISOString().slice(0, 10);
  for (const [id, nazwa, ocena] of [[1, 'Karta', 10], [2, 'Szablon', 90], [3, 'Poprawka', 80]]) {
    sql(baza, "INSERT INTO firmy(id, nazwa, kraj, ocena, status, analiza, wzbogacono) VALUES (?, ?, 'PL', ?, 'analizowana', '{}', 'gotowe')",
      [id, nazwa, ocena]);
    sql(baza, "INSERT INTO kontakty(id, firma_id, imie_nazwisko, rola, email, zweryfikowano) VALUES (?, ?, 'Jan Kos', 'właściciel', ?, ?)",
      [id, id, `jan@firma${id}.pl`, dzis]);
  }
  sql(baza, "INSERT INTO drafty(firma_id, kontakt_id, do_email, temat, tresc, status, autor) VALUES " +
    "(2, 2, 'jan@firma2.pl', 'Oferta', 'Dzień dobry', 'do_akceptacji', 'szablon (AI: Serwer AI zwrócił błąd HTTP 503)'), " +
    "(3, 3, 'jan@firma3.pl', 'Oferta', 'Dzień dobry', 'do_akceptacji', 'AI')");
}

// The text of a result element once it wears one of the styles.
async function tekst_wyniku(strona, s, style) {
  await strona.waitForFunction(([x, st]) => {
    const e = document.querySelector(x);
    return e && !e.hidden && st.some((k) => e.classList.contains(k));
  }, [s, style], { timeout: 60000 });
  return strona.textContent(s);
}

async function przypadek(p) {
  const usluga = await awaria_uslugi(p, '/v1/ai');
  try {
    await z_panelem(START, 'odmowy@example.pl', async ({ adres, baza, strona, bledy }) => {
      // The profile's data base stands once the program has answered a request about it.
      await strona.goto(adres + '#firmy');
      await api(strona, '/api/stan');
      zasiej(baza);
      const wyniki = {};
      // The company card: the mail is written from the template, and the card says why.
      await strona.goto(adres + '#dziennik');
      await strona.evaluate(() => window.Valmo.otworz_firme(1));
      await strona.waitForSelector('section[data-widok="firma"] .firma-napisz');
      await strona.click('.firma-napisz');
      wyniki.napisz = await tekst_wyniku(strona, 'section[data-widok="firma"] [data-wynik]', ['uwaga', 'sukces', 'blad']);
      assert.match(wyniki.napisz, /^Wiadomość czeka na zatwierdzenie\. Tekst jest z szablonu, bo AI go nie napisało\. /, p.nazwa);

      // The approval card: the template's item written again, then the other item rewritten.
      await strona.goto(adres + '#kolejka');
      await strona.waitForFunction(() => document.querySelector('.karta-firma')?.textContent === 'Szablon');
      await strona.click('#karta-ai');
      wyniki.ai = await tekst_wyniku(strona, '.karta-komunikat', ['blad']);
      await strona.click('#karta-wstrzymaj');
      await strona.waitForFunction(() => document.querySelector('.karta-firma')?.textContent === 'Poprawka');
      await strona.click('#karta-popraw');
      wyniki.popraw = await tekst_wyniku(strona, '.karta-komunikat', ['blad']);

      // The settings: a picture the model is asked for.
      await strona.goto(adres + '#profile');
      await strona.waitForSelector('#grafika-utworz');
      await strona.click('#grafika-utworz');
      wyniki.grafika = await tekst_wyniku(strona, '.grafika-blad', ['blad']);

      for (const [gdzie, t] of Object.entries(wyniki)) {
        assert.ok(t.includes(p.zdanie), `${p.nazwa}, ${gdzie}: ${t}`);
        assert.ok(!t.includes(TEKST_402), `${p.nazwa}, ${gdzie}: ${t}`);
        assert.doesNotMatch(t, /\b(?:LimitAI|AwariaAI|GeminiBlad|PakietWiadomosci|HTTPError)\b/, `${p.nazwa}, ${gdzie}`);
      }
      assert.deepEqual(bledy.filter((b) => !/status of [45]\d\d/.test(b)), [], 'no script errors');
    }, uslugi_pod(usluga.adres), ['--skala-limitow', '0.01']);
  } finally {
    usluga.zamknij();
  }
  ok(`${p.nazwa}: the card's mail, the template's rewrite, the rewrite and the picture all say "${p.zdanie}"`);
}

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node odmowy_ai.mjs path/to/valmo_testowy');
  // Three programs at a time: each cause starts from a fresh AI state.
  await partiami(PRZYCZYNY, 3, przypadek);
  console.log(`1..${n}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
