// Every view of the panel's view registry in each of the five panel languages: none of the
// panel's own visible texts, labels, placeholders or titles is a Polish dictionary key in a
// non-Polish panel or a settings key; a screenshot of each at 1280x800 under $VALMO_ZRZUTY; no axe-core violation of impact
// serious or critical; every control of the view reachable with Tab, with a visible focus. Then,
// with a seeded profile (a company in each status, items in each status, journal lines of each
// type), every view in English and German shows none of the stored codes as it is.
//
//   node widoki.mjs path/to/valmo_testowy
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { api, notuj_odczyty, odczytane, sql, uslugi_pod, z_panelem } from './pomoc.mjs';

const START = process.argv[2];
const TU = path.dirname(fileURLToPath(import.meta.url));
const SLOWNIK = JSON.parse(fs.readFileSync(path.join(TU, '../../pelta/panel/i18n/slownik.json'), 'utf8'));
const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const ZRZUTY = process.env.VALMO_ZRZUTY || path.join(TU, '../../build/zrzuty');
const JEZYKI = ['pl', 'en', 'de', 'es', 'fr'];

let n = 0;
const ok = (opis) => console.log(`ok ${++n} - ${opis}`);

// Every key of the settings document, nested ones included.
function klucze(wartosc, zbior = new Set()) {
  if (wartosc && typeof wartosc === 'object' && !Array.isArray(wartosc)) {
    for (const [k, v] of Object.entries(wartosc)) {
      zbior.add(k);
      klucze(v, zbior);
    }
  }
  return zbior;
}

// The panel's own texts on the page: visible text nodes and the labelling attributes of the
// header and the view, without what the data fields of a view hold (values of inputs).
function teksty_strony() {
  const wynik = [];
  const widoczny = (e) => !!(e.offsetWidth || e.offsetHeight || e.getClientRects().length);
  const korzen = document.body;
  const chodz = document.createTreeWalker(korzen, NodeFilter.SHOW_TEXT);
  for (let w = chodz.nextNode(); w; w = chodz.nextNode()) {
    const e = w.parentElement;
    const s = w.textContent.trim();
    if (!s || !e || e.closest('script, style, option, .maplibregl-ctrl-attrib')) continue;
    if (widoczny(e)) wynik.push({ tekst: s, gdzie: e.tagName.toLowerCase() });
  }
  for (const e of korzen.querySelectorAll('[placeholder], [title], [aria-label], [alt]')) {
    if (e.closest('.maplibregl-map')) continue;  // the map library's own controls
    for (const a of ['placeholder', 'title', 'aria-label', 'alt']) {
      const v = (e.getAttribute(a) || '').trim();
      if (v) wynik.push({ tekst: v, gdzie: `${e.tagName.toLowerCase()}[${a}]` });
    }
  }
  for (const o of korzen.querySelectorAll('select option')) {
    const s = o.textContent.trim();
    if (s) wynik.push({ tekst: s, gdzie: 'option' });
  }
  return wynik;
}

// The controls of the view and the header that Tab should reach.
function sterowanie() {
  const wszystkie = document.querySelectorAll(
    'header a[href], header button, header select, section.widok-tresc :is(a[href], button, input, select, textarea, [tabindex="0"])');
  const wynik = [];
  for (const e of wszystkie) {
    if (e.disabled || e.closest('[hidden], .maplibregl-map')) continue;
    // A closed menu group shows its links only once opened (its summary is reached instead).
    if (e.closest('details:not([open])') && !e.matches('summary')) continue;
    if (!(e.offsetWidth || e.offsetHeight)) continue;
    if (e.type === 'hidden') continue;
    wynik.push(e);
  }
  wynik.forEach((e, i) => e.setAttribute('data-klawisz', String(i)));
  return wynik.length;
}

