// The shared map component: the search circle drawn and edited with the mouse and by numbers,
// places found through /api/geo, or one point shown. The map library is loaded only when a map
// is first drawn; without it, without WebGL or without network the numbers, the place search
// and the circle still work (the map then shows no tiles).
//
//   const m = Valmo.mapa(kontener, {
//     id: 'szukaj',          // prefix of the field ids: szukaj-lat, szukaj-lon, szukaj-km
//     kolo: {lat, lon, km},  // optional starting circle
//     punkt: {lat, lon},     // instead of a circle: one point, nothing to edit
//   });
//   m.kolo()          // {lat, lon, km} when all three numbers are valid, else null
//   m.ustaw_kolo(k)   // k {lat, lon, km} or null
//   m.zniszcz()       // frees the map; the shell frees every map when its view is left
(function () {
  'use strict';
  const V = window.Valmo;
  const DOMYSLNY_KM = 5;
  const NAJMNIEJ_KM = 0.5;
  const NAJWIECEJ_KM = 100;
  const PROMIEN_ZIEMI_KM = 6371.0088;
  let biblioteka = null;
  const zywe = new Set();  // the maps of the view on screen

  // The shell announces that the view on screen goes: its maps go with it.
  document.addEventListener('valmo:widok-ukryty', function () {
    zywe.forEach(function (m) { m.zniszcz(); });
  });

  // The map library (an ES module with its worker beside it), loaded once.
  function zaladuj() {
    if (!biblioteka) {
      document.head.appendChild(V.el('link', { rel: 'stylesheet', href: '/panel/zewn/maplibre-gl.css', 'data-mapa': '' }));
      biblioteka = import('/panel/zewn/maplibre-gl.mjs').then(function (m) { return m.default || m; });
    }
    return biblioteka;
  }

  // A circle of km around (lat, lon) as a GeoJSON polygon on the sphere.
  function wielokat(k) {
    const d = k.km / PROMIEN_ZIEMI_KM;
    const f1 = k.lat * Math.PI / 180;
    const l1 = k.lon * Math.PI / 180;
    const punkty = [];
    for (let i = 0; i <= 64; i++) {
      const b = 2 * Math.PI * i / 64;
      const f2 = Math.asin(Math.sin(f1) * Math.cos(d) + Math.cos(f1) * Math.sin(d) * Math.cos(b));
      const l2 = l1 + Math.atan2(Math.sin(b) * Math.sin(d) * Math.cos(f1), Math.cos(d) - Math.sin(f1) * Math.sin(f2));
      punkty.push([l2 * 180 / Math.PI, f2 * 180 / Math.PI]);
    }
    return { type: 'Feature', properties: {}, geometry: { type: 'Polygon', coordinates: [punkty] } };
  }

  function odleglosc_km(a, b) {
    const r = Math.PI / 180;
    const h = Math.pow(Math.sin((b.lat - a.lat) * r / 2), 2) +
      Math.cos(a.lat * r) * Math.cos(b.lat * r) * Math.pow(Math.sin((b.lon - a.lon) * r / 2), 2);
    return 2 * PROMIEN_ZIEMI_KM * Math.asin(Math.min(1, Math.sqrt(h)));
  }

  function poprawne(k) {
    return !!k && isFinite(k.lat) && isFinite(k.lon) && isFinite(k.km) &&
      k.lat > -85 && k.lat < 85 && k.lon >= -180 && k.lon <= 180 && k.km >= NAJMNIEJ_KM && k.km <= NAJWIECEJ_KM;
  }

  function liczba(wejscie) {
    const v = wejscie.value.trim();
    return v === '' ? NaN : Number(v);
  }

  V.mapa = function (kontener, opcje) {
    const o = opcje || {};
    const t = V.t;
    const el = V.el;
    const id = o.id || 'mapa';
    const tylko_punkt = !!o.punkt;
    let mapa = null;
    const punkt = o.punkt || null;
    let znacznik_punktu = null;
    let srodek = null;
    let krawedz = null;
    let ciagnie_krawedz = false;
    let zniszczona = false;  // a map freed before the library came is never built

    const obszar = el('div', { class: 'mapa', role: 'region', 'aria-label': t('Mapa') });
    const uwaga = el('p', { class: 'komunikat', role: 'status' });
    const lat = el('input', { type: 'number', step: 'any', min: '-85', max: '85' });
    const lon = el('input', { type: 'number', step: 'any', min: '-180', max: '180' });
    const km = el('input', { type: 'number', step: 'any', min: NAJMNIEJ_KM, max: NAJWIECEJ_KM });
    const miejsce = el('input', { type: 'search', autocomplete: 'off' });
    const znajdz = el('button', { type: 'button' }, t('Znajdź'));
    const miejsca = el('ul', { class: 'mapa-miejsca' });

    const calosc = el(tylko_punkt ? 'div' : 'fieldset', { class: tylko_punkt ? 'mapa-punkt' : 'mapa-kolo' });
    if (tylko_punkt) {
      calosc.append(obszar, uwaga);
    } else {
      calosc.append(el('legend', {}, t('Koło na mapie')),
        el('div', { class: 'mapa-szukaj' }, V.pole(id + '-miejsce', t('Szukaj miejsca'), miejsce), znajdz),
        miejsca,
        V.pole(id + '-lat', t('Szerokość geograficzna'), lat),
        V.pole(id + '-lon', t('Długość geograficzna'), lon),
        V.pole(id + '-km', t('Promień (km)'), km),
        el('p', { class: 'podpowiedz' }, t('Kliknij mapę, aby wskazać środek koła; przeciągnij znacznik na brzegu, aby zmienić promień.')),
        obszar, uwaga);
    }
    kontener.appendChild(calosc);

    function kolo() {
      const k = { lat: liczba(lat), lon: liczba(lon), km: liczba(km) };
      return poprawne(k) ? k : null;
    }

    // The radius typed so far, else the default: a centre set first keeps it.
    function promien() {
      const r = liczba(km);
      return r >= NAJMNIEJ_KM && r <= NAJWIECEJ_KM ? r : DOMYSLNY_KM;
    }

    function wpisz(k) {
      lat.value = k ? String(Math.round(k.lat * 1e6) / 1e6) : '';
      lon.value = k ? String(Math.round(k.lon * 1e6) / 1e6) : '';
      km.value = k ? String(Math.round(k.km * 10) / 10) : '';
    }

    // The circle on the map follows the numbers.
    function rysuj() {
      if (!mapa || !mapa.getSource('kolo')) return;
      const k = kolo();
      const w = k ? wielokat(k) : null;
      mapa.getSource('kolo').setData(w || { type: 'FeatureCollection', features: [] });
      if (!srodek) return;
      if (!k) { srodek.remove(); krawedz.remove(); return; }
      srodek.setLngLat([k.lon, k.lat]).addTo(mapa);
      // The edge marker stays where the mouse holds it.
      if (!ciagnie_krawedz) krawedz.setLngLat(w.geometry.coordinates[0][16]).addTo(mapa);
    }

    // The view shows the whole circle.
    function dopasuj() {
      const k = kolo();
      if (!mapa || !k) return;
      const p = wielokat(k).geometry.coordinates[0];
      const x = p.map(function (q) { return q[0]; });
      const y = p.map(function (q) { return q[1]; });
      mapa.fitBounds([[Math.min.apply(null, x), Math.min.apply(null, y)], [Math.max.apply(null, x), Math.max.apply(null, y)]],
        { padding: 24, animate: false });
    }

    function ustaw_kolo(k) {
      wpisz(k && isFinite(k.lat) ? k : null);
      rysuj();
      dopasuj();
    }

    function pokaz_punkt() {
      if (!mapa || !biblioteka) return;
      biblioteka.then(function (gl) {
        if (znacznik_punktu) znacznik_punktu.remove();
        znacznik_punktu = null;
        if (!punkt || !isFinite(punkt.lat) || !isFinite(punkt.lon)) return;
        znacznik_punktu = new gl.Marker().setLngLat([punkt.lon, punkt.lat]).addTo(mapa);
        mapa.jumpTo({ center: [punkt.lon, punkt.lat], zoom: 14 });
      });
    }

    [lat, lon, km].forEach(function (w) {
      w.addEventListener('input', rysuj);
      // A typed value, once finished, brings the whole circle into view.
      w.addEventListener('change', dopasuj);
    });

    // Only the latest search's answer is shown (Enter may be pressed again before one comes).
    // The geocoder answers one request at a time, at most one a second: a lookup may wait behind
    // others, so its seconds run meanwhile.
    let szukanie = 0;
    let stop = function () {};
    async function szukaj_miejsca() {
      const q = miejsce.value.trim();
      const moje = ++szukanie;
      stop();
      miejsca.replaceChildren();
      V.komunikat(uwaga, null, '');
      if (!q) return;
      znajdz.disabled = true;
      const stop_ = stop = V.licznik(uwaga, V.N_('Szukam miejsca… {s} s'));
      try {
        const lista = await V.api('GET', '/api/geo?q=' + encodeURIComponent(q));
        if (moje !== szukanie) return;
        stop_();
        V.komunikat(uwaga, null, '');
        if (!Array.isArray(lista) || lista.length === 0) {
          V.komunikat(uwaga, 'uwaga', t('Nie znaleziono takiego miejsca'));
          return;
        }
        lista.forEach(function (m) {
          const b = el('button', { type: 'button' }, String(m.nazwa || ''), m.opis ? ' · ' + String(m.opis) : '');
          b.addEventListener('click', function () {
            wpisz({ lat: Number(m.lat), lon: Number(m.lon), km: promien() });
            rysuj();
            dopasuj();
            miejsca.replaceChildren();
          });
          miejsca.appendChild(el('li', {}, b));
        });
      } catch (e) {
        if (moje === szukanie) { stop_(); V.pokaz_blad(uwaga, e.message, 'geokoder'); }
      } finally {
        if (moje === szukanie) znajdz.disabled = false;
      }
    }
    znajdz.addEventListener('click', szukaj_miejsca);
    miejsce.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter') { ev.preventDefault(); szukaj_miejsca(); }
    });

    function zbuduj(gl) {
      if (zniszczona) return;
      const k = kolo();
      const start = punkt && isFinite(punkt.lat) ? [punkt.lon, punkt.lat] : k ? [k.lon, k.lat] : [19.4, 52.1];
      mapa = new gl.Map({
        container: obszar,
        style: window.VALMO_STYL_MAPY || { version: 8, sources: {}, layers: [] },
        center: start,
        zoom: punkt ? 14 : k ? 9 : 5,
        attributionControl: { compact: true },
      });
      // Tiles that cannot be fetched (no network) leave the background; nothing else breaks.
      mapa.on('error', function () {});
      mapa.addControl(new gl.NavigationControl({ showCompass: false }));
      mapa.on('load', function () {
        if (tylko_punkt) { pokaz_punkt(); return; }
        mapa.addSource('kolo', { type: 'geojson', data: { type: 'FeatureCollection', features: [] } });
        mapa.addLayer({ id: 'kolo-wypelnienie', type: 'fill', source: 'kolo', paint: { 'fill-color': '#1f6feb', 'fill-opacity': 0.15 } });
        mapa.addLayer({ id: 'kolo-brzeg', type: 'line', source: 'kolo', paint: { 'line-color': '#1f6feb', 'line-width': 2 } });
        srodek = new gl.Marker({ draggable: true });
        krawedz = new gl.Marker({ draggable: true, color: '#57606a', scale: 0.7 });
        srodek.on('drag', function () {
          const p = srodek.getLngLat();
          wpisz({ lat: p.lat, lon: p.lng, km: promien() });
          rysuj();
        });
        krawedz.on('dragstart', function () { ciagnie_krawedz = true; });
        krawedz.on('drag', function () {
          const stare = kolo();
          if (!stare) return;
          const p = krawedz.getLngLat();
          const r = Math.min(NAJWIECEJ_KM, Math.max(NAJMNIEJ_KM, odleglosc_km(stare, { lat: p.lat, lon: p.lng })));
          km.value = String(Math.round(r * 10) / 10);
          rysuj();
        });
        krawedz.on('dragend', function () { ciagnie_krawedz = false; rysuj(); });
        mapa.on('click', function (ev) {
          wpisz({ lat: ev.lngLat.lat, lon: ev.lngLat.lng, km: promien() });
          rysuj();
        });
        rysuj();
        dopasuj();
      });
    }

    if (o.kolo) wpisz(o.kolo);
    zaladuj().then(zbuduj).catch(function () {
      obszar.hidden = true;
      uwaga.textContent = t('Mapa nie jest dostępna w tej przeglądarce; koło można podać liczbami.');
    });

    const uchwyt = {
      kolo: kolo,
      ustaw_kolo: ustaw_kolo,
      zniszcz: function () {
        zniszczona = true;
        stop();
        zywe.delete(uchwyt);
        if (mapa) mapa.remove();
        mapa = null;
      },
    };
    zywe.add(uchwyt);
    return uchwyt;
  };
})();
