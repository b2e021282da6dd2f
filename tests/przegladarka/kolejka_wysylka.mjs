// The approval card while its mail is being sent: the answer of the single approval comes only
// once the mailbox took the mail, which may take minutes, so the card says the mail is being sent
// and keeps its buttons off until the answer comes. The approval's answer is held back in the
// browser; every outside address points at a local fake that refuses everything.
//
//   node kolejka_wysylka.mjs path/to/start
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { martwe_uslugi, sql, z_panelem } from './pomoc.mjs';

const START = process.argv[2];

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node kolejka_wysylka.mjs path/to/start');
  const uslugi = await martwe_uslugi();
  try {
    await z_panelem(START, 'wysylka@example.pl', async ({ adres, baza, strona, bledy }) => {
      await strona.goto(adres + '#kolejka');
      await strona.waitForSelector('.karta .pusty');
      sql(baza, "INSERT INTO firmy(id, nazwa, domena, ocena, status) VALUES (1, 'Alfa', 'alfa.pl', 90, 'nowa')", []);
      sql(baza, "INSERT INTO drafty(id, firma_id, do_email, temat, tresc, status, autor) " +
        "VALUES (1, 1, 'biuro@alfa.pl', 'Temat', 'Dzień dobry', 'do_akceptacji', 'AI')", []);
      let pusc;
      const puszczona = new Promise((r) => { pusc = r; });
      let zatrzymana;
      const doszla = new Promise((r) => { zatrzymana = r; });
      await strona.route(/\/api\/draft\/1\/akceptuj$/, async (trasa) => {
        zatrzymana();
        await puszczona;
        await trasa.fulfill({ status: 200, contentType: 'application/json',
          body: JSON.stringify({ wyslano: true, opis: 'Wysłano przez smtp.test', bramka: [] }) });
      });
      await strona.reload();
      await strona.waitForSelector('.karta-firma');
      await strona.click('#karta-akceptuj');
      await doszla;
      assert.equal(await strona.textContent('.karta-komunikat'), 'Wysyłanie maila… To może potrwać kilka minut.');
      assert.equal(await strona.isDisabled('#karta-akceptuj'), true);
      pusc();
      await strona.waitForFunction(() => /^(Wysłano|Zapisano testowo mail) do biuro@alfa\.pl\.Wysłano przez smtp\.test$/.test(document.querySelector('.karta-komunikat').textContent));
      ok('the card says the mail is being sent until the answer comes, then shows the answer');

      assert.deepEqual(bledy, [], 'no script errors, dialogs or policy violations');
      console.log(`1..${n}`);
    }, uslugi.srodowisko);
  } finally {
    uslugi.zamknij();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
