// The whole program under a random load: the test build started on a seeded profile (companies in
// every status, contacts with and without e-mail and address, queue items in every status,
// letters, exclusions, damaged, empty and non-object analysis and channel records), then several
// clients at once drive the panel API with random but valid-shaped requests. Fails on a crash, a
// sanitizer report, a 500 answer or a failed integrity check of the data base afterwards.
//
//   node bieg_losowy.mjs path/to/valmo_testowy [--sekundy N] [--ziarno S] [--klienci K]
//
// Each client's sequence follows from the seed, which is printed; the interleaving of the
// clients does not, so a replay meets the same requests in a similar order.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { czekaj_na_serwer, konto, martwe_uslugi, sql, wolny_port } from './przegladarka/pomoc.mjs';

function opcje(argv) {
  const o = { program: argv[0], sekundy: 10, ziarno: 2326, klienci: 8 };
  for (let i = 1; i < argv.length; i += 2) {
    const k = argv[i].replace(/^--/, '');
    if (!(k in o) || i + 1 >= argv.length) throw new Error(`unknown option ${argv[i]}`);
    o[k] = Number(argv[i + 1]);
  }
  if (!o.program || !fs.existsSync(o.program)) {
    throw new Error('usage: node bieg_losowy.mjs path/to/valmo_testowy [--sekundy N] [--ziarno S] [--klienci K]');
  }
  return o;
}

// mulberry32: a small seeded generator, so a sequence is the same on every machine.
function generator(ziarno) {
  let a = ziarno >>> 0;
  const los = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const calk = (n) => Math.floor(los() * n);
  return { los, calk, z: (lista) => lista[calk(lista.length)] };
}

const STATUSY_FIRM = ['nowa', 'analizowana', 'brak_kontaktu', 'draft', 'wyslana', 'odrzucona', 'wykluczona'];
const STATUSY_POZYCJI = ['do_akceptacji', 'zaplanowany', 'zatrzymany', 'wysylanie', 'do_druku', 'wyslany',
  'wyslany_test', 'wydrukowany', 'odrzucony', 'blad'];
// Stored JSON as the analysis step and the channel writer leave it, and as damage leaves it.
const ANALIZY = [null, '', '{nie json', '[1, 2]', '"tekst"', 'null', '{}',
  '{"emaile": ["biuro@{d}", "jan@gmail.com"], "impressum_url": "https://{d}/impressum"}',
  '{"emaile": ["salon@booksy.com"], "kontakty": [{"imie_nazwisko": "Ewa Lis"}]}',
  '{"emaile":["info@{d}"],"kontakt_ai":{"kiedy":"2026-01-01"}}',
  '{"social": {"facebook": "https://fb.com/x"}, "technologia": ["WordPress"], "kontakty": "x"}',
  '{"emaile": "nie lista", "social": [1], "technologia": "WordPress"}'];
const KANALY = [null, '', '{nie json', '[]', '"tekst"', '{"wersja": 1}',
  '{"wersja": 99, "kanaly": {"email": {"ok": true, "adresy": {"biuro@{d}": "uzasadniony_interes"}}, ' +
    '"list": {"ok": true}, "telefon": {"ok": false}}}',
  '{"kanaly": {"email": "x", "list": [], "telefon": null}}'];

