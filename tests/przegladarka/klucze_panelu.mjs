// Every text of the panel's own pages and scripts is a dictionary key with all four
// translations carrying the key's {fields}: the texts marked data-t in pelta/panel/*.html, the
// literals passed to t(...) (also those holding parentheses, and a choice between two texts), the
// texts of tables marked N_(...), the view titles in pelta/panel/js/*.js and the names of every
// stored code the panel shows (Valmo.KODY_DANYCH). Codes whose names were decided show those
// names in all five languages.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const PANEL = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'pelta', 'panel');
const SLOWNIK = JSON.parse(fs.readFileSync(path.join(PANEL, 'i18n', 'slownik.json'), 'utf8'));
const pola = (s) => [...new Set([...s.matchAll(/\{(\w+)\}/gu)].map((m) => m[1]))].sort().join(',');

// The names of stored codes that were settled on purpose, in every panel language.
const NAZWY_KODOW = [
  ['status_firmy', 'analizowana', { pl: 'przeanalizowana', en: 'analysed', de: 'analysiert', fr: 'analysée', es: 'analizada' }],
];

// The value of a JavaScript string literal's source (quotes included).
const wartosc = (zrodlo) => vm.runInNewContext(zrodlo);

// The string literals of the first argument of every call nazwa(...) in js: one literal or a
// choice between literals (a ? 'x' : 'y'), read up to the argument's end, so a text holding
// parentheses or commas counts whole.
function literaly(js, nazwa) {
  const wynik = [];
  const wywolanie = new RegExp(`(?<![\\w$.])(?:V\\.)?${nazwa}\\(`, 'g');
  for (let m = wywolanie.exec(js); m; m = wywolanie.exec(js)) {
    let glebokosc = 1;
    for (let i = m.index + m[0].length; i < js.length && glebokosc > 0; i++) {
      const c = js[i];
      if (c === "'" || c === '"') {
        let j = i + 1;
        while (j < js.length && js[j] !== c) j += js[j] === '\\' ? 2 : 1;
        if (glebokosc === 1) wynik.push(wartosc(js.slice(i, j + 1)));
        i = j;
      } else if ('([{'.includes(c)) {
        glebokosc++;
      } else if (')]}'.includes(c)) {
        glebokosc--;
      } else if (c === ',' && glebokosc === 1) {
        break;
      }
    }
  }
  return wynik;
}

// The shared script run without a page, in the language jezyk: its exported helpers.
function wspolne(jezyk) {
  const okno = {
    VALMO_SLOWNIK: SLOWNIK,
    localStorage: { getItem: () => jezyk, setItem() {} },
  };
  okno.window = okno;
  vm.runInNewContext(fs.readFileSync(path.join(PANEL, 'js', 'wspolne.js'), 'utf8'),
    Object.assign(okno, { navigator: { language: jezyk }, document: {} }));
  return okno.Valmo;
}

const klucze = new Map();
for (const nazwa of fs.readdirSync(PANEL)) {
  if (!nazwa.endsWith('.html')) continue;
  const html = fs.readFileSync(path.join(PANEL, nazwa), 'utf8');
  for (const m of html.matchAll(/<[^>]*\bdata-t(?:="([^"]*)")?[^>]*>([^<]*)</g)) klucze.set((m[1] || m[2]).trim(), nazwa);
}
for (const nazwa of fs.readdirSync(path.join(PANEL, 'js'))) {
  if (!nazwa.endsWith('.js')) continue;
  const js = fs.readFileSync(path.join(PANEL, 'js', nazwa), 'utf8');
  const teksty = [...literaly(js, 't'), ...literaly(js, 'N_')];
  teksty.push(...[...js.matchAll(/\btytul:\s*('(?:[^'\\]|\\.)*')/g)].map((m) => wartosc(m[1])));
  for (const t of teksty) klucze.set(t, 'js/' + nazwa);
}
const V = wspolne('pl');
for (const [zbior, kody] of Object.entries(V.KODY_DANYCH)) {
  for (const nazwa of Object.values(kody)) klucze.set(nazwa, `KODY_DANYCH.${zbior}`);
}

const bledy = [];
for (const [klucz, skad] of klucze) {
  const wpis = SLOWNIK[klucz];
  if (!wpis) { bledy.push(`${skad}: missing key ${JSON.stringify(klucz)}`); continue; }
  for (const j of ['en', 'de', 'es', 'fr']) {
    if (typeof wpis[j] !== 'string' || !wpis[j].trim()) bledy.push(`${skad}: ${JSON.stringify(klucz)} lacks ${j}`);
    else if (pola(wpis[j]) !== pola(klucz)) bledy.push(`${skad}: ${JSON.stringify(klucz)} [${j}] has other fields`);
  }
}
for (const [zbior, kod, nazwy] of NAZWY_KODOW) {
  for (const [jezyk, nazwa] of Object.entries(nazwy)) {
    const pokazana = wspolne(jezyk).kod(zbior, kod);
    if (pokazana !== nazwa) bledy.push(`${zbior}.${kod} [${jezyk}] shows ${JSON.stringify(pokazana)}, not ${JSON.stringify(nazwa)}`);
  }
}
bledy.forEach((b) => console.log(b));
console.log(`${klucze.size} keys; ${bledy.length ? bledy.length + ' faults' : 'all translated'}`);
process.exit(bledy.length ? 1 : 0);
