// The company list: the contact tabs, status and text filters, pages of 50 with the counts, the
// shown contact with its source, and the chosen companies sent to analysis or to bulk messages.
// A row opens the company card. Every text from the server is set as text, never as markup.
(function () {
  'use strict';
  const V = window.Valmo;
  const el = V.el;
  const tekst = V.tekst;
  const N_ = V.N_;
  const NA_STRONIE = 50;
  const MAKS_WYBRANYCH = 100;  // what one analysis or message order takes
  const STATUSY = ['nowa', 'analizowana', 'brak_kontaktu', 'draft', 'wyslana', 'odrzucona', 'wykluczona'];

  // The filter and page survive a change of language and a visit to a card.
  const stan = { kontakt: 'tak', status: '', q: '', strona: 0 };
  const wybrane = new Set();

  function adres_listy() {
    const p = new URLSearchParams();
    p.set('limit', String(NA_STRONIE));
    p.set('offset', String(stan.strona * NA_STRONIE));
    if (stan.status) p.set('status', stan.status); else p.set('kontakt', stan.kontakt);
    if (stan.q) p.set('q', stan.q);
    return '/api/firmy?' + p.toString();
  }

  function wiersz(f, odswiez_wybor, za_duzo) {
    const t = V.t;
    const id = Number(f.id);
    const pole = el('input', { type: 'checkbox', 'data-id': id, 'aria-label': t('Zaznacz {nazwa}', { nazwa: tekst(f.nazwa) }) });
    pole.checked = wybrane.has(id);
    pole.addEventListener('change', function () {
      if (pole.checked && !wybrane.has(id) && wybrane.size >= MAKS_WYBRANYCH) {
        pole.checked = false;
        za_duzo();
        return;
      }
      if (pole.checked) wybrane.add(id); else wybrane.delete(id);
      odswiez_wybor();
    });
    const karta = el('button', { type: 'button', class: 'firma-karta', 'data-id': id }, t('Karta'));
    karta.addEventListener('click', function () { V.otworz_firme(id); });
    const nazwa = el('td', { class: 'firma-nazwa' }, tekst(f.nazwa));
    if (f.handlowa && f.handlowa !== f.nazwa) nazwa.appendChild(el('div', { class: 'drobne' }, tekst(f.handlowa)));
    const kontakt = el('td', { class: 'firma-kontakt' }, tekst(f.kontakt));
    if (f.kontakt_zrodlo) kontakt.appendChild(el('div', { class: 'drobne' }, tekst(f.kontakt_zrodlo)));
    const uwagi = el('td', { class: 'firma-uwagi' });
    [f.powod_braku, f.ostrzezenie, f.powod].forEach(function (u) {
      if (u) uwagi.appendChild(el('div', {}, tekst(u)));
    });
    return el('tr', { 'data-id': id },
      el('td', {}, pole), nazwa, el('td', {}, tekst(f.miasto)), el('td', {}, tekst(f.ocena)),
      el('td', { class: 'firma-status' }, V.kod('status_firmy', f.status)),
      el('td', { class: 'firma-kanaly' }, (Array.isArray(f.kanaly) ? f.kanaly : []).map(function (k) { return V.kod('kanal', k); }).join(', ')),
      kontakt, uwagi, el('td', {}, karta));
  }

  async function pokaz(kontener) {
    const t = V.t;
    kontener.appendChild(el('h2', {}, t('Firmy')));

    const zakladki = el('div', { class: 'firmy-zakladki', role: 'group' });
    [['tak', N_('Z kontaktem')], ['bez', N_('Bez kontaktu')], ['wszystkie', N_('Wszystkie')]].forEach(function ([k, opis]) {
      const b = el('button', { type: 'button', 'data-kontakt': k, 'aria-pressed': String(stan.kontakt === k && !stan.status) }, t(opis));
      b.addEventListener('click', function () {
        stan.kontakt = k;
        stan.status = '';
        status.value = '';
        stan.strona = 0;
        wczytaj();
      });
      zakladki.appendChild(b);
    });
    const status = el('select', { id: 'firmy-status' }, el('option', { value: '' }, t('Każdy status')));
    STATUSY.forEach(function (s) { status.appendChild(el('option', { value: s }, V.kod('status_firmy', s))); });
    status.value = stan.status;
    const szukaj = el('input', { id: 'firmy-q', type: 'search', size: 30 });
    szukaj.value = stan.q;
    const filtr = el('form', { class: 'firmy-filtr' },
      el('label', { for: 'firmy-status' }, t('Status')), status,
      el('label', { for: 'firmy-q' }, t('Nazwa, miasto lub domena')), szukaj,
      el('button', { type: 'submit' }, t('Pokaż')));
    filtr.addEventListener('submit', function (ev) {
      ev.preventDefault();
      stan.status = status.value;
      stan.q = szukaj.value;
      stan.strona = 0;
      wczytaj();
    });

    const liczniki = el('p', { class: 'firmy-liczniki', role: 'status' });
    const tabela = el('tbody', {});
    const naglowki = el('tr', {}, el('th', {}, ''));
    [N_('Nazwa'), N_('Miasto'), N_('Ocena'), N_('Status'), N_('Kanały'), N_('Kontakt'), N_('Uwagi'), ''].forEach(function (n) {
      naglowki.appendChild(el('th', { scope: 'col' }, n ? t(n) : ''));
    });
    const wstecz = el('button', { type: 'button', class: 'firmy-wstecz' }, t('Poprzednia'));
    const dalej = el('button', { type: 'button', class: 'firmy-dalej' }, t('Następna'));
    const numer = el('span', { class: 'firmy-strona' });
    wstecz.addEventListener('click', function () { stan.strona -= 1; wczytaj(); });
    dalej.addEventListener('click', function () { stan.strona += 1; wczytaj(); });

    const ile = el('span', { class: 'firmy-wybrane' });
    const analizuj = el('button', { type: 'button', class: 'firmy-analizuj' }, t('Analizuj zaznaczone'));
    const pisz = el('button', { type: 'button', class: 'firmy-pisz' }, t('Napisz wiadomości do zaznaczonych'));
    const wyczysc = el('button', { type: 'button', class: 'firmy-wyczysc' }, t('Wyczyść zaznaczenie'));
    const wynik = el('p', { class: 'komunikat', role: 'status', 'data-wynik': '' });
    function odswiez_wybor() {
      ile.textContent = t('Zaznaczone: {n}', { n: wybrane.size });
      analizuj.disabled = pisz.disabled = wyczysc.disabled = wybrane.size === 0;
    }
    function za_duzo() {
      V.komunikat(wynik, 'uwaga', t('Zaznacz najwyżej {n} firm naraz.', { n: MAKS_WYBRANYCH }));
    }
    function odznacz() {
      wybrane.clear();
      tabela.querySelectorAll('input[type=checkbox]').forEach(function (p) { p.checked = false; });
      odswiez_wybor();
    }
    wyczysc.addEventListener('click', function () { odznacz(); wynik.textContent = ''; });
    async function zlec(sciezka, co) {
      wynik.textContent = '';
      try {
        const odp = await V.api('POST', sciezka, { ids: Array.from(wybrane) });
        V.zadanie_uruchomione(wynik, co, odp.zadanie);
        odznacz();
      } catch (e) {
        V.pokaz_blad(wynik, e.message);
      }
    }
    analizuj.addEventListener('click', function () { zlec('/api/analizuj', N_('Analiza stron')); });
    pisz.addEventListener('click', function () { zlec('/api/firmy/drafty', N_('Pisanie wiadomości')); });

    kontener.append(zakladki, filtr, liczniki,
      el('table', { class: 'firmy-tabela' }, el('thead', {}, naglowki), tabela),
      el('div', { class: 'firmy-strony' }, wstecz, numer, dalej),
      el('div', { class: 'firmy-akcje' }, ile, wyczysc, analizuj, pisz), wynik);
    odswiez_wybor();

    // Only the answer of the latest request is drawn: an earlier one arriving late (a quick second
    // click on a page button) would show another page's rows under this page's number.
    let zapytanie = 0;
    async function wczytaj() {
      const moje = ++zapytanie;
      zakladki.querySelectorAll('button').forEach(function (b) {
        b.setAttribute('aria-pressed', String(!stan.status && b.dataset.kontakt === stan.kontakt));
      });
      let s;
      try {
        s = await V.api('GET', adres_listy());
      } catch (e) {
        if (moje === zapytanie) liczniki.textContent = e.message;
        return;
      }
      if (moje !== zapytanie) return;
      const stron = Math.max(1, Math.ceil(Number(s.razem) / NA_STRONIE));
      // Rejected and excluded companies count in neither contact group; the line says how many
      // there are, so its numbers add up.
      const poza = V.liczba_lub_zero(s.wszystkich) - V.liczba_lub_zero(s.z_kontaktem) - V.liczba_lub_zero(s.bez_kontaktu);
      const pola = { razem: tekst(s.razem), wszystkich: tekst(s.wszystkich), z: tekst(s.z_kontaktem), bez: tekst(s.bez_kontaktu), poza: poza };
      liczniki.textContent = poza > 0
        ? t('Pasuje: {razem} z {wszystkich}. Z kontaktem: {z}, bez kontaktu: {bez}, odrzucone albo wykluczone: {poza}.', pola)
        : t('Pasuje: {razem} z {wszystkich}. Z kontaktem: {z}, bez kontaktu: {bez}.', pola);
      const wiersze = Array.isArray(s.firmy) ? s.firmy : [];
      tabela.replaceChildren.apply(tabela, wiersze.map(function (f) { return wiersz(f, odswiez_wybor, za_duzo); }));
      if (!wiersze.length) tabela.appendChild(el('tr', {}, el('td', { colspan: 9, class: 'pusty' }, t('Brak firm dla tego filtra.'))));
      numer.textContent = t('Strona {n} z {z}', { n: stan.strona + 1, z: stron });
      wstecz.disabled = stan.strona <= 0;
      dalej.disabled = stan.strona + 1 >= stron;
    }
    await wczytaj();
  }

  V.zarejestruj_widok({ id: 'firmy', grupa: 'firmy', tytul: 'Firmy', kolejnosc: 20, pokaz: pokaz });
})();
