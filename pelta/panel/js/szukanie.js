// The company search view: the fields of a search request, the start button and the started
// task's id (or the server's refusal). Every text from the server is set as text, never as
// markup.
(function () {
  'use strict';
  const V = window.Valmo;
  const N_ = V.N_;
  const ZRODLA = [
    ['auto', N_('Automatycznie')],
    ['places', 'Google Places'],  // names, shown as they are
    ['osm', 'OpenStreetMap'],
    ['wikidata', N_('Wikidata (gminy)')],
    ['ceidg', N_('Tylko CEIDG')],
  ];
  const FILTRY = [
    ['kod', N_('Kod pocztowy'), 'text'],
    ['gmina', N_('Gmina'), 'text'],
    ['powiat', N_('Powiat'), 'text'],
    ['wojewodztwo', N_('Województwo'), 'text'],
    ['dataod', N_('Działalność od'), 'date'],
    ['datado', N_('Działalność do'), 'date'],
  ];

  function liczba(wejscie) {
    const v = wejscie.value.trim();
    return v === '' ? null : Number(v);
  }

  async function pokaz(kontener) {
    const t = V.t;
    const el = V.el;
    kontener.appendChild(el('h2', {}, t('Szukaj firm')));

    const zrodlo = el('select', {});
    ZRODLA.forEach(function (z) { zrodlo.appendChild(el('option', { value: z[0] }, t(z[1]))); });
    const zapytanie = el('input', { type: 'text', autocomplete: 'off' });
    const region = el('input', { type: 'text', autocomplete: 'off' });
    const maks = el('input', { type: 'number', min: '1', step: '1' });
    const analizuj = el('input', { type: 'checkbox' });
    analizuj.checked = true;
    const ceidg = el('input', { type: 'checkbox' });
    const filtry = {};
    const formularz = el('form', { class: 'szukanie' },
      V.pole('szukaj-zrodlo', t('Źródło'), zrodlo),
      V.pole('szukaj-zapytanie', t('Czego szukać'), zapytanie),
      V.pole('szukaj-region', t('Miasto albo region'), region),
      V.pole('szukaj-maks', t('Najwięcej firm'), maks),
      V.pole('szukaj-analizuj', t('Od razu analizuj nowe firmy'), analizuj),
      V.pole('szukaj-ceidg', t('Dołączaj firmy z CEIDG'), ceidg));
    const rejestr = el('fieldset', {}, el('legend', {}, t('Filtry CEIDG')));
    FILTRY.forEach(function (f) {
      filtry[f[0]] = el('input', { type: f[2], autocomplete: 'off' });
      rejestr.appendChild(V.pole('szukaj-' + f[0], t(f[1]), filtry[f[0]]));
    });
    const start = el('button', { type: 'submit' }, t('Szukaj'));
    const wynik = el('p', { class: 'komunikat', role: 'status', 'data-wynik': '' });
    const mapa = V.mapa(formularz, { id: 'szukaj' });
    formularz.append(rejestr, start, wynik);
    kontener.appendChild(formularz);

    // The register switch is a profile setting; it is saved as soon as it changes. The profile's
    // map tags let a search of the open map run without words.
    let tagi_profilu = false;
    try {
      const u = await V.api('GET', '/api/ustawienia');
      ceidg.checked = !(u && u.zrodla && u.zrodla.ceidg === false);
      tagi_profilu = !!(u && u.icp && Array.isArray(u.icp.osm_tagi) && u.icp.osm_tagi.length);
    } catch (e) {
      V.pokaz_blad(wynik, e.message);
    }
    ceidg.addEventListener('change', async function () {
      try {
        await V.api('POST', '/api/ustawienia', { zrodla: { ceidg: ceidg.checked } });
      } catch (e) {
        V.pokaz_blad(wynik, e.message);
      }
    });

    V.formularz_zadania(formularz, start, wynik, '/api/szukaj', function () {
      const p = { zrodlo: zrodlo.value, zapytanie: zapytanie.value, region: region.value,
                  analizuj: analizuj.checked };
      if (liczba(maks) !== null) p.maks = liczba(maks);
      const kolo = mapa.kolo();
      if (kolo) p.obszar = kolo;
      Object.keys(filtry).forEach(function (k) {
        if (filtry[k].value.trim() !== '') p[k] = filtry[k].value.trim();
      });
      return p;
    }, N_('Szukanie firm'), function (p) {
      // The open map searches by the words of "Czego szukać" or the profile's tags; with neither
      // the task would only fail later, with this refusal.
      const mapa_otwarta = p.zrodlo === 'auto' || p.zrodlo === 'osm';
      if (mapa_otwarta && !tagi_profilu && !String(p.zapytanie).split(/[,;]\s*/).some(function (x) { return x.trim(); })) {
        zapytanie.focus();
        return t('Podaj tagi OSM albo słowa do nazwy firmy');
      }
      return null;
    });
  }

  V.zarejestruj_widok({ id: 'szukanie', grupa: 'znajdz', tytul: 'Szukaj firm', kolejnosc: 12, pokaz: pokaz });
})();
