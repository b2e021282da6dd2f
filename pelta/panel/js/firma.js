// The company card: the stored facts, the score with its reasons, the site analysis, contacts,
// contact channels with their reasons, consent, status, the company's messages, one new message
// and the map point as text beside the element the map fills. Every text from the server is set
// as text, never as markup.
(function () {
  'use strict';
  const V = window.Valmo;
  const el = V.el;
  const tekst = V.tekst;
  const N_ = V.N_;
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

  // Whether channel klucz of the card's channel record is available. An e-mail channel that the
  // gateway lets through without a warning is available too.
  function dostepny(rekord, klucz) {
    const c = rekord && rekord.kanaly && rekord.kanaly[klucz] ? rekord.kanaly[klucz] : {};
    return !!(c.ok || (klucz === 'email' && c.bez_ostrzezenia === true));
  }

  function kanaly(rekord) {
    const t = V.t;
    const k = rekord && rekord.kanaly ? rekord.kanaly : {};
    const ul = el('ul', { class: 'firma-kanaly' });
    [['email', N_('E-mail')], ['list', N_('List')], ['telefon', N_('Telefon')]].forEach(function ([klucz, nazwa]) {
      const c = k[klucz] || {};
      // A phone number given for information only is shown as the number, not as a closed channel.
      const dostepny_ = dostepny(rekord, klucz);
      const stan_ = dostepny_ ? t('dostępny') : (c.info ? null : t('niedostępny'));
      const powod = c.powod ? tekst(c.powod) : '';
      ul.appendChild(el('li', { 'data-kanal': klucz, 'data-ok': dostepny_ ? 'tak' : 'nie' },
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

  // The statuses of a company's open item: while one exists, the message task writes no new one.
  const OTWARTE = ['do_akceptacji', 'zaplanowany', 'wyslany', 'wyslany_test', 'do_druku', 'wydrukowany'];

  function opis_pozycji(d) {
    return [d.status ? V.kod('status_wiadomosci', d.status) : '', d.rodzaj ? V.kod('kanal', d.rodzaj) : '', d.temat,
      d.do_email].filter(function (x) { return x; }).join(' \u00b7 ');
  }

  // The record of task zid once it ended, asked from the panel state each second; null when the
  // card was left meanwhile (the item still comes, the queue shows it).
  async function koniec_zadania(zid, wynik) {
    for (;;) {
      await new Promise(function (ok) { setTimeout(ok, 1000); });
      if (!wynik.isConnected) return null;
      const s = await V.api('GET', '/api/stan');
      const r = (s && Array.isArray(s.zadania) ? s.zadania : []).find(function (z) { return z && z.id === zid; });
      if (r && r.stan !== 'trwa') return r;
    }
  }

  // The company's messages and the one action that writes a new one: "Napisz wiadomość" where the
  // e-mail channel is open or no channel is, "Napisz list" where only the letter channel is. The
  // outcome stands under the button: the item made (with the cause when its text came from the
  // template), the refusal or skip, or a question before a second waiting message.
  function wiadomosci(id, f) {
    const t = V.t;
    let drafty = Array.isArray(f.drafty) ? f.drafty : [];
    const miejsce = el('div', { class: 'firma-wiadomosci' });
    function rysuj() {
      miejsce.replaceChildren(drafty.length ? lista(drafty.map(opis_pozycji), 'firma-drafty')
        : el('p', { class: 'pusty' }, t('Do tej firmy nie ma jeszcze wiadomości.')));
    }
    async function odswiez() {
      const nowa = await V.api('GET', '/api/firma/' + encodeURIComponent(id));
      drafty = Array.isArray(nowa.drafty) ? nowa.drafty : [];
      rysuj();
    }
    rysuj();

    const tylko_list = !dostepny(f.kanaly, 'email') && dostepny(f.kanaly, 'list');
    const napisz = el('button', { type: 'button', class: 'firma-napisz', 'data-rodzaj': tylko_list ? 'list' : 'mail' },
      tylko_list ? t('Napisz list') : t('Napisz wiadomość'));
    const wynik = el('p', { class: 'komunikat', role: 'status', 'data-wynik': '' });

    // The outcome of a new item did: a text the template wrote says why the model did not.
    async function pokaz_pozycje(did, sukces) {
      wynik.dataset.draft = tekst(did);
      let autor = '';
      try {
        const k = await V.api('GET', '/api/kolejka/' + encodeURIComponent(did));
        autor = k && k.draft ? tekst(k.draft.autor) : '';
      } catch (e) { /* no longer waiting: approved or rejected meanwhile */ }
      const p = await V.przyczyna_szablonu_teraz(autor);
      if (p) {
        V.komunikat(wynik, 'uwaga', t(sukces) + ' ' + t('Tekst jest z szablonu, bo AI go nie napisało.') + ' ' + p.zdanie,
          p.szczegol);
      } else {
        V.komunikat(wynik, 'sukces', t(sukces));
      }
      wynik.append(' ', el('a', { href: '#kolejka' }, t('Otwórz kolejkę do zatwierdzenia')));
    }

    // The model may take long: the seconds run beside the button, and the user may leave.
    async function pisz(praca) {
      napisz.disabled = true;
      const stop = V.licznik(wynik, N_('Piszę… {s} s'));
      try {
        await praca(stop);
      } catch (e) {
        stop();
        V.pokaz_blad(wynik, e.message);
      } finally {
        napisz.disabled = false;
      }
    }

    function pisz_mail() {
      return pisz(async function (stop) {
        const odp = await V.api('POST', '/api/firma/' + encodeURIComponent(id) + '/draft', {});
        await odswiez();
        stop();
        await pokaz_pozycje(odp.draft, N_('Wiadomość czeka na zatwierdzenie.'));
      });
    }

    // A letter for this one company goes through the message task, which adds no second item.
    function pisz_list() {
      const mial = drafty.some(function (d) { return OTWARTE.indexOf(d.status) >= 0; });
      return pisz(async function (stop) {
        const odp = await V.api('POST', '/api/firmy/drafty', { ids: [Number(id)] });
        const z = await koniec_zadania(tekst(odp.zadanie), wynik);
        stop();
        if (!z) return;
        if (z.stan === 'błąd') {
          const [zdanie, szczegol] = V.blad_zadania(z);
          V.komunikat(wynik, 'blad', zdanie, szczegol);
          return;
        }
        await odswiez();
        const nowa = drafty.find(function (d) { return d.status === 'do_akceptacji' && d.rodzaj === 'list'; });
        if (V.liczba_lub_zero(z.przygotowano) > 0 && nowa) {
          await pokaz_pozycje(nowa.id, N_('List czeka na zatwierdzenie.'));
        } else if (mial) {
          V.komunikat(wynik, 'uwaga', t('Ta firma ma już otwartą wiadomość, więc nowego listu nie dodano.'), tekst(z.opis));
        } else {
          V.komunikat(wynik, 'uwaga', tekst(z.opis));
        }
      });
    }

    // The route adds a second mail beside a waiting one; the card asks first, on every such click.
    function zapytaj() {
      const tak = el('button', { type: 'button', class: 'firma-druga' }, t('Dodaj drugą'));
      const nie = el('button', { type: 'button', class: 'firma-bez-drugiej' }, t('Nie dodawaj'));
      V.komunikat(wynik, 'uwaga', t('Ta firma ma już wiadomość czekającą na zatwierdzenie. Dodać drugą?'));
      wynik.append(' ', tak, ' ', nie);
      tak.addEventListener('click', pisz_mail);
      nie.addEventListener('click', function () {
        V.komunikat(wynik, null, '');
        napisz.focus();
      });
      tak.focus();
    }

    napisz.addEventListener('click', function () {
      if (tylko_list) pisz_list();
      else if (drafty.some(function (d) { return d.status === 'do_akceptacji'; })) zapytaj();
      else pisz_mail();
    });
    return sekcja(t('Wiadomości'), miejsce, napisz, wynik);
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
    const oceniona = f.ocena !== null && f.ocena !== undefined;
    kontener.appendChild(sekcja(t('Dlaczego taka ocena'), zdania.length ? lista(zdania, 'firma-uzasadnienie')
      : el('p', { class: 'pusty' }, oceniona ? t('Do tej oceny nie zapisano powodów.') : t('Firma nie jest jeszcze oceniona.'))));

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

    kontener.appendChild(wiadomosci(id, f));

    const mapa = sekcja(t('Mapa'));
    kontener.appendChild(mapa);
    await punkt(id, mapa);
  }

  V.zarejestruj_widok({ id: 'firma', tytul: 'Karta firmy', kolejnosc: 21, grupa: 'firmy', w_menu: false, pokaz: pokaz });
})();