// The seeded profile: n companies, a quarter of them with hand-added contacts without e-mail.
function zasiej(baza, n, g) {
  const wiersze = [];
  for (let i = 1; i <= n; i++) {
    const d = `firma${i}.pl`;
    const zamien = (t) => (typeof t === 'string' ? t.replaceAll('{d}', d) : t);
    wiersze.push([i, `Firma ${i}`, g.z(['Warszawa', 'Kraków', 'Łódź', null]),
      g.los() < 0.6 ? `ul. Polna ${i}\n00-${String(100 + i).padStart(3, '0')} Warszawa` : g.z([null, '', 'Polna']),
      g.los() < 0.7 ? `https://${d}` : null, g.los() < 0.8 ? d : null, g.z(STATUSY_FIRM),
      g.los() < 0.7 ? g.calk(101) : null, zamien(g.z(ANALIZY)), zamien(g.z(KANALY)), g.z(['osm', 'places', null])]);
  }
  sql(baza, 'WITH w(v) AS (SELECT value FROM json_each(?)) INSERT INTO firmy(id, nazwa, miasto, adres, www, ' +
    'domena, status, ocena, analiza, kanaly, zrodlo, kraj, dodano) SELECT v->>0, v->>1, v->>2, v->>3, v->>4, ' +
    "v->>5, v->>6, v->>7, v->>8, v->>9, v->>10, 'PL', datetime('now') FROM w", [JSON.stringify(wiersze)]);
  const kontakty = [];
  const pozycje = [];
  for (let i = 1; i <= n; i++) {
    if (g.los() < 0.5) kontakty.push([i, g.z(['Jan Stolarz', null, '']), g.z(['właściciel', null]), g.los() < 0.5 ? `biuro@firma${i}.pl` : null]);
    if (g.los() < 0.3) kontakty.push([i, 'Anna Nowak', null, g.los() < 0.5 ? `anna@gmail.com` : null]);
    for (let k = g.calk(3); k > 0; k--) {
      const list = g.los() < 0.3;
      pozycje.push([i, list ? 'list' : 'mail', g.z(STATUSY_POZYCJI), list ? null : `biuro@firma${i}.pl`,
        list ? `Firma ${i}\nul. Polna ${i}\n00-001 Warszawa` : null, `Temat ${i}`,
        `Dzień dobry,\nlist nr ${i} — zażółć gęślą jaźń.\n`, g.z(['szablon', 'ai', null])]);
    }
  }
  sql(baza, 'WITH w(v) AS (SELECT value FROM json_each(?)) INSERT OR IGNORE INTO kontakty(firma_id, imie_nazwisko, ' +
    'rola, email) SELECT v->>0, v->>1, v->>2, v->>3 FROM w', [JSON.stringify(kontakty)]);
  sql(baza, 'WITH w(v) AS (SELECT value FROM json_each(?)) INSERT INTO drafty(firma_id, rodzaj, status, do_email, ' +
    "do_adres, temat, tresc, autor, utworzono) SELECT v->>0, v->>1, v->>2, v->>3, v->>4, v->>5, v->>6, v->>7, " +
    "datetime('now') FROM w", [JSON.stringify(pozycje)]);
  sql(baza, "INSERT INTO wykluczenia(wartosc, powod, dodano) VALUES ('firma3.pl', 'test', datetime('now')), " +
    "('anna@gmail.com', NULL, datetime('now')), ('Firma 5', 'nazwa', datetime('now'))");
  return { firmy: n, pozycje: sql(baza, 'SELECT max(id) FROM drafty')[0][0] || 1 };
}

