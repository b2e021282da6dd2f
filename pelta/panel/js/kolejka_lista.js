// The queue by status group (sent, planned, letters), and the export of approved letters to a
// print file: the format, whether printed letters go in again, the download and the writer's
// warning. Every text from the server is set as text, never as markup.
(function () {
  'use strict';
  const V = window.Valmo;
  const el = V.el;
  const tekst = V.tekst;
  const N_ = V.N_;

  const GRUPY = [
    ['wyslane', N_('Wysłane')],
    ['zaplanowane', N_('Zaplanowane')],
    ['listy', N_('Listy')],
  ];
  const FORMATY = [['pdf', 'PDF'], ['docx', 'DOCX'], ['csv', 'CSV']];

  function nazwa(r) {
    const f = r.firma || {};
    return tekst(f.handlowa) || tekst(f.nazwa) || tekst(r.do_nazwa);
  }

  function adresat(r) {
    if (r.rodzaj === 'list') return tekst(r.do_adres).split('\n').filter(Boolean).join(', ');
    return tekst(r.do_email);
  }

  function kiedy(r) {
    return tekst(r.wydrukowano || r.zaakceptowano || r.wyslano || r.plan).replace('T', ' ');
  }

  function bramka(r) {
    const lista = Array.isArray(r.bramka) ? r.bramka : [];
    return lista.some(function (w) { return w && !w.ok; }) ? V.t('zatrzymuje') : V.t('przepuszcza');
  }

  // The warning arrives percent-encoded (a header carries ASCII only) and already translated.
  function ostrzezenie(naglowek) {
    if (!naglowek) return '';
    try {
      return decodeURIComponent(naglowek);
    } catch (e) {
      return '';
    }
  }

  // The file name of a download answer, from its Content-Disposition.
  function nazwa_pliku(naglowek) {
    const m = /filename="([^"]+)"/.exec(naglowek || '');
    return m ? m[1] : 'listy';
  }

  function eksport(odswiez) {
    const t = V.t;
    const format = el('select', { id: 'eksport-format' });
    FORMATY.forEach(function (f) { format.appendChild(el('option', { value: f[0] }, f[1])); });
    const ponownie = el('input', { id: 'eksport-ponownie', type: 'checkbox' });
    const przycisk = el('button', { id: 'eksport-pobierz', type: 'button' }, t('Pobierz plik do druku'));
    const wynik = el('p', { id: 'eksport-wynik', role: 'status' });
    const uwaga = el('p', { id: 'eksport-ostrzezenie', class: 'ostrzezenie', role: 'alert' });
    uwaga.hidden = true;

    przycisk.addEventListener('click', async function () {
      przycisk.disabled = true;
      V.komunikat(wynik, null, '');
      uwaga.textContent = '';
      uwaga.hidden = true;
      try {
        let odp;
        try {
          odp = await V.odpowiedz('POST', '/api/listy/eksport',
            { format: format.value, ponownie: ponownie.checked === true });
        } catch (e) {
          // The session ended: back to the login page, with nothing shown here.
          if (e instanceof V.BladApi && e.status === 401) {
            window.location.assign('/');
            return;
          }
          throw e;
        }
        const plik = nazwa_pliku(odp.headers.get('Content-Disposition'));
        const adres = URL.createObjectURL(await odp.blob());
        const a = el('a', { href: adres, download: plik });
        document.body.appendChild(a);
        a.click();
        a.remove();
        setTimeout(function () { URL.revokeObjectURL(adres); }, 60000);
        V.komunikat(wynik, 'sukces', t('Pobrano plik {plik}.', { plik: plik }));
        const o = ostrzezenie(odp.headers.get('X-Ostrzezenie'));
        if (o) {
          uwaga.textContent = o;
          uwaga.hidden = false;
        }
        await odswiez();
      } catch (e) {
        V.pokaz_blad(wynik, e.message);
      } finally {
        przycisk.disabled = false;
      }
    });

    return el('section', { class: 'eksport-listow', 'aria-labelledby': 'eksport-tytul' },
      el('h2', { id: 'eksport-tytul' }, t('Eksport listów do druku')),
      el('p', {}, el('label', { for: 'eksport-format' }, t('Format pliku')), ' ', format),
      el('p', {}, ponownie, ' ', el('label', { for: 'eksport-ponownie' }, t('Także listy wydrukowane wcześniej'))),
      el('p', {}, przycisk),
      wynik, uwaga);
  }

  async function pokaz(kontener) {
    const t = V.t;
    const zapamietana = sessionStorage.getItem('kolejka-grupa');
    let grupa = GRUPY.some(function (g) { return g[0] === zapamietana; }) ? zapamietana : GRUPY[0][0];
    const zakladki = el('div', { class: 'zakladki', role: 'tablist' });
    const miejsce = el('div', { class: 'kolejka-statusy', role: 'tabpanel', 'aria-live': 'polite' });
    const eksport_ = el('div', {});

    // Only the answer for the tab chosen last is drawn: a quick second click must not see the
    // first tab's items arrive under it.
    let zapytanie = 0;
    async function odswiez() {
      const moje = ++zapytanie;
      zakladki.querySelectorAll('button').forEach(function (b) {
        b.setAttribute('aria-selected', b.dataset.grupa === grupa ? 'true' : 'false');
      });
      let lista;
      try {
        lista = await V.api('GET', '/api/drafty?status=' + encodeURIComponent(grupa));
        if (moje !== zapytanie) return;
      } catch (e) {
        if (moje !== zapytanie) return;
        const blad = el('p', { class: 'komunikat' });
        miejsce.replaceChildren(blad);
        V.pokaz_blad(blad, e.message);
        return;
      }
      if (!Array.isArray(lista) || !lista.length) {
        miejsce.replaceChildren(el('p', { class: 'pusty' }, t('Nic tu nie ma.')));
        return;
      }
      const cialo = el('tbody', {});
      lista.forEach(function (r) {
        cialo.appendChild(el('tr', { 'data-id': tekst(r.id), 'data-status': tekst(r.status) },
          el('td', { class: 'nazwa' }, nazwa(r)),
          el('td', { class: 'do' }, adresat(r)),
          el('td', { class: 'temat' }, tekst(r.temat)),
          el('td', { class: 'status' }, V.kod('status_wiadomosci', r.status)),
          el('td', { class: 'kiedy' }, kiedy(r)),
          el('td', { class: 'bramka' }, bramka(r)),
          el('td', { class: 'blad' }, tekst(r.blad))));
      });
      miejsce.replaceChildren(el('table', { class: 'kolejka' },
        el('thead', {}, el('tr', {},
          el('th', { scope: 'col' }, t('Firma')),
          el('th', { scope: 'col' }, t('Adresat')),
          el('th', { scope: 'col' }, t('Temat')),
          el('th', { scope: 'col' }, t('Status')),
          el('th', { scope: 'col' }, t('Czas')),
          el('th', { scope: 'col' }, t('Bramka')),
          el('th', { scope: 'col' }, t('Błąd')))),
        cialo));
    }

    GRUPY.forEach(function (g) {
      const b = el('button', { type: 'button', role: 'tab', 'data-grupa': g[0] }, t(g[1]));
      b.addEventListener('click', function () {
        grupa = g[0];
        sessionStorage.setItem('kolejka-grupa', grupa);
        odswiez();
      });
      zakladki.appendChild(b);
    });
    eksport_.appendChild(eksport(odswiez));
    kontener.append(el('h1', {}, t('Kolejka według statusu')), zakladki, miejsce, eksport_);
    await odswiez();
  }

  V.zarejestruj_widok({ id: 'kolejka-statusy', grupa: 'wiadomosci', tytul: 'Kolejka według statusu', kolejnosc: 420, pokaz: pokaz });
})();
