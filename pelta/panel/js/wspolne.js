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

  // A {name} field of a dictionary text, its name the group.
  const POLE = /\{([A-Za-z_\u00C0-\uFFFF][\w\u00C0-\uFFFF]*)\}/;
  const POLA_I_KLAMRY = new RegExp('\\{\\{|\\}\\}|' + POLE.source, 'g');

  // {name} fields filled from pola; "{{" and "}}" are single braces. Null when a field is missing.
  function wypelnij(szablon, pola) {
    let brak = false;
    const wynik = szablon.replace(POLA_I_KLAMRY, function (cale, nazwa) {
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

  let wzorce_zapisane = null;

  // A Polish text the server stored (a reason, a state) in the panel language: a dictionary key
  // as it is, or a key with {fields} whose fixed parts it matches, the fields kept as stored
  // (longest key first, so a longer key wins over a shorter one it contains). Any other text
  // stays as stored.
  function zapisany(wartosc) {
    const s = wartosc === null || wartosc === undefined ? '' : String(wartosc);
    if (Object.prototype.hasOwnProperty.call(SLOWNIK, s)) return t(s);
    if (!wzorce_zapisane) {
      wzorce_zapisane = [];
      Object.keys(SLOWNIK).sort(function (a, b) { return b.length - a.length; }).forEach(function (k) {
        const czesci = k.split(new RegExp('(' + POLE.source + ')'));
        const nazwy = [];
        let wzor = '';
        for (let i = 0; i < czesci.length; i++) {
          const m = POLE.exec(czesci[i]);
          if (m && m[0] === czesci[i]) {
            nazwy.push(m[1]);
            wzor += '([\\s\\S]+?)';
            i++;  // the captured field name follows its braces in the split
          } else {
            wzor += czesci[i].replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
          }
        }
        // A key that names one field twice cannot be read back.
        if (nazwy.length && new Set(nazwy).size === nazwy.length) wzorce_zapisane.push([k, new RegExp('^' + wzor + '$'), nazwy]);
      });
    }
    for (const [klucz, wzor, nazwy] of wzorce_zapisane) {
      const m = wzor.exec(s);
      if (!m) continue;
      const pola = {};
      nazwy.forEach(function (n, i) { pola[n] = m[i + 1]; });
      return t(klucz, pola);
    }
    return s;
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
  // of 400 or more (for a 402, the sentence of its "kod"), or a connection text. A 401 is the
  // caller's to handle; the refusal of a write from a view of another profile also announces
  // itself (valmo:inny-profil), so the panel can offer to draw the view again.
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
      let tekst = dane && typeof dane.blad === 'string' ? dane.blad : odp.status + ' ' + odp.statusText;
      // Every refusal of AI work carries one fixed text; its code names the cause, on any screen.
      if (odp.status === 402 && dane && typeof dane.kod === 'string') tekst = zdanie_limitu(dane.kod);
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

  // An HTTP status in a failure text, as the program writes it in any panel language ("HTTP Error
  // 400", "HTTPError: HTTP Error 400", "HTTP error 500", "HTTP-Fehler 500", "HTTP 429").
  const HTTP = /\bHTTP(?:Error:? HTTP Error|[ -](?:Error|error|Fehler))? ([1-5]\d\d)\b/;

  // The kind of failure a technical text names, {rodzaj, kod}, or null for any other text:
  // 'odrzucone' (a 4xx status), 'za_duzo' (429), 'po_stronie' (5xx), 'odmowa' (no connection
  // could be made), 'zerwane' (closed or reset before an answer), 'czas' (no answer in time),
  // 'certyfikat', 'tls', or 'odpowiedz' (an answer that cannot be read). The words looked for are
  // the technical ones the server leaves untranslated.
  function rodzaj_awarii(opis) {
    const s = tekst(opis);
    const http = HTTP.exec(s);
    if (http) {
      const kod = http[1];
      if (kod === '429') return { rodzaj: 'za_duzo', kod: kod };
      if (kod[0] === '4') return { rodzaj: 'odrzucone', kod: kod };
      if (kod[0] === '5') return { rodzaj: 'po_stronie', kod: kod };
      return { rodzaj: 'odpowiedz', kod: kod };
    }
    const rodzaje = [
      ['certyfikat', /CertVerif|certificate|certyfikat/i],
      ['odmowa', /ConnectionRefused|Connection refused|connection-refused|ECONNREFUSED|odmówił połączenia|Failed to connect|Couldn't connect|\(dns\)|resolve/i],
      ['zerwane', /\((?:connection-closed|connection-reset|connection)\)|Empty reply|Connection reset|reset by peer|Recv failure|Send failure|BrokenPipe|ConnectionReset|ConnectionAborted/i],
      ['czas', /timed? ?out|TimeoutError|Timeout was reached|przekroczono czas|limit czasu|BladCzasu/i],
      ['tls', /\b(SSL|TLS)\w*/i],
      ['odpowiedz', /JSONDecodeError|UnicodeDecodeError|not JSON|BladOdpowiedzi/],
    ];
    const r = rodzaje.find(function (x) { return x[1].test(s); });
    if (r) return { rodzaj: r[0], kod: null };
    // The AI server's answer it could not read, in whichever language the server wrote it.
    if (s === t('Serwer AI zwrócił nieprawidłową odpowiedź') || s === 'Serwer AI zwrócił nieprawidłową odpowiedź') {
      return { rodzaj: 'odpowiedz', kod: null };
    }
    return null;
  }

  // The sentences of each service by the kind of its failure (Polish dictionary keys, {kod} the
  // status). Each names only what the user can change for that service: the mailbox has its
  // address, port and encryption in the settings, Places its key; the AI server, the map and the
  // geocoder have no setting, so their sentences say what to do instead. A kind missing for a
  // service takes the general sentence ('').
  const ZDANIA_AWARII = {
    '': {
      odrzucone: N_('Usługa odrzuciła zapytanie (kod {kod}). Spróbuj ponownie za kilka minut.'),
      za_duzo: N_('Usługa dostaje teraz za dużo zapytań (kod 429). Poczekaj kilka minut i spróbuj ponownie.'),
      po_stronie: N_('Usługa ma kłopot po swojej stronie (kod {kod}). Spróbuj ponownie za kilka minut.'),
      odmowa: N_('Serwer odmówił połączenia. Sprawdź połączenie z internetem i spróbuj ponownie.'),
      zerwane: N_('Serwer zerwał połączenie. Spróbuj ponownie za kilka minut.'),
      czas: N_('Serwer nie odpowiedział na czas. Sprawdź połączenie z internetem i spróbuj ponownie.'),
      certyfikat: N_('Serwer pokazał certyfikat, któremu program nie ufa. Spróbuj ponownie później.'),
      tls: N_('Nie udało się nawiązać bezpiecznego połączenia (TLS). Spróbuj ponownie później.'),
      odpowiedz: N_('Usługa odpowiedziała w nieczytelnej formie. Spróbuj ponownie za kilka minut.'),
    },
    poczta: {
      odmowa: N_('Serwer odmówił połączenia. Sprawdź adres i port serwera w Ustawieniach i czy serwer działa.'),
      zerwane: N_('Serwer poczty zerwał połączenie. Sprawdź port i szyfrowanie serwera w Ustawieniach.'),
      certyfikat: N_('Serwer pokazał certyfikat, któremu program nie ufa (na przykład podpisany przez siebie albo wystawiony na inną nazwę). Sprawdź nazwę serwera w Ustawieniach albo poproś dostawcę o ważny certyfikat.'),
      tls: N_('Nie udało się nawiązać bezpiecznego połączenia (TLS). Sprawdź port i szyfrowanie serwera w Ustawieniach.'),
    },
    zaplecze: {
      odrzucone: N_('Serwer AI odrzucił zapytanie (kod {kod}). Spróbuj ponownie za kilka minut.'),
      za_duzo: N_('Serwer AI dostaje teraz za dużo zapytań. Spróbuj ponownie za kilka minut.'),
      po_stronie: N_('Serwer AI ma kłopot po swojej stronie (kod {kod}). Spróbuj ponownie za kilka minut.'),
      odmowa: N_('Nie można połączyć się z serwerem AI. Sprawdź połączenie z internetem i spróbuj ponownie.'),
      zerwane: N_('Serwer AI nie odpowiedział albo zerwał połączenie. Spróbuj ponownie za kilka minut.'),
      czas: N_('Serwer AI nie odpowiedział na czas. Spróbuj ponownie za kilka minut.'),
      certyfikat: N_('Nie można połączyć się z serwerem AI. Sprawdź połączenie z internetem i spróbuj ponownie.'),
      tls: N_('Nie można połączyć się z serwerem AI. Sprawdź połączenie z internetem i spróbuj ponownie.'),
      odpowiedz: N_('Serwer AI odpowiedział w nieczytelnej formie. Spróbuj ponownie za kilka minut.'),
    },
    places: {
      odrzucone: N_('Google Places odrzuciło zapytanie (kod {kod}). Sprawdź klucz Google Places w Ustawieniach (Klucze usług).'),
      za_duzo: N_('Google Places dostaje teraz za dużo zapytań (kod 429). Poczekaj kilka minut i szukaj ponownie.'),
      po_stronie: N_('Google Places ma kłopot po swojej stronie (kod {kod}). Spróbuj ponownie za kilka minut.'),
      odmowa: N_('Google Places nie odpowiada. Sprawdź połączenie z internetem i spróbuj ponownie.'),
      zerwane: N_('Google Places nie odpowiada. Sprawdź połączenie z internetem i spróbuj ponownie.'),
      czas: N_('Google Places nie odpowiada. Sprawdź połączenie z internetem i spróbuj ponownie.'),
      certyfikat: N_('Google Places nie odpowiada. Sprawdź połączenie z internetem i spróbuj ponownie.'),
      tls: N_('Google Places nie odpowiada. Sprawdź połączenie z internetem i spróbuj ponownie.'),
      odpowiedz: N_('Google Places odpowiedziało w nieczytelnej formie. Spróbuj ponownie za kilka minut.'),
    },
    mapa: {
      odrzucone: N_('Mapa odrzuciła zapytanie (kod {kod}). Sprawdź, czego szukasz, i obszar: miejscowość albo koło na mapie.'),
      za_duzo: N_('Mapa dostaje teraz za dużo zapytań (kod 429). Poczekaj kilka minut i uruchom szukanie ponownie.'),
      po_stronie: N_('Mapa ma kłopot po swojej stronie (kod {kod}). Spróbuj ponownie za kilka minut albo wybierz inne źródło.'),
      odmowa: N_('Mapa nie odpowiada. Spróbuj ponownie za kilka minut albo wybierz inne źródło.'),
      zerwane: N_('Mapa nie odpowiada. Spróbuj ponownie za kilka minut albo wybierz inne źródło.'),
      czas: N_('Mapa nie odpowiada. Spróbuj ponownie za kilka minut albo wybierz inne źródło.'),
      certyfikat: N_('Mapa nie odpowiada. Spróbuj ponownie za kilka minut albo wybierz inne źródło.'),
      tls: N_('Mapa nie odpowiada. Spróbuj ponownie za kilka minut albo wybierz inne źródło.'),
      odpowiedz: N_('Mapa odpowiedziała w nieczytelnej formie. Spróbuj ponownie za kilka minut albo wybierz inne źródło.'),
    },
    geokoder: {
      odrzucone: N_('Wyszukiwarka miejsc odrzuciła zapytanie (kod {kod}). Sprawdź nazwę miejsca albo podaj środek koła liczbami.'),
      za_duzo: N_('Wyszukiwarka miejsc dostaje teraz za dużo zapytań (kod 429). Poczekaj minutę i szukaj ponownie albo podaj środek koła liczbami.'),
      po_stronie: N_('Wyszukiwarka miejsc ma kłopot po swojej stronie (kod {kod}). Spróbuj ponownie za kilka minut albo podaj środek koła liczbami.'),
      odmowa: N_('Wyszukiwarka miejsc nie odpowiada. Sprawdź połączenie z internetem i spróbuj ponownie albo podaj środek koła liczbami.'),
      zerwane: N_('Wyszukiwarka miejsc nie odpowiada. Sprawdź połączenie z internetem i spróbuj ponownie albo podaj środek koła liczbami.'),
      czas: N_('Wyszukiwarka miejsc nie odpowiada. Sprawdź połączenie z internetem i spróbuj ponownie albo podaj środek koła liczbami.'),
      certyfikat: N_('Wyszukiwarka miejsc nie odpowiada. Sprawdź połączenie z internetem i spróbuj ponownie albo podaj środek koła liczbami.'),
      tls: N_('Wyszukiwarka miejsc nie odpowiada. Sprawdź połączenie z internetem i spróbuj ponownie albo podaj środek koła liczbami.'),
      odpowiedz: N_('Wyszukiwarka miejsc odpowiedziała w nieczytelnej formie. Spróbuj ponownie za kilka minut albo podaj środek koła liczbami.'),
    },
  };

  // Known kinds of failure in a server's text: the sentence the user reads for that kind at the
  // service usluga ('poczta', 'zaplecze', 'places', 'mapa', 'geokoder'; none: the general one),
  // in the panel language, or null for any other text.
  function rodzaj_bledu(opis, usluga) {
    const r = rodzaj_awarii(opis);
    if (!r) return null;
    const wlasne = ZDANIA_AWARII[usluga || ''] || {};
    return t(wlasne[r.rodzaj] || ZDANIA_AWARII[''][r.rodzaj], { kod: r.kod || '' });
  }

  // A technical text without the addresses of outside services in it (a URL, a host with its
  // port): the user has no use for them, and they may name a service the user never set up.
  function bez_adresow(opis) {
    return tekst(opis)
      .replace(/\b[a-z][a-z0-9+.-]*:\/\/[^\s,;()]*:?\s*/gi, '')
      .replace(/\b(?:\d{1,3}(?:\.\d{1,3}){3}|localhost|[a-z0-9-]+(?:\.[a-z0-9-]+)+):\d+\b:?\s*/gi, '')
      .trim();
  }

  // "Kind: text" (the kind an identifier) as [kind, text]; any other text as ['', text].
  function z_rodzajem(opis) {
    const m = /^([A-Z][A-Za-z]*): ([\s\S]*)$/.exec(tekst(opis));
    return m ? [m[1], m[2]] : ['', tekst(opis)];
  }

  // The service a failed task's kind came from: the map service's own failure, or in a search
  // task a transport or status failure (Places, the one outside service a search calls
  // directly); none otherwise.
  function usluga_zadania(rodzaj, typ) {
    if (rodzaj === 'OsmBlad') return 'mapa';
    if (typ === 'szukaj' && /^(?:HTTPError|BladSieci|BladCzasu|TimeoutError|JSONDecodeError)$/.test(rodzaj)) return 'places';
    return '';
  }

  // A failed task record (or a journal line of one) as [sentence, detail]: one translated
  // sentence and no kind name. The cause the failure carries (the record's szczegoly, or the
  // bracket a journal line keeps it in) or the description's own known kind picks the sentence
  // of its service; a map failure's sentence stands alone, any other keeps its technical text,
  // without addresses, as the detail; a failure of no known kind shows its own text alone.
  function blad_zadania(z) {
    // A task read back from the journal begins with its time: "2030-01-01 08:05 · Kind: text".
    const czas = /^(\d{4}-\d\d-\d\d \d\d:\d\d \u00b7 )([\s\S]*)$/.exec(tekst(z && z.opis));
    if (czas) {
      const [zdanie, szczegol] = blad_zadania(Object.assign({}, z, { opis: czas[2] }));
      return [czas[1] + zdanie, szczegol];
    }
    let [rodzaj, wiadomosc] = z_rodzajem(z && z.opis);
    let przyczyna = tekst(z && z.szczegoly);
    // Only a map failure carries its cause, so only its line is read for one.
    const w_nawiasie = rodzaj === 'OsmBlad' ? /^([\s\S]*?) \(([A-Z][A-Za-z]*: [\s\S]*)\)$/.exec(wiadomosc) : null;
    if (w_nawiasie && (!przyczyna || przyczyna === w_nawiasie[2])) {
      wiadomosc = w_nawiasie[1];
      przyczyna = w_nawiasie[2];
    }
    const usluga = usluga_zadania(rodzaj, z && z.typ);
    if (przyczyna) {
      const zdanie = rodzaj_bledu(przyczyna, usluga);
      if (zdanie && usluga === 'mapa') return [zdanie, null];
      return [zdanie || wiadomosc, bez_adresow(z_rodzajem(przyczyna)[1]) || null];
    }
    const zdanie = rodzaj_bledu(z && z.opis, usluga);
    return zdanie ? [zdanie, bez_adresow(wiadomosc) || null] : [wiadomosc, null];
  }

  // A failure of a call to the model as a sentence: its known kind, or the AI server's own
  // refusal in words of its own.
  function blad_modelu(opis) {
    return rodzaj_bledu(opis, 'zaplecze') || t('Serwer AI zgłosił błąd. Spróbuj ponownie za kilka minut.');
  }

  // Why AI work is refused now, by the code a 402 answer or the state document's ai_kod carries:
  // the used-up message pack, the hour-long ceiling, or a temporary limit (any other code).
  function zdanie_limitu(kod) {
    if (kod === 'pakiet_wiadomosci') return t('Pakiet wiadomości AI jest wyczerpany. Doładuj go w Ustawieniach.');
    if (kod === 'ai_sufit') return t('AI osiągnęło limit zapytań na tę godzinę. Spróbuj ponownie za godzinę.');
    return t('Limit AI jest teraz wyczerpany. Spróbuj ponownie za kilka minut.');
  }

  // Why a text came from the fallback template, read from its author label: "szablon
  // (ponowienie, AI: …)" after a passing model failure names that failure; "szablon (AI: …)" or
  // "szablon (…)" names the limit in force (kod, the state document's ai_kod) and, with no code
  // in force, the model's error. {zdanie, szczegol} (szczegol: the label's reason), or null for a
  // text the model wrote. A label cut short (a refusal quotes its first characters) reads alike.
  function przyczyna_szablonu(autor, kod) {
    const s = tekst(autor);
    if (s.indexOf('szablon') !== 0) return null;
    const szczegol = s.replace(/^szablon(?: \()?(?:ponowienie(?:, )?)?(?:AI: )?/, '').replace(/\)$/, '');
    let zdanie;
    if (s.indexOf('szablon (ponowienie') !== 0 && kod) zdanie = zdanie_limitu(kod);
    else zdanie = blad_modelu(szczegol);
    return { zdanie: zdanie, szczegol: szczegol || null };
  }

  // The code in force (the state document's ai_kod) that przyczyna_szablonu reads for the label
  // autor: asked only for a template's label that names no passing model failure; '' otherwise
  // and when the read fails, so the label's own reason is shown as the model's error.
  async function kod_szablonu_teraz(autor) {
    const s = tekst(autor);
    if (s.indexOf('szablon') !== 0 || s.indexOf('szablon (ponowienie') === 0) return '';
    try {
      const st = await api('GET', '/api/stan');
      return st && typeof st.ai_kod === 'string' ? st.ai_kod : '';
    } catch (e) {
      return '';  // no code known
    }
  }

  // przyczyna_szablonu with the code in force read now.
  async function przyczyna_szablonu_teraz(autor) {
    return przyczyna_szablonu(autor, await kod_szablonu_teraz(autor));
  }

  // A failed request of a model action (BladApi) as {zdanie, szczegol}: a 402 by its code (the
  // answer's own text is the same for every code); a refusal that quotes the template's label
  // (the model did not write again) by that label; any other failure by its kind, its text the
  // detail. The one reading of a model failure for every screen.
  async function blad_ai(e) {
    if (e && e.status === 402) return { zdanie: zdanie_limitu(e.dane && e.dane.kod), szczegol: null };
    const opis = tekst(e && e.message);
    const etykieta = /(szablon(?: \([\s\S]*)?)$/.exec(opis);
    if (etykieta) {
      const p = await przyczyna_szablonu_teraz(etykieta[1]);
      return { zdanie: p.zdanie, szczegol: p.szczegol };
    }
    const zdanie = blad_modelu(opis);
    return { zdanie: zdanie, szczegol: zdanie !== opis ? opis : null };
  }

  // Shows an error text in element e: a known kind as its sentence (of service usluga, when
  // given) with the text as the detail underneath, any other text as it is.
  function pokaz_blad(e, opis, usluga) {
    const zdanie = rodzaj_bledu(opis, usluga);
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
  // stop() is called; the user may work on or leave meanwhile. poczatek (optional, a Date.now()
  // value) is when the call began, for a call drawn again after it started: that one leaves the
  // page where it is.
  function licznik(e, szablon, poczatek) {
    const wznowiony = typeof poczatek === 'number';
    const start = wznowiony ? poczatek : Date.now();
    const pokaz = function () {
      e.textContent = t(szablon, { s: String(Math.floor((Date.now() - start) / 1000)) });
    };
    komunikat(e, 'w-toku', '');
    pokaz();
    if (!wznowiony) e.scrollIntoView({ block: 'nearest' });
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
  // odmowa (optional) gives the refusal the task would end in for that body, shown at once with
  // nothing posted, or null.
  function formularz_zadania(formularz, start, wynik, sciezka, cialo, co, odmowa) {
    formularz.addEventListener('submit', async function (ev) {
      ev.preventDefault();
      wynik.textContent = '';
      delete wynik.dataset.zadanie;
      const c = cialo();
      const nie = odmowa ? odmowa(c) : null;
      if (nie) {
        komunikat(wynik, 'blad', nie);
        return;
      }
      start.disabled = true;
      try {
        const odp = await window.Valmo.api('POST', sciezka, c);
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
    zapisany: zapisany,
    liczba_lub_zero: liczba_lub_zero,
    formularz_zadania: formularz_zadania,
    zadanie_uruchomione: zadanie_uruchomione,
    licznik: licznik,
    komunikat: komunikat,
    kod: kod,
    rodzaj_bledu: rodzaj_bledu,
    blad_zadania: blad_zadania,
    blad_ai: blad_ai,
    przyczyna_szablonu: przyczyna_szablonu,
    kod_szablonu_teraz: kod_szablonu_teraz,
    pokaz_blad: pokaz_blad,
    z_regulami: z_regulami,
    KODY_DANYCH: KODY_DANYCH,
  });
})();