// One random valid-shaped request: [method, path, body or undefined].
function zadanie(g, z) {
  const f = () => 1 + g.calk(z.firmy + 5);
  const p = () => 1 + g.calk(z.pozycje + 5);
  const los = [
    [6, () => {
      const q = new URLSearchParams({ limit: String(g.z([1, 10, 50, 1000])), offset: String(g.calk(z.firmy)) });
      if (g.los() < 0.5) q.set('kontakt', g.z(['tak', 'bez', 'wszystkie', '']));
      if (g.los() < 0.3) q.set('status', g.z(STATUSY_FIRM));
      if (g.los() < 0.2) q.set('q', g.z(['Firma', '1', 'Kraków', '%', '_']));
      return ['GET', 'api/firmy?' + q];
    }],
    [1, () => ['GET', 'api/firmy' + g.z(['', '?kontakt=wszystkie', '?kontakt=bez'])]],
    [3, () => ['GET', `api/firma/${f()}`]],
    [1, () => ['GET', `api/firma/${f()}/geo`]],
    [2, () => ['GET', g.z(['api/kolejka', 'api/kolejka/lista', 'api/kolejka/nastepny'])]],
    [2, () => ['GET', `api/kolejka/${p()}`]],
    [2, () => ['GET', 'api/drafty?status=' + g.z(['do_akceptacji', 'wyslane', 'zaplanowane', 'listy', 'odrzucony'])]],
    [2, () => ['GET', g.z(['api/stan', 'api/podsumowanie', 'api/dziennik', 'api/wykluczenia', 'api/konto',
      'api/ustawienia'])]],
    [2, () => ['POST', `api/firma/${f()}/kontakt`, g.los() < 0.6 ? { imie_nazwisko: 'Jan Stolarz', rola: 'właściciel' }
      : { imie_nazwisko: 'Ola Kos', email: `ola${g.calk(1000)}@firma${f()}.pl` }]],
    [1, () => ['POST', `api/firma/${f()}/status`, { status: g.z(STATUSY_FIRM) }]],
    [1, () => ['POST', `api/firma/${f()}/zgoda`, g.los() < 0.5 ? { data: '2026-01-02', forma: 'mail' } : {}]],
    [1, () => ['POST', `api/draft/${p()}`, { temat: 'Nowy temat', tresc: 'Nowa treść ąę.\n', do_email: `biuro@firma${f()}.pl`,
      do_adres: 'Firma\nul. Polna 1\n00-001 Warszawa' }]],
    [1, () => ['POST', `api/draft/${p()}/${g.z(['akceptuj', 'ok', 'odrzuc', 'wstrzymaj'])}`,
      { potwierdzam: g.los() < 0.5 }]],
    [1, () => ['POST', 'api/drafty/akceptuj', { ids: [p(), p(), p()], potwierdzam: g.los() < 0.5 }]],
    [1, () => g.los() < 0.5
      ? ['POST', 'api/wykluczenia', { wartosc: `firma${f()}.pl`, powod: 'test' }]
      : ['POST', 'api/wykluczenia/usun', { wartosc: `firma${f()}.pl` }]],
    [1, () => ['POST', 'api/wykluczenia', { tekst: `firma${f()}.pl\nFirma ${f()}\nx${f()}@gmail.com`, powod: 'lista' }]],
    [1, () => ['POST', 'api/listy/eksport', { format: g.z(['pdf', 'docx', 'csv']), ponownie: g.los() < 0.5 }]],
    // Background tasks against the dead outside services: each ends in its own error.
    [0.3, () => ['POST', 'api/firmy/drafty', { ids: [f(), f()] }]],
    [0.3, () => ['POST', 'api/przygotuj-kolejne', { n: 1 + g.calk(3) }]],
  ];
  const suma = los.reduce((s, [w]) => s + w, 0);
  let r = g.los() * suma;
  for (const [w, zrob] of los) {
    if ((r -= w) < 0) return zrob();
  }
  return los[0][1]();
}

const ZNAKI_SANITYZERA = /ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|SUMMARY: \w+Sanitizer/;

