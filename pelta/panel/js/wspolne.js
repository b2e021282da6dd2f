// What both pages share: the panel language, translation of the panel's own texts from the
// dictionary the build writes into /panel/i18n/slownik.js, calls to the JSON API and element
// building that only ever puts text into the page (never HTML).
(function () {
  'use strict';

  const JEZYKI = [
    ['en', 'English'],
    ['pl', 'Polski'],
    ['de', 'Deutsch'],
    ['es', 'Español'],
    ['fr', 'Français'],
  ];
  const KODY = JEZYKI.map(function (j) { return j[0]; });
  const SLOWNIK = window.VALMO_SLOWNIK || {};

  function poczatkowy() {
    let zapisany = null;
    try { zapisany = window.localStorage.getItem('vm_jezyk'); } catch (e) { /* storage off */ }
    if (KODY.indexOf(zapisany) >= 0) return zapisany;
    const przegladarki = (navigator.language || '').slice(0, 2).toLowerCase();
    return KODY.indexOf(przegladarki) >= 0 ? przegladarki : 'pl';
  }

  let jezyk = poczatkowy();

  function niepusty(s) {
    return typeof s === 'string' && s.trim() !== '' ? s : null;
  }

  // {name} fields filled from pola; "{{" and "}}" are single braces. Null when a field is missing.
  function wypelnij(szablon, pola) {
    let brak = false;
    const wynik = szablon.replace(/\{\{|\}\}|\{([A-Za-z_\u00C0-\uFFFF][\w\u00C0-\uFFFF]*)\}/g, function (cale, nazwa) {
      if (cale === '{{') return '{';
      if (cale === '}}') return '}';
      if (!Object.prototype.hasOwnProperty.call(pola, nazwa)) { brak = true; return cale; }
      return String(pola[nazwa]);
    });
    return brak ? null : wynik;
  }

  // The Polish text klucz in the panel language (falling back to English, then Polish), with
  // its fields filled.
  function t(klucz, pola) {
    let tekst = klucz;
    const wpis = SLOWNIK[klucz];
    if (jezyk !== 'pl' && wpis && typeof wpis === 'object') {
      tekst = niepusty(wpis[jezyk]) || niepusty(wpis.en) || klucz;
    }
    if (!pola) return tekst;
    return wypelnij(tekst, pola) || wypelnij(klucz, pola) || klucz;
  }

  // Translates the static texts under korzen: an element marked data-t shows its Polish text
  // (kept in data-t on first use) in the panel language; data-t-atrybuty="placeholder,title"
  // does the same for those attributes.
  function przetlumacz(korzen) {
    (korzen || document).querySelectorAll('[data-t]').forEach(function (el) {
      if (el.dataset.t === '') el.dataset.t = el.textContent.trim();
      el.textContent = t(el.dataset.t);
    });
    (korzen || document).querySelectorAll('[data-t-atrybuty]').forEach(function (el) {
      el.dataset.tAtrybuty.split(',').forEach(function (a) {
        const klucz = 'tOryginal' + a.replace(/[^a-z]/g, '');
        if (!(klucz in el.dataset)) el.dataset[klucz] = el.getAttribute(a) || '';
        el.setAttribute(a, t(el.dataset[klucz]));
      });
    });
    document.documentElement.lang = jezyk;
  }

  function ustaw_jezyk(kod) {
    if (KODY.indexOf(kod) < 0 || kod === jezyk) return;
    jezyk = kod;
    try { window.localStorage.setItem('vm_jezyk', kod); } catch (e) { /* storage off */ }
    przetlumacz(document);
    document.dispatchEvent(new CustomEvent('valmo:jezyk', { detail: kod }));
  }

  // Fills a <select> with the five languages and keeps it in step with the panel language.
  function przelacznik(select) {
    JEZYKI.forEach(function (j) {
      const o = document.createElement('option');
      o.value = j[0];
      o.textContent = j[1];
      select.appendChild(o);
    });
    select.value = jezyk;
    select.addEventListener('change', function () { ustaw_jezyk(select.value); });
    // A change made elsewhere (another switcher, a script) shows here too.
    document.addEventListener('valmo:jezyk', function () { select.value = jezyk; });
  }

  // A failed API call: the server's text (already in the panel language) and the status.
  class BladApi extends Error {
    constructor(tekst, status, dane) {
      super(tekst);
      this.status = status;
      this.dane = dane;
    }
  }

  // The profile the shown view was drawn for. Every write names it, so a write from a view that
  // another window has left behind (its ids and values are that profile's) is refused instead of
  // done in the profile active now. It changes only when a whole view is drawn for a profile,
  // never from a poll. An id a header cannot carry as it is goes unnamed (the server's own rule).
  let profil_widoku = null;
  function ustaw_profil_widoku(id) {
    profil_widoku = typeof id === 'string' && /^[\x21-\x7e]+$/.test(id) ? id : null;
    document.dispatchEvent(new CustomEvent('valmo:profil-widoku', { detail: profil_widoku }));
  }
  // Whether the failure e is the refusal of a write from a view drawn for another profile.
  function inny_profil(e) {
    return e instanceof BladApi && !!e.dane && e.dane.kod === 'profil_zmieniony';
  }

  // Calls the API with the panel language, and a write with the view's profile. Resolves with
  // the Response (for a download); rejects with BladApi carrying the answer's "blad" for a status
  // of 400 or more, or a connection text. A 401 is the caller's to handle; the refusal of a write
  // from a view of another profile also announces itself (valmo:inny-profil), so the panel can
  // offer to draw the view again.
  async function odpowiedz(metoda, sciezka, cialo) {
    const opcje = { method: metoda, headers: { 'X-Jezyk': jezyk }, credentials: 'same-origin', cache: 'no-store' };
    if (metoda !== 'GET' && profil_widoku !== null) opcje.headers['X-Profil'] = profil_widoku;
    if (cialo !== undefined) {
      opcje.headers['Content-Type'] = 'application/json';
      opcje.body = JSON.stringify(cialo);
    }
    let odp;
    try {
      odp = await fetch(sciezka, opcje);
    } catch (e) {
      throw new BladApi(t('Brak połączenia z programem. Sprawdź, czy okno Valmo jest otwarte.'), 0, null);
    }
    if (odp.status >= 400) {
      let dane = null;
      try { dane = await odp.json(); } catch (e) { dane = null; }
      const tekst = dane && typeof dane.blad === 'string' ? dane.blad : odp.status + ' ' + odp.statusText;
      const blad = new BladApi(tekst, odp.status, dane);
      if (inny_profil(blad)) document.dispatchEvent(new CustomEvent('valmo:inny-profil', { detail: tekst }));
      throw blad;
    }
    return odp;
  }

  // Calls the JSON API as odpowiedz does and resolves with the answer's value.
  async function api(metoda, sciezka, cialo) {
    const odp = await odpowiedz(metoda, sciezka, cialo);
    try { return await odp.json(); } catch (e) { return null; }
  }

  // A value as text: none (null or undefined) is the empty text.
  function tekst(v) {
    return v === null || v === undefined ? '' : String(v);
  }

  // A count from the server: a finite number, else 0.
  function liczba_lub_zero(v) {
    return typeof v === 'number' && isFinite(v) ? v : 0;
  }

  // A new element with attributes and text content; children may be elements or texts.
  function el(znacznik, atrybuty, ...dzieci) {
    const e = document.createElement(znacznik);
    Object.entries(atrybuty || {}).forEach(function ([k, v]) {
      if (v !== null && v !== undefined && v !== false) e.setAttribute(k, v === true ? '' : String(v));
    });
    dzieci.forEach(function (d) {
      if (d === null || d === undefined) return;
      e.appendChild(d instanceof Node ? d : document.createTextNode(String(d)));
    });
    return e;
  }

  // A labelled form field: the control gets id, and the label points at it.
  function pole(id, etykieta, wejscie) {
    wejscie.id = id;
    return el('div', { class: 'pole' }, el('label', { for: id }, etykieta), wejscie);
  }

  // Marks a constant Polish text of a table for the dictionary; it is translated where shown.
  function N_(s) { return s; }

  // Stored codes the panel shows, with the Polish text each is shown as (a dictionary key).
  const KODY_DANYCH = {
    status_firmy: {
      nowa: 'nowa', analizowana: 'przeanalizowana', brak_kontaktu: 'brak kontaktu', draft: 'wiadomość przygotowana',
      wyslana: 'wysłana', odrzucona: 'odrzucona', wykluczona: 'wykluczona',
    },
    status_wiadomosci: {
      draft: 'wiadomość przygotowana', do_akceptacji: 'czeka na zatwierdzenie', zaplanowany: 'zaplanowany',
      wysylanie: 'w trakcie wysyłki', wyslany: 'wysłany', wyslany_test: 'zapisany testowo', odrzucony: 'odrzucony',
      zatrzymany: 'zatrzymany', do_druku: 'do druku', wydrukowany: 'wydrukowany',
    },
    kanal: { email: 'e-mail', mail: 'e-mail', list: 'list', telefon: 'telefon' },
    dziennik: {
      szukaj: 'szukanie', research: 'wyszukiwanie informacji', maile: 'maile', bramka: 'bramka', wysylka: 'wysyłka',
      lista: 'lista klienta', ceidg: 'rejestr firm', analiza: 'analiza strony', akceptacja: 'zatwierdzenie',
      zgoda: 'zgoda', wzbogacanie: 'uzupełnianie danych', poprawka: 'poprawka', geo: 'położenie', eksport: 'eksport',
      import: 'import listy', kampania: 'kampania',
    },
    rola: { 'adres ogólny': 'adres ogólny' },
    regula: {
      adres: 'poprawny adres', adres_pocztowy: 'adres pocztowy', adres_techniczny: 'adres techniczny',
      adresat: 'adresat', domena_firmowa: 'domena firmowa', limit_dzienny: 'dzienny limit', nadawca: 'dane nadawcy',
      nazwany_kontakt: 'nazwana osoba', obce_linki: 'obce linki', podstawa_prawna: 'podstawa prawna',
      ponowny_kontakt: 'ponowny kontakt', pora: 'pora wysyłki', rezygnacja: 'możliwość rezygnacji',
      rodo: 'informacja RODO', sprzeciw: 'sprzeciw firmy', swiezosc: 'świeżość kontaktu',
      wykluczenia: 'lista wykluczeń', zwrot: 'zwrot grzecznościowy',
    },
  };

  // The stored code kod of the set zbior in the panel language; an unknown code as it is.
  function kod(zbior, wartosc) {
    const s = tekst(wartosc);
    const zestaw = KODY_DANYCH[zbior] || {};
    return Object.prototype.hasOwnProperty.call(zestaw, s) ? t(zestaw[s]) : s;
  }

  // A stored line that ends in a list of gateway rule keys after ": " (joined by ", " or "; ")
  // with the rules named in the panel language; any other line as it is.
  function z_regulami(opis) {
    const s = tekst(opis);
    const i = s.lastIndexOf(': ');
    if (i < 0) return s;
    const ogon = s.slice(i + 2);
    const sep = ogon.indexOf('; ') >= 0 ? '; ' : ', ';
    const klucze = ogon.split(sep);
    const reguly = KODY_DANYCH.regula;
    if (!klucze.every(function (k) { return Object.prototype.hasOwnProperty.call(reguly, k); })) return s;
    return s.slice(0, i + 2) + klucze.map(function (k) { return t(reguly[k]); }).join(sep);
  }

  const HTTP = /\bHTTP(?: Error|Error:? HTTP Error)? ([1-5]\d\d)\b/;

  // Known kinds of failure in a server's text (an HTTP status of an outside service, a refused or
  // timed-out connection, an untrusted certificate, a failed TLS handshake): the sentence the
  // user reads, in the panel language, or null for any other text. The words looked for are the
  // technical ones the server leaves untranslated.
  function rodzaj_bledu(opis) {
    const s = tekst(opis);
    const http = HTTP.exec(s);
    if (http) {
      const kod = http[1];
      return kod[0] === '4'
        ? t('Usługa odrzuciła zapytanie (kod {kod}). Sprawdź klucz tej usługi w Ustawieniach (Klucze usług).', { kod: kod })
        : t('Usługa ma kłopot po swojej stronie (kod {kod}). Spróbuj ponownie za kilka minut.', { kod: kod });
    }
    if (/ConnectionRefused|Connection refused|connection-refused|ECONNREFUSED|odmówił połączenia|Failed to connect|Couldn't connect/i.test(s)) {
      return t('Serwer odmówił połączenia. Sprawdź adres i port serwera w Ustawieniach i czy serwer działa.');
    }
    if (/timed? ?out|TimeoutError|Timeout was reached|przekroczono czas/i.test(s)) {
      return t('Serwer nie odpowiedział na czas. Sprawdź połączenie z internetem i spróbuj ponownie.');
    }
    if (/CertVerif|certificate|certyfikat/i.test(s)) {
      return t('Serwer pokazał certyfikat, któremu program nie ufa (na przykład podpisany przez siebie albo wystawiony na inną nazwę). Sprawdź nazwę serwera w Ustawieniach albo poproś dostawcę o ważny certyfikat.');
    }
    if (/\b(SSL|TLS)\w*/i.test(s)) {
      return t('Nie udało się nawiązać bezpiecznego połączenia (TLS). Sprawdź port i szyfrowanie serwera w Ustawieniach.');
    }
    return null;
  }

  // "Kind: text" (the kind an identifier) as [kind, text]; any other text as ['', text].
  function z_rodzajem(opis) {
    const m = /^([A-Z][A-Za-z]*): ([\s\S]*)$/.exec(tekst(opis));
    return m ? [m[1], m[2]] : ['', tekst(opis)];
  }

  // A failed task record as [sentence, detail]: one translated sentence and no kind name. The
  // record's szczegoly (the cause a failure carries, such as the map service's HTTP status) or
  // the description's own known kind picks the sentence, the technical text stays the detail;
  // any other failure shows its own text alone.
  function blad_zadania(z) {
    // A task read back from the journal begins with its time: "2030-01-01 08:05 · Kind: text".
    const czas = /^(\d{4}-\d\d-\d\d \d\d:\d\d \u00b7 )([\s\S]*)$/.exec(tekst(z && z.opis));
    if (czas) {
      const [zdanie, szczegol] = blad_zadania(Object.assign({}, z, { opis: czas[2] }));
      return [czas[1] + zdanie, szczegol];
    }
    const [rodzaj, wiadomosc] = z_rodzajem(z && z.opis);
    const przyczyna = tekst(z && z.szczegoly);
    if (przyczyna) {
      const szczegol = z_rodzajem(przyczyna)[1];
      const http = HTTP.exec(przyczyna);
      if (rodzaj === 'OsmBlad' && http && http[1][0] === '4') {
        return [t('Mapa odrzuciła zapytanie (kod {kod}). Sprawdź, czego szukasz, i obszar: miejscowość albo koło na mapie.',
          { kod: http[1] }), szczegol];
      }
      return [rodzaj_bledu(przyczyna) || wiadomosc, szczegol];
    }
    const zdanie = rodzaj_bledu(z && z.opis);
    return zdanie ? [zdanie, wiadomosc || null] : [wiadomosc, null];
  }

  // A failure of a call to the model as a sentence: its known kind, a connection the AI server
  // closed or never opened, or the AI server's own refusal.
  function blad_modelu(opis) {
    const s = tekst(opis);
    if (/\((?:connection-closed|connection-reset|connection|dns)\)/.test(s)) {
      return t('Serwer AI nie odpowiedział albo zerwał połączenie. Spróbuj ponownie za kilka minut.');
    }
    return rodzaj_bledu(s) || t('Serwer AI zgłosił błąd i nie napisał tekstu. Spróbuj ponownie za kilka minut.');
  }

  // Why a text came from the fallback template, read from its author label: "szablon
  // (ponowienie, AI: …)" after a model failure, "szablon (AI: …)" or "szablon (…)" when the model
  // refused or was blocked (a used-up message pack, pakiet_pusty, else the model's limit).
  // {zdanie, szczegol} (szczegol: the failure's own text), or null for a text the model wrote.
  function przyczyna_szablonu(autor, pakiet_pusty) {
    const s = tekst(autor);
    if (s.indexOf('szablon') !== 0) return null;
    const szczegol = s.replace(/^szablon \((?:ponowienie(?:, )?)?(?:AI: )?/, '').replace(/\)$/, '').replace(/^szablon$/, '');
    let zdanie;
    if (s.indexOf('szablon (ponowienie') === 0) zdanie = blad_modelu(szczegol);
    else if (pakiet_pusty) zdanie = t('Pakiet wiadomości AI jest wyczerpany. Doładuj go w Ustawieniach.');
    else zdanie = t('Limit AI jest teraz wyczerpany. Spróbuj ponownie później.');
    return { zdanie: zdanie, szczegol: szczegol || null };
  }

  // przyczyna_szablonu with the message pack read from the state document where the cause
  // depends on it; a failed read leaves the model's limit, the likelier cause.
  async function przyczyna_szablonu_teraz(autor) {
    const s = tekst(autor);
    let pakiet_pusty = false;
    if (s.indexOf('szablon') === 0 && s.indexOf('szablon (ponowienie') !== 0) {
      try {
        const st = await api('GET', '/api/stan');
        pakiet_pusty = !!(st && st.wiadomosci && typeof st.wiadomosci.zostalo === 'number' && st.wiadomosci.zostalo <= 0);
      } catch (e) { /* the limit is the likelier cause */ }
    }
    return przyczyna_szablonu(s, pakiet_pusty);
  }

  // Shows an error text in element e: a known kind as its sentence with the text as the detail
  // underneath, any other text as it is.
  function pokaz_blad(e, opis) {
    const zdanie = rodzaj_bledu(opis);
    // A text that is the sentence already (the server gave it) has no detail beneath.
    komunikat(e, 'blad', zdanie || tekst(opis), zdanie && zdanie !== tekst(opis) ? tekst(opis) : null);
  }

  // Shows an action's outcome in element e: rodzaj 'sukces', 'uwaga' or 'blad' picks the style,
  // szczegol (optional) is a second, smaller line. The element keeps role="status", so a screen
  // reader announces the change; it is scrolled into view, since the user looks there next.
  function komunikat(e, rodzaj, tresc, szczegol) {
    e.classList.add('komunikat');
    e.classList.remove('sukces', 'uwaga', 'blad', 'w-toku');
    if (rodzaj) e.classList.add(rodzaj);
    if (!e.hasAttribute('role')) e.setAttribute('role', 'status');
    e.setAttribute('aria-live', rodzaj === 'blad' ? 'assertive' : 'polite');
    e.replaceChildren();
    if (tresc) e.append(tresc);
    if (szczegol) e.append(el('span', { class: 'szczegol' }, szczegol));
    if (tresc && e.isConnected && typeof e.scrollIntoView === 'function') e.scrollIntoView({ block: 'nearest' });
  }

  // Shows in e the seconds a slow call has taken (szablon has the field {s}) until the returned
  // stop() is called; the user may work on or leave meanwhile.
  function licznik(e, szablon) {
    const start = Date.now();
    const pokaz = function () {
      e.textContent = t(szablon, { s: String(Math.floor((Date.now() - start) / 1000)) });
    };
    komunikat(e, 'w-toku', '');
    pokaz();
    e.scrollIntoView({ block: 'nearest' });
    const zegar = setInterval(pokaz, 1000);
    return function () { clearInterval(zegar); };
  }

  // Says in wynik that the task id started, naming what runs (co, a Polish dictionary key), with a
  // link to the dashboard where its progress shows; the id stays in data-zadanie.
  function zadanie_uruchomione(wynik, co, id) {
    wynik.dataset.zadanie = tekst(id);
    komunikat(wynik, 'sukces', t('Uruchomiono: {co}.', { co: t(co) }));
    wynik.append(' ', el('a', { href: '#pulpit', class: 'do-postepu' }, t('Zobacz postęp na Pulpicie')));
  }

  // Wires a form that starts a background task (co names it): on submit, POSTs the body that
  // cialo() gives to sciezka and says the task started, or shows the server's refusal, in wynik.
  function formularz_zadania(formularz, start, wynik, sciezka, cialo, co) {
    formularz.addEventListener('submit', async function (ev) {
      ev.preventDefault();
      start.disabled = true;
      wynik.textContent = '';
      delete wynik.dataset.zadanie;
      try {
        const odp = await window.Valmo.api('POST', sciezka, cialo());
        zadanie_uruchomione(wynik, co, odp.zadanie);
      } catch (e) {
        pokaz_blad(wynik, e.message);
      } finally {
        start.disabled = false;
      }
    });
  }

  window.Valmo = Object.assign(window.Valmo || {}, {
    JEZYKI: KODY,
    jezyk: function () { return jezyk; },
    ustaw_jezyk: ustaw_jezyk,
    t: t,
    N_: N_,
    przetlumacz: przetlumacz,
    przelacznik: przelacznik,
    api: api,
    odpowiedz: odpowiedz,
    BladApi: BladApi,
    profil_widoku: function () { return profil_widoku; },
    ustaw_profil_widoku: ustaw_profil_widoku,
    inny_profil: inny_profil,
    el: el,
    pole: pole,
    tekst: tekst,
    liczba_lub_zero: liczba_lub_zero,
    formularz_zadania: formularz_zadania,
    zadanie_uruchomione: zadanie_uruchomione,
    licznik: licznik,
    komunikat: komunikat,
    kod: kod,
    rodzaj_bledu: rodzaj_bledu,
    blad_zadania: blad_zadania,
    blad_modelu: blad_modelu,
    przyczyna_szablonu: przyczyna_szablonu,
    przyczyna_szablonu_teraz: przyczyna_szablonu_teraz,
    pokaz_blad: pokaz_blad,
    z_regulami: z_regulami,
    KODY_DANYCH: KODY_DANYCH,
  });
})();