// Whether the focused element shows its focus (an outline or a ring).
function fokus() {
  const e = document.activeElement;
  if (!e || e === document.body) return null;
  const s = getComputedStyle(e);
  const widac = (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== 'none';
  return { nr: e.getAttribute('data-klawisz'), widac, opis: e.outerHTML.slice(0, 120) };
}

// Every registered view, those opened from another view (not from the menu) included.
async function widoki_menu(strona) {
  await strona.waitForSelector('#menu a[data-widok]');
  return strona.evaluate(() => window.Valmo.widoki());
}

async function pokaz_widok(strona, id) {
  await strona.evaluate((i) => { window.location.hash = '#' + i; }, id);
  await strona.waitForSelector(`section.widok-tresc[data-widok="${id}"]`);
  // A hash change is no navigation, so the page's network-idle state says nothing here: a view
  // that draws in steps is done once none of its calls is open and none was for a while.
  await strona.waitForFunction(() => window.__w_toku === 0 && performance.now() - window.__ostatni > 250);
}

// Counts the page's open fetch calls, for pokaz_widok.
function licz_wywolania() {
  const fetch_ = window.fetch;
  window.__w_toku = 0;
  window.__ostatni = 0;
  window.fetch = function (...a) {
    window.__w_toku += 1;
    return fetch_.apply(this, a).finally(() => {
      window.__w_toku -= 1;
      window.__ostatni = performance.now();
    });
  };
}

// Every outside service at one loopback fake: the geocoder finds one town, the rest find nothing.
async function fake_uslug() {
  const serwer = http.createServer((req, res) => {
    req.resume();
    res.writeHead(200, { 'Content-Type': 'application/json' });
    if (req.url.startsWith('/search')) {
      res.end(JSON.stringify([{ name: 'Poznań', display_name: 'Poznań, województwo wielkopolskie, Polska',
        lat: '52.4082663', lon: '16.9335199', addresstype: 'city', type: 'city' }]));
    } else {
      res.end('[]');
    }
  });
  await new Promise((ok) => serwer.listen(0, '127.0.0.1', ok));
  return serwer;
}

// Stored codes that must never reach the screen as they are: statuses of companies and items,
// channels, journal types, a contact role, gateway rule keys and a name key of the exclusion list.
const STATUSY_FIRM = ['nowa', 'analizowana', 'brak_kontaktu', 'draft', 'wyslana', 'odrzucona', 'wykluczona'];
const STATUSY_POZYCJI = ['draft', 'do_akceptacji', 'zaplanowany', 'wysylanie', 'wyslany', 'wyslany_test', 'odrzucony',
  'zatrzymany', 'do_druku', 'wydrukowany'];
const TYPY_DZIENNIKA = ['szukaj', 'research', 'maile', 'bramka', 'wysylka', 'lista', 'ceidg', 'analiza', 'akceptacja',
  'zgoda', 'wzbogacanie', 'poprawka', 'geo', 'eksport', 'import', 'kampania'];
const REGULY = ['adres', 'adres_pocztowy', 'adres_techniczny', 'adresat', 'domena_firmowa', 'limit_dzienny', 'nadawca',
  'nazwany_kontakt', 'obce_linki', 'podstawa_prawna', 'ponowny_kontakt', 'pora', 'rezygnacja', 'rodo', 'sprzeciw',
  'swiezosc', 'wykluczenia', 'zwrot'];
const KLUCZ_NAZWY = 'nazwa:8 biuro rachunkowe';
const KODY = [...new Set([...STATUSY_FIRM, ...STATUSY_POZYCJI, 'email', 'mail', 'list', 'telefon', ...TYPY_DZIENNIKA,
  'adres ogólny', ...REGULY, KLUCZ_NAZWY])];

// A profile with one company in each status, an item in each status (mails and a letter), a
// contact of the general-address role, a journal line of each type and a name entry of the
// exclusion list; the card view shows the first company.
function zasiej(baza) {
  STATUSY_FIRM.forEach((status, i) => {
    sql(baza, "INSERT INTO firmy(id, nazwa, domena, miasto, kraj, telefon, ocena, status, kanaly) VALUES (?, ?, ?, 'Gdańsk', " +
      "'PL', '58 123 40 40', ?, ?, ?)", [i + 1, `Firma ${i + 1}`, `firma${i + 1}.pl`, 90 - i, status,
      JSON.stringify({ kanaly: { email: { ok: false, bez_ostrzezenia: true, powod: 'Jest adres e-mail firmy: biuro@firma1.pl' },
        list: { ok: true, powod: 'Jest adres pocztowy' }, telefon: { ok: false, info: true, powod: '58 123 40 40' } } })]);
    sql(baza, "INSERT INTO kontakty(firma_id, rola, email, zweryfikowano) VALUES (?, 'adres ogólny', ?, '2026-01-01T10:00:00')",
      [i + 1, `biuro@firma${i + 1}.pl`]);
  });
  STATUSY_POZYCJI.forEach((status, i) => {
    const list = status === 'do_druku' || status === 'wydrukowany';
    sql(baza, 'INSERT INTO drafty(firma_id, rodzaj, do_email, do_adres, temat, tresc, status, autor, plan, wyslano) ' +
      "VALUES (1, ?, ?, ?, ?, 'Dzień dobry', ?, 'AI', '2099-01-01T10:00:00', '2026-01-01T10:00:00')",
      [list ? 'list' : 'mail', list ? null : 'biuro@firma1.pl', list ? 'ul. Długa 1\n80-001 Gdańsk' : null, `Temat ${i}`, status]);
  });
  TYPY_DZIENNIKA.forEach((typ) => sql(baza, "INSERT INTO dziennik(czas, typ, opis) VALUES ('2026-01-01T10:00:00', ?, 'x')", [typ]));
  sql(baza, "INSERT INTO wykluczenia(wartosc, powod, dodano, nazwa) VALUES (?, 'klient', '2026-01-01T10:00:00', " +
    "'8 Biuro Rachunkowe')", [KLUCZ_NAZWY]);
}

// The stored codes among the visible texts: a whole text, one of its parts between separators,
// or, for a code no word could be (with "_" or ":"), anywhere in it.
function kody_w_tekstach(teksty) {
  const wynik = [];
  for (const { tekst, gdzie } of teksty) {
    const czesci = tekst.split(/\s*[·,;|()]\s*|:\s+|\s+—\s+/).map((c) => c.trim());
    for (const k of KODY) {
      if (tekst === k || czesci.includes(k) || (/[_:]/.test(k) && tekst.includes(k))) wynik.push(`${gdzie}: "${k}" in "${tekst}"`);
    }
  }
  return wynik;
}

async function main() {
  assert.ok(START && fs.existsSync(START), 'usage: node widoki.mjs path/to/valmo_testowy');
  fs.mkdirSync(ZRZUTY, { recursive: true });
  const uslugi = await fake_uslug();
  const u = `http://127.0.0.1:${uslugi.address().port}`;
  try {
    await sprawdz_widoki(uslugi_pod(u));
  } finally {
    uslugi.close();
  }
  console.log(`1..${n}`);
}

async function sprawdz_widoki(srodowisko) {
  await z_panelem(START, 'widoki@example.pl', async ({ adres, baza, strona, bledy }) => {
    await strona.setViewportSize({ width: 1280, height: 800 });
    await strona.addInitScript(licz_wywolania);
    await strona.goto(adres);
    const ustawienia = await api(strona, '/api/ustawienia');
    const klucze_ustawien = [...klucze(ustawienia)].filter((k) => k.length > 2);
    const widoki = await widoki_menu(strona);
    assert.ok(widoki.length > 0, 'the registry has views');
    ok(`the registry shows ${widoki.length} views: ${widoki.join(', ')}`);
    // The menu groups the views by the user's work; a detail view opens from its list only.
    const menu = await strona.evaluate(() => ({
      gorne: [...document.querySelectorAll('#menu > a')].map((a) => a.dataset.widok),
      grupy: [...document.querySelectorAll('#menu > details')].map((d) => [d.dataset.grupa,
        [...d.querySelectorAll('a')].map((a) => a.dataset.widok)]),
    }));
    assert.deepEqual(menu.gorne, ['pulpit']);
    assert.deepEqual(menu.grupy.map((g) => g[0]), ['znajdz', 'firmy', 'wiadomosci', 'ustawienia']);
    assert.ok(menu.grupy.every((g) => g[1].length > 0) && !menu.grupy.some((g) => g[1].includes('firma')), JSON.stringify(menu));
    ok('the menu has the dashboard and four groups of work, and no company card');

    const bledy_tekstow = [];
    const bledy_axe = [];
    for (const jezyk of JEZYKI) {
      await strona.evaluate((j) => window.Valmo.ustaw_jezyk(j), jezyk);
      for (const id of widoki) {
        await pokaz_widok(strona, id);
        await strona.screenshot({ path: path.join(ZRZUTY, `${id}-${jezyk}.png`) });
        for (const { tekst, gdzie } of await strona.evaluate(teksty_strony)) {
          const wpis = SLOWNIK[tekst];
          if (jezyk !== 'pl' && wpis && wpis[jezyk] && wpis[jezyk] !== tekst) {
            bledy_tekstow.push(`${jezyk} #${id} ${gdzie}: Polish key "${tekst}"`);
          }
          if (klucze_ustawien.includes(tekst)) bledy_tekstow.push(`${jezyk} #${id} ${gdzie}: settings key "${tekst}"`);
        }
        await strona.evaluate(AXE);
        const wynik = await strona.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
        for (const v of wynik.violations) {
          if (v.impact !== 'serious' && v.impact !== 'critical') continue;
          const gdzie = v.nodes.slice(0, 3).map((x) => x.target.join(' ')).join('; ');
          bledy_axe.push(`${jezyk} #${id}: ${v.id} (${v.impact}) at ${gdzie}`);
        }
      }
    }
    ok(`screenshots of ${widoki.length * JEZYKI.length} views at 1280x800 in ${ZRZUTY}`);

    await strona.evaluate(() => window.Valmo.ustaw_jezyk('pl'));
    const bledy_klawiszy = [];
    for (const id of widoki) {
      await pokaz_widok(strona, id);
      const ile = await strona.evaluate(sterowanie);
      await strona.evaluate(() => { document.activeElement && document.activeElement.blur(); window.scrollTo(0, 0); });
      const osiagniete = new Set();
      for (let i = 0; i < ile + 40 && osiagniete.size < ile; i++) {
        await strona.keyboard.press('Tab');
        const f = await strona.evaluate(fokus);
        if (!f || f.nr === null) continue;
        osiagniete.add(f.nr);
        if (!f.widac) bledy_klawiszy.push(`#${id}: no visible focus on ${f.opis}`);
      }
      if (osiagniete.size < ile) {
        const brak = await strona.evaluate((jest) => [...document.querySelectorAll('[data-klawisz]')]
          .filter((e) => !jest.includes(e.getAttribute('data-klawisz'))).map((e) => e.outerHTML.slice(0, 120)), [...osiagniete]);
        bledy_klawiszy.push(`#${id}: not reached with Tab: ${brak.join(' | ')}`);
      }
    }
    // The search circle: a click on the map sets its centre with the default radius, without
    // any tile (no network here).
    await pokaz_widok(strona, 'szukanie');
    await strona.waitForSelector('.maplibregl-canvas');
    await strona.fill('#szukaj-km', '12');
    await strona.click('.mapa', { position: { x: 300, y: 150 } });
    await strona.waitForFunction(() => document.getElementById('szukaj-lat').value !== '');
    const kolo = await strona.evaluate(() => ['lat', 'lon', 'km'].map((k) => Number(document.getElementById('szukaj-' + k).value)));
    assert.ok(kolo[0] > -85 && kolo[0] < 85 && kolo[1] >= -180 && kolo[1] <= 180, String(kolo));
    assert.equal(kolo[2], 12);
    ok('a click on the map without tiles sets the circle centre and keeps the radius');
    await strona.fill('#szukaj-miejsce', 'Poznań');
    await strona.press('#szukaj-miejsce', 'Enter');
    await strona.click('.mapa-miejsca button');
    assert.deepEqual(await strona.evaluate(() => ['lat', 'lon', 'km'].map((k) => document.getElementById('szukaj-' + k).value)),
      ['52.408266', '16.93352', '12']);
    ok('a place found through /api/geo becomes the circle centre');

    // Enter pressed twice before the geocoder answers: the places of one answer are listed once.
    await notuj_odczyty(strona);
    let puscic;
    const puszczenie = new Promise((r) => { puscic = r; });
    let pierwsze = true;
    await strona.route('**/api/geo?*', async (trasa) => {
      if (pierwsze) { pierwsze = false; await puszczenie; }
      await trasa.continue();
    });
    await strona.press('#szukaj-miejsce', 'Enter');
    await strona.press('#szukaj-miejsce', 'Enter');
    const przed = await strona.evaluate(() => window.__przeczytane.filter((a) => a.includes('/api/geo')).length);
    await odczytane(strona, '/api/geo', przed + 1);
    puscic();
    await odczytane(strona, '/api/geo', przed + 2);
    assert.equal(await strona.locator('.mapa-miejsca button').count(), 1);
    await strona.unroute('**/api/geo?*');
    await strona.click('.mapa-miejsca button');
    ok('a second search for a place before the first answer lists its places once');
    await strona.locator('.mapa').scrollIntoViewIfNeeded();
    await strona.waitForLoadState('networkidle');
    await strona.screenshot({ path: path.join(ZRZUTY, 'szukanie-kolo.png') });

    // One point, as the company card shows it: a marker and no circle fields.
    await strona.evaluate(() => {
      const kontener = document.createElement('div');
      kontener.id = 'karta-punkt';
      document.querySelector('section.widok-tresc').appendChild(kontener);
      window.Valmo.mapa(kontener, { punkt: { lat: 52.4, lon: 16.9 } });
    });
    await strona.waitForSelector('#karta-punkt .maplibregl-marker');
    assert.equal(await strona.locator('#karta-punkt input').count(), 0);
    ok('a point is shown as one marker without the circle fields');

    // The map style reaches outside only at the one origin the pages' policy allows.
    const csp = await strona.evaluate(async () => (await fetch('/')).headers.get('content-security-policy'));
    const zrodlo = /connect-src 'self' (https:\/\/[^ ;]+)/.exec(csp)[1];
    const adresy = await strona.evaluate(() => {
      const s = window.VALMO_STYL_MAPY;
      return [s.glyphs, s.sprite, ...Object.values(s.sources).flatMap((z) => [z.url, ...(z.tiles || [])])].filter(Boolean);
    });
    assert.ok(adresy.length > 0 && adresy.every((a) => a.startsWith(zrodlo + '/')), `${adresy} outside ${zrodlo}`);
    ok(`every address of the map style lies under the policy's tile origin ${zrodlo}`);

    // With a seeded profile no view shows a stored code as it is, in English or German.
    zasiej(baza);
    await strona.evaluate(() => window.sessionStorage.setItem('vm_firma', '1'));
    const bledy_kodow = [];
    for (const jezyk of ['en', 'de']) {
      await strona.evaluate((j) => window.Valmo.ustaw_jezyk(j), jezyk);
      for (const id of widoki) {
        await pokaz_widok(strona, id);
        await strona.screenshot({ path: path.join(ZRZUTY, `${id}-${jezyk}-dane.png`), fullPage: true });
        const teksty = await strona.evaluate(teksty_strony);
        kody_w_tekstach(teksty).forEach((b) => bledy_kodow.push(`${jezyk} #${id} ${b}`));
        for (const { tekst, gdzie } of teksty) {
          const wpis = SLOWNIK[tekst];
          if (wpis && wpis[jezyk] && wpis[jezyk] !== tekst) bledy_tekstow.push(`${jezyk} #${id} (seeded) ${gdzie}: Polish key "${tekst}"`);
        }
      }
    }
    ok(`${widoki.length} views with a seeded profile in en and de looked through for ${KODY.length} stored codes`);

    // Every view of the seeded profile at 1024 px in Polish, English, German and French.
    await strona.setViewportSize({ width: 1024, height: 768 });
    for (const jezyk of ['pl', 'en', 'de', 'fr']) {
      await strona.evaluate((j) => window.Valmo.ustaw_jezyk(j), jezyk);
      for (const id of widoki) {
        await pokaz_widok(strona, id);
        await strona.screenshot({ path: path.join(ZRZUTY, `${id}-${jezyk}-1024.png`), fullPage: true });
      }
    }
    ok(`screenshots of ${widoki.length * 4} views of the seeded profile at 1024 px in pl, en, de and fr`);

    // The header keeps one row in every language from 1024 px up: every menu entry on one line,
    // and nothing of the header below that line.
    const bledy_naglowka = [];
    for (const jezyk of JEZYKI) {
      await strona.evaluate((j) => window.Valmo.ustaw_jezyk(j), jezyk);
      for (const szerokosc of [1024, 1280]) {
        await strona.setViewportSize({ width: szerokosc, height: 800 });
        const w = await strona.evaluate(() => {
          const widoczne = (l) => [...l].map((e) => e.getBoundingClientRect()).filter((r) => r.width > 0);
          const wpisy = widoczne(document.querySelectorAll('#menu > a, #menu > details > summary'));
          const reszta = widoczne(document.querySelectorAll('header.naglowek > *:not(nav)'));
          const gora = Math.min(...wpisy.map((r) => r.top));
          const dol = Math.max(...wpisy.map((r) => r.bottom));
          return { wpisy: Math.max(...wpisy.map((r) => r.top)) - gora, reszta: reszta.filter((r) => r.top >= dol).length };
        });
        if (w.wpisy > 2 || w.reszta) bledy_naglowka.push(`${jezyk} ${szerokosc}px: ${JSON.stringify(w)}`);
        if (jezyk === 'fr') await strona.screenshot({ path: path.join(ZRZUTY, `naglowek-fr-${szerokosc}.png`), clip: { x: 0, y: 0, width: szerokosc, height: 90 } });
      }
    }
    await strona.setViewportSize({ width: 1280, height: 800 });
    assert.deepEqual(bledy_naglowka, [], 'the header takes more than one row');
    ok('the header keeps one row at 1024 and 1280 px in all five languages');

    // Every finding of the three checks is listed before the test fails.
    const wszystkie = { kody: bledy_kodow, teksty: bledy_tekstow, axe: bledy_axe, klawiatura: [...new Set(bledy_klawiszy)], skrypty: bledy };
    for (const [rodzaj, lista] of Object.entries(wszystkie)) lista.forEach((b) => console.log(`not ok: ${rodzaj}: ${b}`));
    assert.deepEqual(bledy_kodow, [], 'stored codes on screen');
    ok('no view of a seeded profile shows a stored code in English or German');
    assert.deepEqual(bledy_tekstow, [], 'untranslated panel texts');
    ok('no view shows a Polish dictionary key in another language or a settings key');
    assert.deepEqual(bledy_axe, [], 'axe-core violations');
    ok('axe-core finds nothing serious or critical on any view in any language');
    assert.deepEqual(wszystkie.klawiatura, [], 'keyboard');
    ok('every control of every view is reached with Tab and shows its focus');
    assert.deepEqual(bledy, [], 'script errors');
  }, srodowisko);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
