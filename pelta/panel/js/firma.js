// The company card: the stored facts, the score with its reasons, the site analysis, contacts,
// contact channels with their reasons, consent, status, the company's messages, one new message
// and the map point as text beside the element the map fills. Every text from the server is set
// as text, never as markup.
(function () {
  'use strict';
  const V = window.Valmo;
  const el = V.el;
  const tekst = V.tekst;
  const KLUCZ = 'vm_firma';

  // Opens the card of company id (from the company list or any other view).
  V.otworz_firme = function (id) {
    try { window.sessionStorage.setItem(KLUCZ, String(id)); } catch (e) { /* storage off */ }
    V.firma_wybrana = String(id);
    window.location.hash = '#firma';
  };

  function wybrana() {
    let id = V.firma_wybrana || null;
    try { id = window.sessionStorage.getItem(KLUCZ) || id; } catch (e) { /* storage off */ }
    return id && /^\d+$/.test(id) ? id : null;
  }

  function sekcja(tytul, ...tresc) {
    return el('section', { class: 'firma-sekcja' }, el('h3', {}, tytul), ...tresc);
  }

  function opis(pary) {
    const dl = el('dl', { class: 'firma-fakty' });
    pary.forEach(function ([etykieta, wartosc]) {
      if (wartosc === null || wartosc === undefined || wartosc === '') return;
      dl.append(el('dt', {}, etykieta), el('dd', {}, tekst(wartosc)));
    });
    return dl;
  }

  function lista(elementy, klasa) {
    const ul = el('ul', { class: klasa });
    elementy.forEach(function (e) { ul.appendChild(el('li', {}, tekst(e))); });
    return ul;
  }

  function kanaly(rekord) {
    const t = V.t;
    const k = rekord && rekord.kanaly ? rekord.kanaly : {};
    const ul = el('ul', { class: 'firma-kanaly' });
    [['email', 'E-mail'], ['list', 'List'], ['telefon', 'Telefon']].forEach(function ([klucz, nazwa]) {
      const c = k[klucz] || {};
      // An e-mail channel that the gateway lets through without a warning is available; a phone
      // number given for information only is shown as the number, not as a closed channel.
      const dostepny = c.ok || (klucz === 'email' && c.bez_ostrzezenia === true);
      const stan_ = dostepny ? t('dostępny') : (c.info ? null : t('niedostępny'));
      const powod = c.powod ? tekst(c.powod) : '';
      ul.appendChild(el('li', { 'data-kanal': klucz, 'data-ok': dostepny ? 'tak' : 'nie' },
        t(nazwa) + ': ' + (stan_ === null ? powod : stan_ + (powod ? ' \u2014 ' + powod : ''))));
    });
    return ul;
  }

  function kontakty(wiersze) {
    const t = V.t;
    if (!wiersze.length) return el('p', { class: 'pusty' }, t('Brak kontaktów.'));
    return lista(wiersze.map(function (k) {
      return [k.imie_nazwisko, k.rola ? V.kod('rola', k.rola) : '', k.email, k.zrodlo_url].filter(function (x) { return x; }).join(' \u00b7 ');
    }), 'firma-kontakty');
  }

  async function punkt(id, miejsce) {
    const t = V.t;
    const opis_ = el('p', { id: 'firma-wspolrzedne' });
    const mapa = el('div', { id: 'firma-mapa', class: 'firma-mapa' });
    miejsce.append(opis_, mapa);
    try {
      const p = await V.api('GET', '/api/firma/' + encodeURIComponent(id) + '/geo');
      if (p && p.lat !== null && p.lat !== undefined && p.lon !== null && p.lon !== undefined) {
        // Six decimals place a point within a metre; the stored float's tail is noise.
        const krotko = function (v) { return String(Math.round(Number(v) * 1e6) / 1e6); };
        opis_.textContent = t('Położenie: {lat}, {lon}', { lat: krotko(p.lat), lon: krotko(p.lon) });
        mapa.dataset.lat = tekst(p.lat);
        mapa.dataset.lon = tekst(p.lon);
        V.mapa(mapa, { punkt: { lat: Number(p.lat), lon: Number(p.lon) } });
      } else {
        opis_.textContent = t('Nie udało się ustalić położenia firmy.');
      }
    } catch (e) {
      opis_.textContent = e.message;
    }
  }

  async function pokaz(kontener) {
    const t = V.t;
    const id = wybrana();
    if (!id) {
      kontener.appendChild(el('p', { class: 'pusty' }, t('Wybierz firmę z listy firm.')));
      return;
    }
    const f = await V.api('GET', '/api/firma/' + encodeURIComponent(id));
    const a = f.analiza && typeof f.analiza === 'object' ? f.analiza : {};
    kontener.appendChild(el('h2', {}, tekst(f.nazwa)));
    kontener.appendChild(opis([
      [t('Adres'), f.adres], [t('Miasto'), f.miasto], [t('Telefon'), f.telefon], [t('Strona'), f.www],
      [t('Status'), f.status ? V.kod('status_firmy', f.status) : ''], [t('Ocena'), f.ocena], [t('Segment'), f.segment], [t('Powód'), f.powod],
    ]));
    const zdania = Array.isArray(f.uzasadnienie) ? f.uzasadnienie : [];
    kontener.appendChild(sekcja(t('Dlaczego taka ocena'),
      zdania.length ? lista(zdania, 'firma-uzasadnienie') : el('p', { class: 'pusty' }, t('Firma nie jest jeszcze oceniona.'))));

    const analiza = [];
    if (Array.isArray(a.emaile) && a.emaile.length) analiza.push(t('Adresy e-mail na stronie: {a}', { a: a.emaile.join(', ') }));
    if (Array.isArray(a.technologia) && a.technologia.length) analiza.push(t('Technologie strony: {a}', { a: a.technologia.join(', ') }));
    const social = f.social && typeof f.social === 'object' ? Object.keys(f.social) : [];
    if (social.length) analiza.push(t('Profile społecznościowe: {a}', { a: social.join(', ') }));
    kontener.appendChild(sekcja(t('Analiza strony'),
      analiza.length ? lista(analiza, 'firma-analiza') : el('p', { class: 'pusty' }, t('Strona firmy nie była jeszcze analizowana.'))));

    kontener.appendChild(sekcja(t('Kontakty'), kontakty(Array.isArray(f.kontakty) ? f.kontakty : [])));
    kontener.appendChild(sekcja(t('Kanały kontaktu'), kanaly(f.kanaly)));
    kontener.appendChild(sekcja(t('Zgoda'), el('p', { class: 'firma-zgoda' }, f.zgoda_data
      ? t('Zgoda z dnia {data} ({forma})', { data: tekst(f.zgoda_data), forma: tekst(f.zgoda_forma) })
      : t('Brak zapisanej zgody.'))));

    const drafty = Array.isArray(f.drafty) ? f.drafty : [];
    const wynik = el('p', { class: 'komunikat', role: 'status', 'data-wynik': '' });
    const napisz = el('button', { type: 'button', class: 'firma-napisz' }, t('Napisz wiadomość'));
    // The model may take long: the seconds run beside the button, and the user may leave.
    napisz.addEventListener('click', async function () {
      napisz.disabled = true;
      const stop = V.licznik(wynik, 'Piszę… {s} s');
      try {
        const odp = await V.api('POST', '/api/firma/' + encodeURIComponent(id) + '/draft', {});
        stop();
        wynik.dataset.draft = tekst(odp.draft);
        V.komunikat(wynik, 'sukces', t('Wiadomość czeka na zatwierdzenie.'));
        wynik.append(' ', el('a', { href: '#kolejka' }, t('Otwórz kolejkę do zatwierdzenia')));
      } catch (e) {
        stop();
        V.pokaz_blad(wynik, e.message);
      } finally {
        napisz.disabled = false;
      }
    });
    kontener.appendChild(sekcja(t('Wiadomości'),
      drafty.length
        ? lista(drafty.map(function (d) { return [d.status ? V.kod('status_wiadomosci', d.status) : '', d.rodzaj ? V.kod('kanal', d.rodzaj) : '', d.temat, d.do_email].filter(function (x) { return x; }).join(' \u00b7 '); }), 'firma-drafty')
        : el('p', { class: 'pusty' }, t('Do tej firmy nie ma jeszcze wiadomości.')),
      napisz, wynik));

    const mapa = sekcja(t('Mapa'));
    kontener.appendChild(mapa);
    await punkt(id, mapa);
  }

  V.zarejestruj_widok({ id: 'firma', tytul: 'Karta firmy', kolejnosc: 21, grupa: 'firmy', w_menu: false, pokaz: pokaz });
})();
