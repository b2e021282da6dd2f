// Every text of the panel's own pages and scripts is a dictionary key with all four
// translations carrying the key's {fields}: the texts marked data-t in pelta/panel/*.html and
// the literals passed to t(...) and the view titles in pelta/panel/js/*.js.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const PANEL = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'pelta', 'panel');
const SLOWNIK = JSON.parse(fs.readFileSync(path.join(PANEL, 'i18n', 'slownik.json'), 'utf8'));
const pola = (s) => [...new Set([...s.matchAll(/\{(\w+)\}/gu)].map((m) => m[1]))].sort().join(',');

const klucze = new Map();
for (const nazwa of fs.readdirSync(PANEL)) {
  if (!nazwa.endsWith('.html')) continue;
  const html = fs.readFileSync(path.join(PANEL, nazwa), 'utf8');
  for (const m of html.matchAll(/<[^>]*\bdata-t(?:="([^"]*)")?[^>]*>([^<]*)</g)) klucze.set((m[1] || m[2]).trim(), nazwa);
}
for (const nazwa of fs.readdirSync(path.join(PANEL, 'js'))) {
  if (!nazwa.endsWith('.js')) continue;
  const js = fs.readFileSync(path.join(PANEL, 'js', nazwa), 'utf8');
  // Literals inside t(...) (a choice between two texts included) and the menu titles of views.
  const wywolania = [...js.matchAll(/\bt\(([^()]*)\)/g)].map((m) => m[1]);
  wywolania.push(...[...js.matchAll(/\btytul:\s*('(?:[^'\\]|\\.)*')/g)].map((m) => m[1]));
  for (const w of wywolania) for (const m of w.matchAll(/'((?:[^'\\]|\\.)*)'/g)) klucze.set(m[1], 'js/' + nazwa);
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
bledy.forEach((b) => console.log(b));
console.log(`${klucze.size} keys; ${bledy.length ? bledy.length + ' faults' : 'all translated'}`);
process.exit(bledy.length ? 1 : 0);