async function main() {
  const o = opcje(process.argv.slice(2));
  const t0 = Date.now();
  const czas = () => `${((Date.now() - t0) / 1000).toFixed(1)} s`;
  console.log(`seed ${o.ziarno}, ${o.klienci} clients, ${o.sekundy} s, program ${o.program}`);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'valmo-bieg-'));
  const uslugi = await martwe_uslugi();
  let wyjscie = '';
  let proces = null;
  const wynik = { zadan: 0, bledow500: [], awaria: null, kody: {}, odmowy: {}, najdluzej: { ms: 0 } };
  try {
    const port = await wolny_port();
    const adres = `http://127.0.0.1:${port}/`;
    // Company sites resolve to loopback through the test build's seam (nothing listens there), so
    // the site reader of the message tasks and the worker asks no name server and reaches no site.
    proces = spawn(o.program, ['--strony-na-petli', String(port), '--bez-przegladarki'], {
      env: { ...process.env, LOCALAPPDATA: path.join(tmp, 'lad'), XDG_CONFIG_HOME: path.join(tmp, 'konfiguracja'),
             ...uslugi.srodowisko },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    // Each piece is searched as it comes; the whole output once more at the end.
    let zgloszony = false;
    const czytaj = (d) => {
      wyjscie += d;
      zgloszony ||= ZNAKI_SANITYZERA.test(String(d));
    };
    proces.stdout.on('data', czytaj);
    proces.stderr.on('data', czytaj);
    const koniec = new Promise((ok) => proces.on('exit', (kod, sygnal) => ok({ kod, sygnal })));
    await czekaj_na_serwer(adres, proces);
    const token = await konto(adres, 'bieg@example.pl');
    const naglowki = { Cookie: `vm_sesja=${token}`, 'X-Jezyk': 'pl', 'Content-Type': 'application/json' };
    await fetch(adres + 'api/wykluczenia', { headers: naglowki });  // opens the profile's data base
    const baza = path.join(tmp, 'lad', 'Valmo', 'dane', 'profile', 'moj-profil', 'pelta.db');
    const z = zasiej(baza, 60, generator(o.ziarno));
    console.log(`profile: ${z.firmy} companies, ${z.pozycje} queue items, ready at ${czas()}`);

    const do_konca = Date.now() + o.sekundy * 1000;
    const klient = async (nr) => {
      const g = generator(o.ziarno * 1000 + nr + 1);
      while (Date.now() < do_konca && !wynik.awaria) {
        const [metoda, sciezka, cialo] = zadanie(g, z);
        const numer = ++wynik.zadan;
        let odp;
        const start = Date.now();
        try {
          odp = await fetch(adres + sciezka, { method: metoda, headers: naglowki,
            body: cialo === undefined ? undefined : JSON.stringify(cialo), signal: AbortSignal.timeout(120000) });
          const tresc = await odp.text();
          if (odp.status >= 400 && odp.status < 500) {
            const klucz = `${metoda} /${sciezka.replace(/[0-9]+/g, 'N').replace(/\?.*/, '')} ${odp.status} ` +
              tresc.slice(0, 120);
            wynik.odmowy[klucz] = (wynik.odmowy[klucz] || 0) + 1;
          }
        } catch (e) {
          wynik.awaria ??= `request ${numer} (client ${nr}) ${metoda} /${sciezka} got no answer: ${e.cause?.code || e}`;
          return;
        }
        wynik.kody[odp.status] = (wynik.kody[odp.status] || 0) + 1;
        if (Date.now() - start > wynik.najdluzej.ms) wynik.najdluzej = { ms: Date.now() - start, zadanie: `${metoda} /${sciezka}` };
        if (odp.status >= 500) wynik.bledow500.push(`${metoda} /${sciezka} ${JSON.stringify(cialo ?? null)}`);
        if (zgloszony) wynik.awaria ??= `sanitizer report after request ${numer}`;
      }
    };
    await Promise.all(Array.from({ length: o.klienci }, (_, i) => klient(i)));
    const koniec_zadan = czas();
    const zyl = proces.exitCode === null && proces.signalCode === null;
    if (zyl) proces.kill('SIGTERM');
    const stop = await Promise.race([koniec, new Promise((ok) => setTimeout(() => ok(null), 60000))]);
    if (!zyl) wynik.awaria ??= `the program ended during the run (${JSON.stringify(stop)})`;
    else if (stop === null) wynik.awaria ??= 'the program did not stop within 60 s of SIGTERM';
    console.log(`requests ended at ${koniec_zadan}, program stopped at ${czas()}`);
    const sanityzer = ZNAKI_SANITYZERA.test(wyjscie);
    let spojnosc = 'not run';
    if (fs.existsSync(baza)) spojnosc = sql(baza, 'PRAGMA integrity_check').map((r) => r[0]).join('; ');
    console.log(`requests ${wynik.zadan}, answers by status ${JSON.stringify(wynik.kody)}, slowest ` +
      `${wynik.najdluzej.ms} ms (${wynik.najdluzej.zadanie})`);
    for (const [k, n] of Object.entries(wynik.odmowy).sort((a, b) => b[1] - a[1])) console.log(`  ${n} x ${k}`);
    console.log(`crashes ${wynik.awaria && !sanityzer ? 1 : 0}, sanitizer reports ${sanityzer ? 1 : 0}, ` +
      `500s ${wynik.bledow500.length}, integrity check: ${spojnosc}`);
    const bledy = [];
    if (wynik.awaria) bledy.push(wynik.awaria);
    if (sanityzer) bledy.push('sanitizer output:\n' + wyjscie.slice(wyjscie.search(ZNAKI_SANITYZERA), wyjscie.search(ZNAKI_SANITYZERA) + 12000));
    for (const b of [...new Set(wynik.bledow500)].slice(0, 20)) bledy.push('500: ' + b);
    if (spojnosc !== 'ok') bledy.push('integrity check: ' + spojnosc);
    if (bledy.length) {
      console.log(`FAILED (seed ${o.ziarno}):\n` + bledy.join('\n'));
      if (!sanityzer && wynik.awaria) console.log('program output (end):\n' + wyjscie.slice(-4000));
      process.exitCode = 1;
    } else {
      console.log('ok');
    }
  } finally {
    if (proces && proces.exitCode === null) proces.kill('SIGKILL');
    uslugi.zamknij();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

await main();
// Kept-alive sockets of the finished run would hold the process for a minute.
process.exit();
