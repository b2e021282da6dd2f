// The approval card in test mode, in headless Chromium against the built program: each of the
// four rules that matter only for real sending (named decision-maker, addressee, sending hours,
// daily limit), failing and passing, with the profile in test mode. A failing one, which test
// mode lets through, carries its own mark and the words "not met for real sending", never the
// passed mark; a passing one and a private-mailbox information entry keep the passed mark. The
// card's screenshots in five languages at 1024 px, and axe-core finds nothing serious on them.
//
//   node reguly_na_zywo.mjs path/to/valmo_testowy
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { axe_powazne, martwe_uslugi, sql, z_panelem } from './pomoc.mjs';

const START = process.argv[2];
const TU = path.dirname(fileURLToPath(import.meta.url));
const ZRZUTY = process.env.VALMO_ZRZUTY || path.join(TU, '../../build/zrzuty');

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

const STOPKA = '\n\nStolarstwo Jan Stolarz, ul. Klonowa 3, 60-102 Poznań\n' +
  'RODO (art. 14): Twój adres pochodzi ze strony firmy. Aby zrezygnować, odpisz „wypisz”.';

// Sending hours that hold now, and two that do not.
const godzina = new Date().getHours();
const TERAZ = [0, 24];
const NIE_TERAZ = godzina < 12 ? [20, 22] : [2, 4];

// The contacts the item is written to: a named person in a profile role at a free-mail provider,
// and a company mailbox without a name.
const OSOBA = { imie: 'Jan Kos', rola: 'właściciel', email: 'jan.kos@gmail.com' };
const SKRZYNKA = { imie: null, rola: 'adres ogólny', email: 'biuro@firma1.pl' };

// Each phase: the settings and the contact, and what the card must show for each live-only rule
// it holds ('na_zywo' failing, 'ok' passing); 'inne' are other entries that keep their own mark.
const FAZY = [
  { nazwa: 'named contact required, nobody named, out of hours, limit reached', kontakt: SKRZYNKA,
    zasady: { wymagaj_nazwanego_kontaktu: true }, limity: { godziny_wysylki: NIE_TERAZ, maili_dziennie: 0 },
    reguly: { nazwany_kontakt: 'na_zywo', pora: 'na_zywo', limit_dzienny: 'na_zywo' } },
  { nazwa: 'named contact required and given, in hours, under the limit', kontakt: OSOBA,
    zasady: { wymagaj_nazwanego_kontaktu: true }, limity: { godziny_wysylki: TERAZ, maili_dziennie: 100 },
    reguly: { nazwany_kontakt: 'ok', pora: 'ok', limit_dzienny: 'ok' }, inne: { domena_firmowa: ['ok', 'info'] } },
  { nazwa: 'a role mailbox not allowed', kontakt: SKRZYNKA,
    zasady: { wymagaj_nazwanego_kontaktu: false, dopuszczaj_skrzynki_funkcyjne: false }, limity: { godziny_wysylki: TERAZ, maili_dziennie: 100 },
    reguly: { adresat: 'na_zywo' } },
  { nazwa: 'a person in a profile role', kontakt: OSOBA,
    zasady: { wymagaj_nazwanego_kontaktu: false, dopuszczaj_skrzynki_funkcyjne: false }, limity: { godziny_wysylki: TERAZ, maili_dziennie: 100 },
    reguly: { adresat: 'ok' } },
];

const SLOWA = { na_zywo: 'Niespełnione przy wysyłce prawdziwej:', ok: 'Spełnione:' };

