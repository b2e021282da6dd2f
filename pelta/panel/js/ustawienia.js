// The settings forms of the active profile: one form per group, each field with its own label,
// hint and control (secrets as password fields holding the server's mask, bounded numbers with
// the bounds the server repairs to, pairs as two numbers, industries picked from the catalogue,
// read-only values the program sets), a save that redraws the group from the stored answer, and
// the look group with the AI-made graphic.
(function () {
  'use strict';
  const V = window.Valmo;
  const el = V.el;
  const t = V.t;

  function tak_nie() { return [[true, t('Tak')], [false, t('Nie')]]; }

  function jezyki_maili() {
    return [['pl', t('polski')], ['de', t('niemiecki')], ['en', t('angielski')], ['es', t('hiszpański')],
      ['fr', t('francuski')]];
  }

  // The groups in the order of the settings document; each field: k (member), e (label), p (hint),
  // r (control kind) and its options. Members not listed here are kept as stored and not shown.
  function opisy() {
    return [
      { g: 'profil', tytul: t('Profil'), pola: [
        { k: 'nazwa', e: t('Nazwa profilu'), p: t('Pusta nazwa: lista profili pokazuje nazwę folderu.'), r: 'tekst' },
        { k: 'szablon', e: t('Szablon'), p: t('Ustawiany przy tworzeniu profilu.'), r: 'tylko', pokaz: 'szablon' },
      ] },
      { g: 'typ', tytul: t('Rodzaj komunikacji'), pola: [
        { k: 'odbiorcy', e: t('Odbiorcy wiadomości'), r: 'wybor',
          opcje: [['firmy', t('Firmy')], ['instytucje', t('Instytucje publiczne')]] },
        { k: 'nadawca', e: t('Nadawca wiadomości'), r: 'wybor',
          opcje: [['firma', t('Firma')], ['instytucja', t('Instytucja')]] },
        { k: 'cel', e: t('Cel wiadomości'), p: t('Od celu zależy sposób pisania i wbudowana stopka.'), r: 'wybor',
          opcje: [['oferta', t('Oferta')], ['informacja', t('Informacja')]] },
      ] },
      { g: 'firma', tytul: t('Twoja firma'), pola: [
        { k: 'nazwa', e: t('Nazwa firmy'), p: t('W podpisie, stopce i listach.'), r: 'tekst' },
        { k: 'adres', e: t('Adres pocztowy firmy'), p: t('W stopce i listach.'), r: 'tekst' },
        { k: 'www', e: t('Strona internetowa firmy'), r: 'tekst', wejscie: 'url' },
        { k: 'email', e: t('E-mail firmy'), p: t('Publiczny adres w podpisie.'), r: 'tekst', wejscie: 'email' },
        { k: 'telefon', e: t('Telefon firmy'), r: 'tekst', typ: 'tel' },
        { k: 'oferta', e: t('Opis oferty'), p: t('Z niego powstają wiadomości, słowa kluczowe i dobór branż.'), r: 'dlugi' },
        { k: 'jezyk_maili', e: t('Język maili i listów'), p: t('Zmienia też domyślne stanowiska i kraj docelowy.'),
          r: 'wybor', opcje: jezyki_maili() },
        { k: 'nastepny_krok', e: t('Następny krok w wiadomości'),
          p: t('Co wiadomość proponuje odbiorcy, jako polecenie dla AI.'), r: 'dlugi' },
      ] },
      { g: 'icp', tytul: t('Idealny klient'), pola: [
        { k: 'segmenty', e: t('Segmenty klientów'),
          p: t('Jedna nazwa w wierszu; pierwsza znaleziona na stronie firmy staje się jej segmentem.'), r: 'lista' },
        { k: 'slowa_pozytywne', e: t('Słowa kluczowe'),
          p: t('Szukane na stronach firm, dodają punkty. Puste pole wypełni się słowami z branż i oferty.'), r: 'lista' },
        { k: 'slowa_auto', e: t('Słowa kluczowe dobrane automatycznie'), r: 'tylko', pokaz: 'tak' },
        { k: 'slowa_negatywne', e: t('Słowa wykluczające'), p: t('Znalezione na stronie firmy odbierają 25 punktów.'),
          r: 'lista' },
        { k: 'tryb_oceny', e: t('Sposób oceny firm'), r: 'wybor', opcjonalny: '',
          opcje: [['', t('Podstawowy')], ['potrzeba_strony', t('Potrzeba strony internetowej')]] },
        { k: 'role_kontaktu', e: t('Stanowiska decydentów'), p: t('Jedno w wierszu; do nich mogą iść maile.'), r: 'lista' },
        { k: 'skrzynki_funkcyjne', e: t('Skrzynki funkcyjne'), p: t('Część adresu przed @, jedna w wierszu, np. info.'),
          r: 'lista' },
        { k: 'kraje', e: t('Kraje docelowe'), p: t('Dwuliterowe kody, jeden w wierszu, np. DE.'), r: 'lista' },
        { k: 'osm_tagi', e: t('Dodatkowe tagi OpenStreetMap'), p: t('klucz=wartość, jeden w wierszu.'), r: 'lista' },
        { k: 'pkd', e: t('Kody PKD'), p: t('Cztery cyfry i litera, jeden w wierszu, np. 6920Z.'), r: 'lista' },
      ] },
      { g: 'zrodla', tytul: t('Źródła'), pola: [
        { k: 'ceidg', e: t('Szukaj w rejestrze CEIDG'), p: t('Tylko gdy kraje obejmują PL albo maile są po polsku.'),
          r: 'tak' },
      ] },
      { g: 'nadawca', tytul: t('Nadawca i skrzynka'), pola: [
        { k: 'imie_nazwisko', e: t('Imię i nazwisko'), p: t('W podpisie i jako nadawca maili.'), r: 'tekst' },
        { k: 'stanowisko', e: t('Stanowisko'), r: 'tekst' },
        { k: 'email', e: t('Adres skrzynki nadawcy'), p: t('Z niego wychodzą maile.'), r: 'tekst', wejscie: 'email' },
        { k: 'smtp_host', e: t('Serwer SMTP'), r: 'tekst' },
        { k: 'smtp_port', e: t('Port SMTP'), p: t('465: szyfrowanie od początku; inny port: STARTTLS.'), r: 'liczba',
          od: 1, do: 65535 },
        { k: 'smtp_uzytkownik', e: t('Login SMTP'), p: t('Puste pole: adres skrzynki nadawcy.'), r: 'tekst' },
        { k: 'smtp_haslo', e: t('Hasło skrzynki'), r: 'tajny' },
        { k: 'smtp_sprawdzono', e: t('Ostatni udany test skrzynki'), r: 'tylko', pokaz: 'czas' },
      ] },
      { g: 'odbiorcy', tytul: t('Odbiorcy'), pola: [
        { k: 'branze', e: t('Branże z katalogu'), r: 'branze' },
        { k: 'wlasne', e: t('Własne branże'), p: t('Oddzielone przecinkiem, średnikiem albo nowym wierszem.'), r: 'dlugi' },
        { k: 'region', e: t('Miasto lub region'), r: 'tekst' },
        { k: 'min_ocena', e: t('Najniższa ocena firmy'), p: t('Od 0 do 1000. Firma ma najwyżej 100 punktów, więc próg powyżej 100 nie przepuści żadnej; firmy z niższą oceną nie dostają wiadomości.'),
          r: 'liczba', od: 0, do: 1000 },
        { k: 'maks_maili', e: t('Najwięcej maili w kampanii'), r: 'liczba', od: 0, do: 1000 },
        { k: 'maks_listow', e: t('Najwięcej listów w kampanii'), p: t('0 wyłącza listy papierowe.'), r: 'liczba', od: 0,
          do: 1000 },
        { k: 'listy_do_druku', e: t('Listy papierowe'), r: 'wybor',
          opcje: [[null, t('Według języka maili')]].concat(tak_nie()) },
        { k: 'ile_wiadomosci', e: t('Wiadomości w jednej partii'), p: t('Ile maili i listów przygotowuje praca w tle.'),
          r: 'liczba', od: 1, do: 500, opcjonalny: 20 },
      ] },
      { g: 'research', tytul: t('Wyszukiwanie informacji'), pola: [
        { k: 'tryb', e: t('Sposób wyszukiwania informacji'),
          p: t('Automatycznie: wyszukiwarka tylko wtedy, gdy firma nie ma strony albo jej strona mówi niewiele.'),
          r: 'wybor', opcje: [['auto', t('Automatycznie')],
          ['wyszukiwarka', t('Zawsze wyszukiwarka')], ['strona', t('Tylko strona firmy')]] },
        { k: 'dziennie', e: t('Zapytań do wyszukiwarki dziennie'), r: 'liczba', od: 0, do: 100000 },
        { k: 'wzbogacaj_w_tle', e: t('Uzupełniaj dane firm w tle'), r: 'tak' },
      ] },
      { g: 'limity', tytul: t('Limity'), pola: [
        { k: 'maili_dziennie', e: t('Maili dziennie'), r: 'liczba', od: 0, do: 1000000 },
        { k: 'places_miesiecznie', e: t('Zapytań Google Places w miesiącu'), r: 'liczba', od: 0, do: 1000000 },
        { k: 'swiezosc_kontaktu_dni', e: t('Ważność sprawdzenia kontaktu w dniach'),
          p: t('Kontakt sprawdzony dawniej nie przechodzi bramki.'), r: 'liczba', od: 0, do: 1000000 },
        { k: 'godziny_wysylki', e: t('Godziny wysyłki'), r: 'para', od: 0, do: 24, e1: t('od godziny'),
          e2: t('do godziny') },
        { k: 'tylko_dni_robocze', e: t('Wysyłaj tylko w dni robocze'), p: t('Od poniedziałku do piątku.'), r: 'tak' },
        { k: 'odstep_sekund', e: t('Odstęp między mailami w sekundach'), p: t('Losowy, z tego przedziału.'), r: 'para',
          od: 0, do: 3600, e1: t('najmniej'), e2: t('najwięcej') },
      ] },
      { g: 'zasady', tytul: t('Zasady wysyłki'), pola: [
        { k: 'wymagaj_nazwanego_kontaktu', e: t('Wymagaj osoby na stanowisku decydenta'),
          p: t('Sam adres ogólny firmy nie wystarczy.'), r: 'tak' },
        { k: 'dopuszczaj_skrzynki_funkcyjne', e: t('Dopuszczaj skrzynki funkcyjne'), p: t('Na przykład info@ albo biuro@.'),
          r: 'tak' },
        { k: 'blokuj_ponowny_kontakt_firmy', e: t('Nie pisz drugi raz do tej samej firmy'), r: 'tak' },
        { k: 'firmowe_skrzynki_u_dostawcow', e: t('Dopuszczaj firmowe skrzynki u dostawców poczty'),
          p: t('Gdy nazwa firmy jest w adresie.'), r: 'tak' },
        { k: 'wymagaj_rezygnacji', e: t('Wymagaj możliwości rezygnacji'), p: t('Mail musi mówić, jak wypisać się z wiadomości.'),
          r: 'tak' },
      ] },
      { g: 'stopka', tytul: t('Stopka'), pola: [
        { k: 'tekst', e: t('Stopka maili'), p: t('Puste pole: stopka wbudowana dla języka i celu maili.'), r: 'dlugi' },
      ] },
      { g: 'klucze', tytul: t('Klucze usług'), pola: [
        { k: 'google_places', e: t('Klucz Google Places'), p: t('Bez klucza wyszukiwanie pomija Google Places.'), r: 'tajny' },
        { k: 'gemini', e: t('Klucz Gemini'), r: 'tajny' },
      ] },
      { g: 'modele', tytul: t('Modele'), pola: [
        { k: 'tekst', e: t('Model tekstowy'), r: 'tekst' },
        { k: 'grafika', e: t('Model graficzny'), r: 'tekst' },
      ] },
      { g: 'wyglad', tytul: t('Wygląd panelu'), pola: [
        { k: 'nazwa_panelu', e: t('Nazwa panelu'), p: t('Trafia też do opisu logo dla AI.'), r: 'tekst' },
        { k: 'kolor', e: t('Kolor panelu'), p: t('Trafia też do opisu logo dla AI.'), r: 'kolor' },
        { k: 'logo', e: t('Adres logo'), p: t('Obraz z folderu grafik profilu, np. /grafiki/logo.png.'), r: 'logo' },
      ] },
      { g: 'tryb_testowy', tytul: t('Tryb testowy'), pola: [
        { k: '', e: t('Zapisuj maile do plików zamiast wysyłać'),
          p: t('Zatwierdzone maile trafiają do plików .eml, a reguły prawdziwej wysyłki nie blokują.'), r: 'tak' },
      ] },
    ];
  }

  function id_pola(g, k) { return 'u-' + g + (k ? '-' + k : ''); }

  // A value the program set, as text.
  function pokaz_tylko(opis, w, kontekst) {
    if (opis.pokaz === 'czas') return w ? String(w).replace('T', ' ') : t('Jeszcze nie sprawdzono');
    if (opis.pokaz === 'tak') return w ? t('Tak') : t('Nie');
    if (opis.pokaz === 'szablon') return kontekst.szablony[w] || String(w || '');
    return V.tekst(w);
  }

  function liczbowe(id, od, dou, w) {
    const p = el('input', { id: id, type: 'number', min: od, max: dou, step: 1, inputmode: 'numeric' });
    p.value = V.tekst(w);
    return p;
  }

  function wybor(id, opcje, w) {
    const s = el('select', { id: id });
    const lista = opcje.slice();
    if (!lista.some(function (o) { return o[0] === w; })) lista.push([w, String(w)]);  // a value kept as stored
    lista.forEach(function (o) { s.appendChild(el('option', { value: JSON.stringify(o[0]) }, o[1])); });
    s.value = JSON.stringify(w);
    return s;
  }

  // Catalogue industries as checkboxes; a stored name the catalogue lacks stays as a box of its own.
  function branze(id, w, kontekst, etykieta) {
    const wybrane = Array.isArray(w) ? w.filter(function (x) { return typeof x === 'string'; }) : [];
    const nazwy = kontekst.katalog.slice();
    wybrane.forEach(function (n) { if (nazwy.indexOf(n) < 0) nazwy.push(n); });
    const pudla = el('div', { class: 'branze-lista' });
    const jezyk = V.jezyk();
    nazwy.sort(function (a, b) { return V.t(a).localeCompare(V.t(b), jezyk); });
    nazwy.forEach(function (n, i) {
      const b = el('input', { type: 'checkbox', id: id + '-' + i, value: n });
      b.checked = wybrane.indexOf(n) >= 0;
      pudla.appendChild(el('label', { class: 'branza' }, b, ' ', V.t(n)));
    });
    const grupa = el('fieldset', { id: id, class: 'pole-branze', 'data-rodzaj': 'branze' }, el('legend', {}, etykieta), pudla);
    grupa.wybrane = wybrane;
    return grupa;
  }

  // The control of one field; odczytaj() reads its value back.
  function kontrolka(opis, id, w, kontekst) {
    switch (opis.r) {
      case 'tak': {
        const b = el('input', { id: id, type: 'checkbox' });
        b.checked = !!w;
        return b;
      }
      case 'liczba': return liczbowe(id, opis.od, opis.do, w);
      case 'para': {
        const para = Array.isArray(w) && w.length === 2 ? w : ['', ''];
        const a = liczbowe(id, opis.od, opis.do, para[0]);
        const b = liczbowe(id + '-2', opis.od, opis.do, para[1]);
        return el('div', { class: 'para', role: 'group', 'aria-labelledby': id + '-e' },
          el('label', { for: id }, opis.e1), a, el('label', { for: id + '-2' }, opis.e2), b);
      }
      case 'wybor': return wybor(id, opis.opcje, w);
      case 'lista': {
        const l = Array.isArray(w) ? w.map(String) : (w ? [String(w)] : []);
        const p = el('textarea', { id: id, rows: Math.min(8, Math.max(3, l.length)), spellcheck: 'false' });
        p.value = l.join('\n');
        return p;
      }
      case 'dlugi': {
        const p = el('textarea', { id: id, rows: 3 });
        p.value = V.tekst(w);
        return p;
      }
      case 'tajny': {
        const p = el('input', { id: id, type: 'password', autocomplete: 'new-password', spellcheck: 'false' });
        p.value = typeof w === 'string' ? w : '';
        return p;
      }
      case 'kolor': {
        // The picker knows only lower-case #rrggbb: an untouched one sends the stored text back.
        const p = el('input', { id: id, type: 'color' });
        if (typeof w === 'string' && /^#[0-9a-f]{6}$/i.test(w)) p.value = w.toLowerCase();
        p.pierwotny = typeof w === 'string' ? w : '';
        p.addEventListener('input', function () { p.ruszony = true; });
        return p;
      }
      case 'tylko': return el('input', { id: id, type: 'text', readonly: true, value: pokaz_tylko(opis, w, kontekst) });
      case 'branze': return branze(id, w, kontekst, opis.e);
      default: {
        const p = el('input', { id: id, type: opis.typ || 'text', autocomplete: 'off', inputmode: opis.wejscie || null });
        p.value = V.tekst(w);
        return p;
      }
    }
  }

  // An empty number field is no number (Number('') would give 0).
  function liczba(w) { return w.value.trim() === '' ? NaN : Number(w.value); }

  function odczytaj(opis, id, korzen) {
    const w = korzen.querySelector('#' + CSS.escape(id));
    switch (opis.r) {
      case 'tak': return w.checked;
      case 'liczba': return liczba(w);
      case 'para': return [liczba(w), liczba(korzen.querySelector('#' + CSS.escape(id + '-2')))];
      case 'wybor': return JSON.parse(w.value);
      case 'lista': return w.value.split('\n').map(function (s) { return s.trim(); }).filter(function (s) { return s; });
      case 'branze': {
        const zaznaczone = Array.from(w.querySelectorAll('input:checked')).map(function (b) { return b.value; });
        const stare = w.wybrane.filter(function (n) { return zaznaczone.indexOf(n) >= 0; });
        return stare.concat(zaznaczone.filter(function (n) { return stare.indexOf(n) < 0; }));
      }
      case 'kolor': return w.ruszony ? w.value : w.pierwotny;
      default: return w.value;
    }
  }

  // The text of a refused number, or '' when the field is good.
  function sprawdz(opis, wartosci) {
    if (opis.r !== 'liczba' && opis.r !== 'para') return '';
    const liczby = opis.r === 'para' ? wartosci : [wartosci];
    const zle = liczby.some(function (n) { return !Number.isInteger(n) || n < opis.od || n > opis.do; });
    return zle ? t('„{pole}”: podaj liczbę całkowitą od {od} do {do}.', { pole: opis.e, od: opis.od, do: opis.do }) : '';
  }

  function podglad_logo(adres) {
    if (typeof adres !== 'string' || adres.indexOf('/grafiki/') !== 0) return null;
    return el('img', { class: 'logo-podglad', src: adres, alt: t('Logo panelu') });
  }

  function pole(opis, g, w, kontekst) {
    const id = id_pola(g, opis.k);
    const c = kontrolka(opis, id, w, kontekst);
    const stan_sekretu = opis.r !== 'tajny' ? '' : (w ? t('Zapisane. Wpisz nowe, aby zmienić.') : t('Nie zapisano.'));
    const podp = [opis.p, stan_sekretu].filter(function (x) { return x; }).join(' ');
    const podp_id = podp ? id + '-p' : null;
    const cel = opis.r === 'para' ? c.querySelector('input') : c;
    if (podp_id && opis.r !== 'branze') cel.setAttribute('aria-describedby', podp_id);
    const etykieta = opis.r === 'para'
      ? el('span', { id: id + '-e', class: 'etykieta' }, opis.e)
      : (opis.r === 'branze' ? null : el('label', { for: id }, opis.e));
    const miejsce = el('div', { class: 'kontrolka' }, c,
      podp ? el('p', { id: podp_id, class: 'wskazowka' }, podp) : null,
      opis.r === 'logo' ? podglad_logo(w) : null);
    return el('div', { class: opis.r === 'branze' ? 'pole pole-szerokie' : 'pole', 'data-pole': g + '.' + opis.k },
      etykieta, miejsce);
  }

  function komunikat(f, tekst, blad) {
    const k = f.querySelector('.wynik-zapisu');
    k.hidden = !tekst;
    k.setAttribute('role', blad ? 'alert' : 'status');
    if (blad) V.pokaz_blad(k, tekst);
    else V.komunikat(k, tekst ? 'sukces' : null, tekst);
  }

  // The body of a group's save, or a refusal text with the field to focus.
  function cialo_grupy(f, grupa, u) {
    const cialo = {};
    for (const opis of grupa.pola) {
      if (opis.r === 'tylko') continue;
      const id = id_pola(grupa.g, opis.k);
      if (!f.querySelector('#' + CSS.escape(id))) continue;
      const v = odczytaj(opis, id, f);
      const zle = sprawdz(opis, v);
      if (zle) return { blad: zle, pole: id };
      if (grupa.g === 'tryb_testowy') return { cialo: { tryb_testowy: v } };
      const byl = u[grupa.g] && Object.prototype.hasOwnProperty.call(u[grupa.g], opis.k);
      if (!byl && JSON.stringify(v) === JSON.stringify(opis.opcjonalny)) continue;
      cialo[opis.k] = v;
    }
    const wynik = {};
    wynik[grupa.g] = cialo;
    return { cialo: wynik };
  }

  // Labels of the fields the server stored otherwise than they were sent (numbers clamped,
  // pairs ordered, word lists cleaned or filled).
  function zmienione(grupa, wyslane, zapisane) {
    if (grupa.g === 'tryb_testowy') return [];
    const w = wyslane[grupa.g];
    const z = zapisane[grupa.g] || {};
    return grupa.pola.filter(function (o) {
      return o.r !== 'tajny' && Object.prototype.hasOwnProperty.call(w, o.k) && JSON.stringify(w[o.k]) !== JSON.stringify(z[o.k]);
    }).map(function (o) { return o.e; });
  }

  function wartosc_grupy(u, g) { return g === 'tryb_testowy' ? { '': u.tryb_testowy } : (u[g] || {}); }

  function formularz(stan, grupa) {
    const u = stan.u;
    const wartosci = wartosc_grupy(u, grupa.g);
    const pola = el('div', { class: 'pola' });
    grupa.pola.forEach(function (opis) {
      const obecny = Object.prototype.hasOwnProperty.call(wartosci, opis.k);
      if (!obecny && opis.opcjonalny === undefined) return;
      pola.appendChild(pole(opis, grupa.g, obecny ? wartosci[opis.k] : opis.opcjonalny, stan));
    });
    const przycisk = el('button', { type: 'submit', 'data-zapisz': grupa.g }, t('Zapisz'));
    const f = el('form', { class: 'grupa-ustawien', 'data-grupa': grupa.g, novalidate: true },
      el('fieldset', {}, el('legend', {}, grupa.tytul), pola,
        el('div', { class: 'przyciski' }, przycisk,
          grupa.g === 'nadawca' ? test_skrzynki(stan) : null,
          el('p', { class: 'wynik-zapisu', hidden: true }))));
    if (grupa.g === 'odbiorcy') {
      const b = f.querySelector('.pole-branze');
      if (b) b.appendChild(dobor_branz(stan, b));
    }
    f.addEventListener('input', function () { f.dataset.zmieniony = '1'; });
    f.addEventListener('submit', async function (e) {
      e.preventDefault();
      f.querySelectorAll('[aria-invalid]').forEach(function (w) { w.removeAttribute('aria-invalid'); });
      const c = cialo_grupy(f, grupa, stan.u);
      if (c.blad) {
        komunikat(f, c.blad, true);
        const w = f.querySelector('#' + CSS.escape(c.pole));
        w.setAttribute('aria-invalid', 'true');
        w.focus();
        return;
      }
      przycisk.disabled = true;
      try {
        const zapisane = await V.api('POST', '/api/ustawienia', c.cialo);
        const inne = zmienione(grupa, c.cialo, zapisane);
        stan.u = zapisane;
        const nowy = odswiez_formularze(stan, grupa.g);
        const pola = inne.join(', ');
        komunikat(nowy, pola ? t('Zapisano ustawienia. Program zapisał inaczej: {pola}.', { pola: pola })
          : t('Zapisano ustawienia.'), false);
      } catch (blad) {
        komunikat(f, blad.message, true);
      } finally {
        przycisk.disabled = false;
      }
    });
    return f;
  }

  // After a save: the saved group and every group without unsaved edits are drawn again from the
  // stored settings (a save may change other groups, as the mail language does the roles).
  function odswiez_formularze(stan, zapisana) {
    let nowy = null;
    opisy().forEach(function (grupa) {
      const stary = stan.miejsce.querySelector('form[data-grupa="' + grupa.g + '"]');
      if (!stary || (stary.dataset.zmieniony && grupa.g !== zapisana)) return;
      const f = formularz(stan, grupa);
      stary.replaceWith(f);
      if (grupa.g === zapisana) nowy = f;
    });
    return nowy;
  }

  // The mailbox test uses the saved settings, so it is beside the form's save button.
  function test_skrzynki(stan) {
    const wynik = el('span', { class: 'smtp-wynik', role: 'status' });
    const przycisk = el('button', { type: 'button', id: 'smtp-test' }, t('Sprawdź skrzynkę'));
    przycisk.addEventListener('click', async function () {
      przycisk.disabled = true;
      V.komunikat(wynik, 'w-toku', t('Sprawdzam połączenie…'));
      try {
        const o = await V.api('POST', '/api/smtp/test', {});
        V.komunikat(wynik, 'sukces', typeof o.opis === 'string' ? o.opis : '');
        const u = await V.api('GET', '/api/ustawienia');
        stan.u.nadawca.smtp_sprawdzono = u.nadawca.smtp_sprawdzono;
        const pole_czasu = stan.miejsce.querySelector('#u-nadawca-smtp_sprawdzono');
        if (pole_czasu) pole_czasu.value = pokaz_tylko({ pokaz: 'czas' }, u.nadawca.smtp_sprawdzono, stan);
      } catch (blad) {
        V.pokaz_blad(wynik, blad.message, 'poczta');
      } finally {
        przycisk.disabled = false;
      }
    });
    return el('span', { class: 'test-skrzynki' }, przycisk, ' ', wynik);
  }

  // The AI choice of catalogue industries for the offer in the form (or the stored one).
  function dobor_branz(stan, grupa) {
    const wynik = el('p', { class: 'dobor-wynik', role: 'status' });
    const przycisk = el('button', { type: 'button', id: 'branze-dobierz' }, t('Dobierz branże do oferty'));
    przycisk.addEventListener('click', async function () {
      const oferta = stan.miejsce.querySelector('#u-firma-oferta');
      przycisk.disabled = true;
      V.komunikat(wynik, 'w-toku', t('Dobieram branże…'));
      try {
        const o = await V.api('POST', '/api/branze/dobierz', oferta ? { oferta: oferta.value } : {});
        const nazwy = Array.isArray(o.branze) ? o.branze : [];
        grupa.querySelectorAll('input[type="checkbox"]').forEach(function (b) { b.checked = nazwy.indexOf(b.value) >= 0; });
        grupa.closest('form').dataset.zmieniony = '1';
        V.komunikat(wynik, o.komunikat ? 'uwaga' : 'sukces', o.komunikat || t('Zaznaczono branże pasujące do oferty. Sprawdź wybór i zapisz.'));
      } catch (blad) {
        V.pokaz_blad(wynik, blad.message);
      } finally {
        przycisk.disabled = false;
      }
    });
    return el('div', { class: 'dobor' }, przycisk, wynik);
  }

  // The AI-made picture: a logo (stored as the panel's logo by the server) or an illustration.
  function grafika_ai(stan) {
    const rodzaj = el('select', { id: 'grafika-rodzaj' },
      el('option', { value: 'logo' }, t('Logo')), el('option', { value: 'ilustracja' }, t('Ilustracja')));
    const opis = el('input', { id: 'grafika-opis', type: 'text', autocomplete: 'off', 'aria-describedby': 'grafika-opis-p' });
    const pole_opisu = el('div', { class: 'pole', hidden: true }, el('label', { for: 'grafika-opis' }, t('Scena ilustracji')),
      el('div', { class: 'kontrolka' }, opis,
        el('p', { id: 'grafika-opis-p', class: 'wskazowka' }, t('Po angielsku. Puste pole: scena domyślna.'))));
    rodzaj.addEventListener('change', function () { pole_opisu.hidden = rodzaj.value !== 'ilustracja'; });
    const przycisk = el('button', { type: 'submit', id: 'grafika-utworz' }, t('Utwórz grafikę'));
    // The bar carries the state for assistive technology; the counter ticking each second does not.
    const licznik = el('span', { 'aria-hidden': 'true' });
    const postep = el('div', { class: 'grafika-postep', hidden: true },
      el('progress', { 'aria-label': t('Model tworzy grafikę') }), ' ', licznik);
    const blad = el('p', { class: 'komunikat grafika-blad', role: 'alert', hidden: true });
    const wynik = el('div', { class: 'grafika-wynik', role: 'status' });
    const f = el('form', { class: 'grafika-ai', novalidate: true },
      el('fieldset', {}, el('legend', {}, t('Grafika z AI')),
        el('p', { class: 'wskazowka' }, t('Logo powstaje z nazwy i koloru panelu, zapisanych powyżej.')),
        el('div', { class: 'pola' },
          V.pole('grafika-rodzaj', t('Rodzaj grafiki'), rodzaj), pole_opisu),
        el('div', { class: 'przyciski' }, przycisk), postep, blad, wynik));
    f.addEventListener('submit', async function (e) {
      e.preventDefault();
      const cialo = { rodzaj: rodzaj.value };
      if (rodzaj.value === 'ilustracja') cialo.opis = opis.value;
      const poczatek = Date.now();
      const tik = function () {
        const s = Math.floor((Date.now() - poczatek) / 1000);
        licznik.textContent = t('Model tworzy grafikę… {s} s', { s: s });
      };
      tik();
      const zegar = window.setInterval(tik, 1000);
      przycisk.disabled = true;
      postep.hidden = false;
      blad.hidden = true;
      wynik.replaceChildren();
      try {
        const o = await V.api('POST', '/api/grafika', cialo);
        const obraz = podglad_logo(o && o.plik);
        if (!obraz) throw new Error(t('Model nie zwrócił obrazu'));
        obraz.alt = rodzaj.value === 'logo' ? t('Nowe logo') : t('Nowa ilustracja');
        wynik.append(obraz, el('p', {}, rodzaj.value === 'logo' ? t('Logo zapisano w ustawieniach.') : t('Ilustracja gotowa.'),
          ' ', el('a', { href: o.plik, target: '_blank', rel: 'noopener' }, t('Otwórz grafikę'))));
        if (rodzaj.value === 'logo') nowe_logo(stan, o.plik);
      } catch (bl) {
        // A model failure reads as on every other screen; the route's own refusals as they are.
        const o = bl instanceof V.BladApi && bl.status >= 400 ? await V.blad_ai(bl)
          : { zdanie: bl.message, szczegol: null };
        V.komunikat(blad, 'blad', o.zdanie, o.szczegol);
        blad.hidden = false;
      } finally {
        window.clearInterval(zegar);
        postep.hidden = true;
        przycisk.disabled = false;
      }
    });
    return f;
  }

  // The server stored the new logo: the look form shows it without losing its other edits.
  function nowe_logo(stan, adres) {
    stan.u.wyglad = Object.assign({}, stan.u.wyglad, { logo: adres });
    const p = stan.miejsce.querySelector('#u-wyglad-logo');
    if (!p) return;
    p.value = adres;
    const miejsce = p.closest('.kontrolka');
    const stary = miejsce.querySelector('.logo-podglad');
    const obraz = podglad_logo(adres);
    if (stary) stary.replaceWith(obraz); else miejsce.appendChild(obraz);
  }

  // Draws every group of the settings u into miejsce. szablony maps template ids to their shown
  // names.
  function rysuj(miejsce, u, szablony) {
    const katalog = (Array.isArray(u.katalog_branz) ? u.katalog_branz : [])
      .map(function (b) { return b && typeof b.nazwa === 'string' ? b.nazwa : ''; })
      .filter(function (n) { return n; });
    const stan = { miejsce: miejsce, u: u, katalog: katalog, szablony: szablony || {} };
    miejsce.replaceChildren();
    opisy().forEach(function (grupa) {
      if (grupa.g !== 'tryb_testowy' && (u[grupa.g] === null || typeof u[grupa.g] !== 'object')) return;
      miejsce.appendChild(formularz(stan, grupa));
      if (grupa.g === 'wyglad') miejsce.appendChild(grafika_ai(stan));
    });
  }

  V.ustawienia = { rysuj: rysuj, jezyki_maili: jezyki_maili };
})();
