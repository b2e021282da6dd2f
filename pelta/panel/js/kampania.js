// The campaign view: the profile's industries, region or map circle and the number of messages
// (saved to the settings the campaign reads), the start button, and the started task followed
// through the panel state: its progress, warnings with the offer to repeat the map search, and
// the closing summary. Every text from the server is set as text, never as markup.
(function () {
  'use strict';
  const V = window.Valmo;
  let zegar = null;
  // The campaign this panel started last; the view follows it again when it is drawn anew.
  let ostatnie = null;

  // The phase of a running campaign in the panel language.
  function etap(kod) {
    switch (kod) {
      case 'szukam': return V.t('Szukanie firm');
      case 'strony': return V.t('Analiza stron');
      case 'kontakty': return V.t('Szukanie kontaktów');
      case 'tresci': return V.t('Research i wiadomości');
      default: return '';
    }
  }

  // The campaign circle on the shared map component; freed when the view is drawn anew or left.
  let mapa = null;

  function liczba(wejscie) {
    const v = wejscie.value.trim();
    return v === '' ? null : Number(v);
  }

  function zatrzymaj() {
    if (zegar !== null) window.clearTimeout(zegar);
    zegar = null;
  }

  function ukryj() {
    zatrzymaj();
    if (mapa) mapa.zniszcz();
    mapa = null;
  }

  // The campaign's own record from the state document, or null while it is not listed; without
  // an id (the page was reloaded) the latest campaign listed.
  async function rekord(id) {
    const stan = await V.api('GET', '/api/stan');
    const lista = stan && Array.isArray(stan.zadania) ? stan.zadania : [];
    if (id) return lista.find(function (r) { return r && r.id === id; }) || null;
    return lista.filter(function (r) { return r && r.typ === 'kampania'; }).reduce(function (a, r) {
      return a === null || String(r.start || '') > String(a.start || '') ? r : a;
    }, null);
  }

  function pokaz_rekord(r, miejsca, ponow) {
    const t = V.t;
    const trwa = r.stan === 'trwa';
    const krok = Number(r.z) > 0 ? ' ' + t('{postep} z {z}', { postep: String(r.postep), z: String(r.z) }) : '';
    miejsca.postep.textContent = trwa ? [etap(r.etap), krok.trim()].filter(Boolean).join(' · ') : '';
    // A failed campaign says what went wrong in one sentence, the technical text beneath.
    if (r.stan === 'błąd') {
      const [zdanie, szczegol] = V.blad_zadania(r);
      miejsca.opis.replaceChildren(zdanie, szczegol ? V.el('span', { class: 'szczegol' }, szczegol) : '');
      miejsca.opis.classList.add('komunikat');
    } else {
      miejsca.opis.textContent = typeof r.opis === 'string' ? r.opis : '';
      miejsca.opis.classList.remove('komunikat');
    }
    miejsca.opis.dataset.stan = String(r.stan || '');
    miejsca.limit.hidden = !r.limit;
    miejsca.ostrzezenia.replaceChildren();
    (Array.isArray(r.ostrzezenia) ? r.ostrzezenia : []).forEach(function (o) {
      const li = V.el('li', { 'data-kod': String(o.kod || '') }, String(o.tekst || ''));
      if (o.ponow === 'osm' && !trwa) {
        const b = V.el('button', { type: 'button' }, t('Powtórz szukanie na mapie'));
        b.addEventListener('click', ponow);
        li.append(' ', b);
      }
      miejsca.ostrzezenia.appendChild(li);
    });
    miejsca.naglowek_ostrzezen.hidden = miejsca.ostrzezenia.children.length === 0;
  }

  async function pokaz(kontener) {
    const t = V.t;
    const el = V.el;
    ukryj();
    kontener.appendChild(el('h2', {}, t('Kampania')));

    const branze = el('fieldset', { class: 'branze' }, el('legend', {}, t('Branże')));
    const wlasne = el('input', { type: 'text', autocomplete: 'off' });
    const region = el('input', { type: 'text', autocomplete: 'off' });
    const ile = el('input', { type: 'number', min: '1', max: '500', step: '1' });
    const start = el('button', { type: 'submit' }, t('Uruchom kampanię'));
    const wynik = el('p', { class: 'komunikat', role: 'status', 'data-wynik': '' });
    const kolo = el('div', { class: 'kolo' });
    const formularz = el('form', { class: 'kampania' }, branze,
      V.pole('kampania-wlasne', t('Własne branże (po przecinku)'), wlasne),
      V.pole('kampania-region', t('Miasto albo region'), region), kolo,
      V.pole('kampania-ile', t('Liczba wiadomości'), ile), start, wynik);
    mapa = V.mapa(kolo, { id: 'kampania' });

    const miejsca = {
      postep: el('p', { class: 'postep', 'data-postep': '' }),
      opis: el('p', { class: 'opis', 'data-opis': '' }),
      limit: el('p', { class: 'komunikat', 'data-limit': '', hidden: true },
        t('Kampania zatrzymana: wyczerpany limit AI.')),
      naglowek_ostrzezen: el('h3', { hidden: true }, t('Ostrzeżenia')),
      ostrzezenia: el('ul', { class: 'ostrzezenia', 'data-ostrzezenia': '' }),
    };
    const zadanie = el('section', { class: 'zadanie', 'aria-live': 'polite' }, miejsca.postep,
      miejsca.opis, miejsca.limit, miejsca.naglowek_ostrzezen, miejsca.ostrzezenia);
    kontener.append(formularz, zadanie);

    const wybrane = {};
    try {
      const u = await V.api('GET', '/api/ustawienia');
      const o = (u && u.odbiorcy) || {};
      const zaznaczone = Array.isArray(o.branze) ? o.branze : [];
      (Array.isArray(u.katalog_branz) ? u.katalog_branz : []).forEach(function (b, i) {
        if (!b || typeof b.nazwa !== 'string') return;
        const c = el('input', { type: 'checkbox', id: 'kampania-branza-' + i, value: b.nazwa });
        c.checked = zaznaczone.indexOf(b.nazwa) >= 0;
        wybrane[b.nazwa] = c;
        branze.appendChild(el('label', { class: 'branza', for: c.id }, c, ' ', t(b.nazwa)));
      });
      wlasne.value = typeof o.wlasne === 'string' ? o.wlasne : '';
      region.value = typeof o.region === 'string' ? o.region : '';
      if (o.obszar && typeof o.obszar === 'object') mapa.ustaw_kolo(o.obszar);
      if (o.ile_wiadomosci !== undefined && o.ile_wiadomosci !== null) ile.value = o.ile_wiadomosci;
    } catch (e) {
      V.pokaz_blad(wynik, e.message);
    }

    async function sledz(id) {
      zatrzymaj();
      let r = null;
      try {
        r = await rekord(id);
      } catch (e) {
        if (!(e instanceof V.BladApi) || e.status !== 404) V.pokaz_blad(wynik, e.message);
        return;
      }
      if (!kontener.isConnected) return;
      if (!r && !id) return;
      if (r && !id) ostatnie = String(r.id);
      if (r) pokaz_rekord(r, miejsca, ponow);
      if (!r || r.stan === 'trwa') zegar = window.setTimeout(function () { sledz(id); }, 1500);
    }

    async function uruchom(cialo) {
      start.disabled = true;
      wynik.textContent = '';
      try {
        const odp = await V.api('POST', '/api/kampania', cialo);
        V.zadanie_uruchomione(wynik, V.N_('Kampania'), odp.zadanie);
        ostatnie = String(odp.zadanie);
        sledz(ostatnie);
      } catch (e) {
        V.pokaz_blad(wynik, e.message);
      } finally {
        start.disabled = false;
      }
    }

    function ponow() { uruchom({ ponow: 'osm' }); }

    formularz.addEventListener('submit', async function (ev) {
      ev.preventDefault();
      const odbiorcy = {
        branze: Object.keys(wybrane).filter(function (n) { return wybrane[n].checked; }),
        wlasne: wlasne.value,
        region: region.value.trim(),
        obszar: mapa.kolo(),
        ile_wiadomosci: liczba(ile),
      };
      try {
        await V.api('POST', '/api/ustawienia', { odbiorcy: odbiorcy });
      } catch (e) {
        V.pokaz_blad(wynik, e.message);
        return;
      }
      uruchom({});
    });
    sledz(ostatnie);
  }

  V.zarejestruj_widok({ id: 'kampania', grupa: 'znajdz', tytul: 'Kampania', kolejnosc: 15, pokaz: pokaz, ukryj: ukryj });
})();
