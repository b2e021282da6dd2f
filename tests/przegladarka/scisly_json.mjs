// Every answer is strict JSON, also after a save of NaN, infinities or a number too large for a
// double: the state document and the settings parse with a parser that refuses those words, and
// the settings view in headless Chromium still draws its form, showing the field's default where
// the stored value is no finite number, so the user can save a correction.
//
//   node scisly_json.mjs path/to/start
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';

import { z_panelem } from './pomoc.mjs';

const START = process.argv[2];
let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

// Python's json.loads with parse_constant raising: NaN, Infinity and -Infinity are refused.
function scisle(tekst, opis) {
  const r = spawnSync('python3', ['-c',
    'import json, sys\n' +
    'def nie(c): raise ValueError("non-finite " + c)\n' +
    'json.loads(sys.stdin.read(), parse_constant=nie)\n'], { input: tekst, encoding: 'utf8' });
  assert.equal(r.status, 0, `${opis}: not strict JSON: ${r.stderr}`);
}

const WARTOSCI = ['NaN', 'Infinity', '-Infinity', '1e400'];
// The field, the body that saves the value there, and the control's value the form then shows.
const POLA = [
  { nazwa: 'limity.maili_dziennie (repaired)', cialo: (w) => `{"limity": {"maili_dziennie": ${w}}}` },
  { nazwa: 'tryb_testowy', cialo: (w) => `{"tryb_testowy": ${w}}` },
  { nazwa: 'nadawca.smtp_port', cialo: (w) => `{"nadawca": {"smtp_port": ${w}}}`, pole: '#u-nadawca-smtp_port' },
  { nazwa: 'odbiorcy.obszar.lat', cialo: (w) => `{"odbiorcy": {"obszar": {"lat": ${w}}}}` },
  { nazwa: 'an unknown key', cialo: (w) => `{"nieznany_klucz": ${w}}` },
];

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node scisly_json.mjs path/to/start');
  await z_panelem(START, 'scisly@example.pl', async ({ adres, strona, bledy }) => {
    await strona.goto(adres + '#profile');
    await strona.waitForSelector('#u-limity-maili_dziennie');
    const domyslny_port = await strona.inputValue('#u-nadawca-smtp_port');
    for (const pole of POLA) {
      for (const w of WARTOSCI) {
        const opis = `${w} in ${pole.nazwa}`;
        const zapis = await strona.evaluate(async (c) => {
          const o = await fetch('/api/ustawienia', { method: 'POST', body: c, headers: { 'Content-Type': 'application/json' } });
          return { status: o.status, tekst: await o.text() };
        }, pole.cialo(w));
        assert.equal(zapis.status, 200, `${opis}: ${zapis.tekst}`);
        scisle(zapis.tekst, `${opis}, the save's answer`);
        for (const sciezka of ['/api/stan', '/api/ustawienia']) {
          const t = await strona.evaluate(async (s) => (await fetch(s)).text(), sciezka);
          scisle(t, `${opis}, ${sciezka}`);
        }
        await strona.reload();
        await strona.waitForSelector('#u-limity-maili_dziennie');
        if (pole.pole) assert.equal(await strona.inputValue(pole.pole), domyslny_port, `${opis}: the default is shown`);
        assert.deepEqual(bledy, [], `${opis}: no script errors`);
      }
      ok(`${pole.nazwa}: after each of ${WARTOSCI.join(', ')} every answer is strict JSON and the form is drawn`);
    }
    // The default shown is saved back as a correction.
    await strona.click('button[data-zapisz="nadawca"]');
    await strona.locator('form[data-grupa="nadawca"] .wynik-zapisu:not([hidden])').waitFor();
    const u = await strona.evaluate(async () => (await fetch('/api/ustawienia')).json());
    assert.equal(String(u.nadawca.smtp_port), domyslny_port);
    ok('the shown default saves back as the correction');
    console.log(`1..${n}`);
  });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