async function karta(strona, adres) {
  await strona.goto(adres + '#kolejka');
  await strona.reload();
  await strona.waitForFunction(() => document.querySelector('.karta-firma')?.textContent === 'Alfa');
  return strona.$$eval('.karta-bramka li', (l) => Object.fromEntries(l.map((x) => [x.dataset.regula, {
    wynik: x.dataset.wynik, poziom: x.dataset.poziom, znak: x.querySelector('.znak').textContent,
    slowo: x.querySelector('.slowo').textContent }])));
}

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node reguly_na_zywo.mjs path/to/valmo_testowy');
  fs.mkdirSync(ZRZUTY, { recursive: true });
  const uslugi = await martwe_uslugi();
  try {
    await z_panelem(START, 'na-zywo@example.pl', async ({ adres, baza, strona, bledy }) => {
      await strona.setViewportSize({ width: 1024, height: 768 });
      await strona.goto(adres + '#kolejka');
      await strona.waitForSelector('.karta .pusty');
      const ustaw = (c) => strona.evaluate((x) => window.Valmo.api('POST', '/api/ustawienia', x), c);
      await ustaw({ tryb_testowy: true, firma: { nazwa: 'Stolarstwo Jan Stolarz', adres: 'ul. Klonowa 3, 60-102 Poznań' },
        limity: { tylko_dni_robocze: false } });
      sql(baza, "INSERT INTO firmy(id, nazwa, domena, kraj, ocena, status, wzbogacono) VALUES (1, 'Alfa', 'firma1.pl', 'PL', 90, 'draft', 'gotowe')");
      sql(baza, "INSERT INTO kontakty(id, firma_id, rola, email, zweryfikowano) VALUES (1, 1, 'adres ogólny', 'biuro@firma1.pl', ?)",
        [new Date().toISOString().slice(0, 10)]);
      sql(baza, "INSERT INTO drafty(id, firma_id, kontakt_id, do_email, temat, tresc, status, autor) " +
        "VALUES (1, 1, 1, 'biuro@firma1.pl', 'Oferta', ?, 'do_akceptacji', 'AI')", ['Dzień dobry,\nmamy ofertę.' + STOPKA]);

      let wiersze = 0;
      const znaki = {};
      for (const f of FAZY) {
        sql(baza, 'UPDATE kontakty SET imie_nazwisko=?, rola=?, email=? WHERE id=1', [f.kontakt.imie, f.kontakt.rola, f.kontakt.email]);
        sql(baza, 'UPDATE drafty SET do_email=? WHERE id=1', [f.kontakt.email]);
        await ustaw({ zasady: f.zasady, limity: f.limity });
        const wyniki = await karta(strona, adres);
        for (const [regula, oczekiwany] of Object.entries(f.reguly)) {
          const w = wyniki[regula];
          assert.ok(w, `${f.nazwa}: no ${regula} in ${JSON.stringify(wyniki)}`);
          assert.equal(w.wynik, oczekiwany, `${f.nazwa}: ${regula} ${JSON.stringify(w)}`);
          assert.equal(w.slowo, SLOWA[oczekiwany], `${f.nazwa}: ${regula}`);
          (znaki[oczekiwany] = znaki[oczekiwany] || new Set()).add(w.znak);
          wiersze += 1;
        }
        for (const [regula, [wynik, poziom]] of Object.entries(f.inne || {})) {
          assert.deepEqual([wyniki[regula].wynik, wyniki[regula].poziom, wyniki[regula].slowo], [wynik, poziom, SLOWA.ok], `${f.nazwa}: ${regula}`);
        }
        const werdykt = await strona.textContent('.karta-werdykt');
        const zatrzymalaby = Object.values(f.reguly).includes('na_zywo');
        assert.equal(werdykt.includes('przy wysyłce prawdziwej zatrzymałaby'), zatrzymalaby, `${f.nazwa}: ${werdykt}`);
        if (f === FAZY[0]) {
          for (const jezyk of ['pl', 'en', 'de', 'fr', 'es']) {
            await strona.evaluate((j) => window.Valmo.ustaw_jezyk(j), jezyk);
            await strona.waitForFunction(() => document.querySelector('.karta-firma')?.textContent === 'Alfa');
            await strona.screenshot({ path: path.join(ZRZUTY, `kolejka-na-zywo-${jezyk}.png`), fullPage: true });
            assert.deepEqual(await axe_powazne(strona), [], jezyk);
          }
          await strona.evaluate(() => window.Valmo.ustaw_jezyk('pl'));
        }
      }
      assert.equal(wiersze, 8, 'four rules, failing and passing');
      assert.equal(znaki.na_zywo.size, 1);
      assert.ok(![...znaki.na_zywo].some((z) => znaki.ok.has(z)), 'the not-met mark is not the passed mark');
      ok('four live-only rules failing and passing in test mode: the failing ones are not met for real sending, the others keep their marks');
      assert.deepEqual(bledy, [], 'no script errors, dialogs or policy violations');
    }, uslugi.srodowisko);
  } finally {
    uslugi.zamknij();
  }
  console.log(`1..${n}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
