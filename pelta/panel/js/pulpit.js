// The dashboard, the first view after login: the counters and limits of the state document, the
// set-up steps with links to the views that complete them, the enrichment status bar, the current
// search and the latest tasks. It asks /api/stan again every few seconds while a task runs and
// slowly otherwise. Every text from the server is set as text, never as markup.
(function () {
  'use strict';
  const V = window.Valmo;
  const tekst = V.tekst;
  const liczba = V.liczba_lub_zero;
  const CO_TRWA_MS = 2000;
  const CO_SPOKOJNIE_MS = 30000;
  // After an order the worker starts within its idle pause: the dashboard asks often meanwhile,
  // so the items it writes show as they come.
  const PO_ZAMOWIENIU_MS = 90000;

  let zegar = null;
  let pokolenie = 0;  // a poll of a view that was left or drawn again draws nothing
  let zamowiono_do = 0;  // until when the dashboard asks often after an order

  function wiersz(etykieta, wartosc, klucz) {
    return V.el('div', { class: 'licznik', 'data-klucz': klucz },
      V.el('dt', {}, etykieta), V.el('dd', {}, tekst(wartosc)));
  }

  // A link to a view by its registry id; plain text when this panel has no such view.
  function link(id, napis) {
    if (!V.ma_widok(id)) return V.el('span', {}, napis);
    return V.el('a', { href: '#' + id }, napis);
  }

  function sekcja(tytul, ...dzieci) {
    return V.el('section', { class: 'pulpit-sekcja' }, V.el('h3', {}, tytul), ...dzieci);
  }

  function liczniki(d) {
    const t = V.t;
    const lista = V.el('dl', { class: 'liczniki' },
      wiersz(link('firmy', t('Wszystkie firmy')), liczba(d.firmy), 'firmy'),
      wiersz(t('Przeanalizowane'), liczba(d.analizowane), 'analizowane'),
      wiersz(t('Dobre, z oceną od 50'), liczba(d.dobre), 'dobre'),
      wiersz(t('Bez kontaktu'), liczba(d.bez_kontaktu), 'bez_kontaktu'),
      wiersz(link('kolejka', t('Do zatwierdzenia')), liczba(d.do_akceptacji), 'do_akceptacji'),
      wiersz(t('Zaplanowane'), liczba(d.zaplanowane), 'zaplanowane'),
      wiersz(link('kolejka-statusy', t('Listy do druku')), liczba(d.listy_do_druku), 'listy_do_druku'),
      wiersz(t('Testowe dziś'), liczba(d.testowe_dzis), 'testowe_dzis'));
    const nastepny = typeof d.nastepny === 'string' ? d.nastepny.replace('T', ' ') : '';
    const dalej = V.el('p', { class: 'wskazowka', 'data-klucz': 'nastepny' },
      nastepny ? t('Następna wysyłka: {czas}', { czas: nastepny }) : t('Nic nie czeka na wysyłkę.'));
    return sekcja(t('Liczniki'), lista, dalej);
  }

  function limity(d) {
    const t = V.t;
    const r = d.research || {};
    const w = d.wiadomosci;
    const wyslane = liczba(d.wyslane_dzis);
    const limit = liczba(d.limit_dzienny);
    const places = liczba(d.places_zuzyte);
    const places_limit = liczba(d.places_limit);
    const dzis = liczba(r.dzis);
    const research_limit = liczba(r.limit);
    const lista = V.el('dl', { class: 'liczniki' },
      wiersz(t('Wysłane dziś'), t('{n} z {limit}', { n: wyslane, limit: limit }), 'wyslane_dzis'),
      wiersz(t('Wyszukiwania map w tym miesiącu'), t('{n} z {limit}', { n: places, limit: places_limit }), 'places'),
      wiersz(t('Wyszukiwania w sieci dziś'), t('{n} z {limit}', { n: dzis, limit: research_limit }), 'research'));
    if (w && typeof w === 'object') {
      const zostalo = liczba(w.zostalo);
      const z = liczba(w.limit);
      lista.appendChild(wiersz(t('Pakiet wiadomości'), t('zostało {n} z {limit}', { n: zostalo, limit: z }), 'wiadomosci'));
    } else {
      lista.appendChild(wiersz(t('Pakiet wiadomości'), t('jeszcze nieznany'), 'wiadomosci'));
    }
    const uwagi = [];
    if (!d.klucz_places) uwagi.push(V.el('p', { class: 'wskazowka' }, t('Bez klucza Google Places firmy są szukane w otwartych źródłach.')));
    if (d.tryb_testowy) uwagi.push(V.el('p', { class: 'wskazowka', 'data-klucz': 'tryb_testowy' }, t('Tryb testowy: wiadomości nie trafiają do firm.')));
    return sekcja(t('Limity'), lista, ...uwagi);
  }

  // A step's state: true (done), false (to do), 'trwa' (its work runs now) or 'test' (done in
  // test mode only).
  const ZNAKI_KROKU = { true: ['gotowy', V.N_('gotowe')], false: ['', V.N_('do zrobienia')],
    trwa: ['trwa', V.N_('trwa')], test: ['testowy', V.N_('tryb testowy')] };

  function krok(stan, napis, widok, opis, klucz) {
    const t = V.t;
    const [klasa, znak] = ZNAKI_KROKU[String(stan)];
    return V.el('li', { class: klasa ? 'krok ' + klasa : 'krok', 'data-krok': klucz, 'data-stan': klasa || 'do-zrobienia' },
      V.el('span', { class: 'znak' }, t(znak)), ' ',
      link(widok, napis), opis ? V.el('span', { class: 'wskazowka' }, ' ', opis) : '');
  }

  // Task types that bring companies in: while one runs, the search step and the current search
  // say so.
  const SZUKAJACE = ['szukaj', 'kampania', 'lista', 'import'];

  function szuka(d) {
    return Array.isArray(d.zadania) && d.zadania.some(function (z) {
      return z && z.stan === 'trwa' && SZUKAJACE.indexOf(z.typ) >= 0;
    });
  }

  function kreator(d) {
    const t = V.t;
    const k = d.kreator || {};
    // In test mode the mailbox step counts as done without a test; the mark says which.
    const poczta = k.poczta_sprawdzona ? true : (k.poczta ? 'test' : false);
    const kroki = V.el('ol', { class: 'kreator' },
      krok(!!k.firma, t('Dane firmy i oferta'), 'profile', '', 'firma'),
      krok(poczta, t('Skrzynka pocztowa'), 'profile', poczta === 'test' ? t('skrzynka jeszcze niesprawdzona') : '', 'poczta'),
      krok(!!k.odbiorcy, t('Branże i region odbiorców'), 'profile', '', 'odbiorcy'),
      krok(liczba(d.firmy) > 0 || (szuka(d) ? 'trwa' : false), t('Szukaj firm'), 'szukanie', '', 'szukanie'),
      krok(!!d.kolejka_miala, t('Kolejka do zatwierdzenia'), 'kolejka', '', 'kolejka'));
    return sekcja(t('Pierwsze kroki'), kroki);
  }

  // The threshold example: how many companies with a contact reach the chosen score, among the
  // current search's companies when a search is numbered (as its section below counts them).
  function prog() {
    const t = V.t;
    const suwak = V.el('input', { type: 'range', min: '0', max: '100', step: '5', value: '50', id: 'pulpit-prog' });
    const wynik = V.el('p', { role: 'status', 'data-wynik': 'prog' });
    let numer = 0;
    let szukanie_nr = null;
    async function policz() {
      const moj = ++numer;
      try {
        const o = await V.api('GET', '/api/ocena-przyklad?min=' + encodeURIComponent(suwak.value));
        if (moj !== numer) return;
        const pola = { min: liczba(o.min), firm: liczba(o.firm), ocenionych: liczba(o.ocenionych), id: tekst(szukanie_nr) };
        wynik.textContent = szukanie_nr === null
          ? t('Ocena od {min}: {firm} z {ocenionych} firm z kontaktem', pola)
          : t('Ocena od {min}: {firm} z {ocenionych} firm z kontaktem w bieżącym szukaniu nr {id}', pola);
      } catch (e) {
        if (moj === numer) wynik.textContent = e.message;
      }
    }
    suwak.addEventListener('change', policz);
    // Counted again when the state's counts move (a search or an analysis ended), not only when
    // the slider does.
    let ostatni = null;
    return {
      sekcja: sekcja(t('Próg oceny'), V.pole('pulpit-prog', t('Najniższa ocena'), suwak), wynik),
      odswiez: function (d) {
        const klucz = JSON.stringify([d.firmy, d.analizowane, d.dobre, d.wzbogacanie, d.szukanie]);
        if (klucz === ostatni) return;
        ostatni = klucz;
        szukanie_nr = d.szukanie && typeof d.szukanie === 'object' ? d.szukanie.id : null;
        policz();
      },
    };
  }

  // The enrichment status bar keeps its node between polls and is drawn again only when its
  // record changed and the user is not typing the number of its order; po_zamowieniu runs after
  // an accepted order.
  function pasek(po_zamowieniu) {
    const miejsce = V.el('div', { class: 'pasek-wzbogacania' });
    let ostatni = null;
    return {
      sekcja: sekcja(V.t('Wzbogacanie danych'), miejsce),
      odswiez: function (rekord) {
        const nowy = JSON.stringify(rekord === undefined ? null : rekord);
        const pisze = miejsce.contains(document.activeElement) && document.activeElement.matches('input');
        if (nowy === ostatni || pisze) return;
        ostatni = nowy;
        V.pasek_wzbogacania(miejsce, rekord, po_zamowieniu);
      },
    };
  }

  function szukanie(d) {
    const t = V.t;
    const s = d.szukanie;
    const trwa_ = szuka(d) ? V.el('p', { class: 'wskazowka', 'data-klucz': 'szukanie_trwa' },
      t('Szukanie firm trwa. Postęp widać w tabeli zadań.')) : null;
    if (!s || typeof s !== 'object') {
      // Only a campaign opens a numbered search; companies from a plain search or an import
      // are counted in the status bar above.
      if (trwa_) return sekcja(t('Bieżące szukanie'), trwa_);
      // A search that failed was a search: the task table beneath says why.
      const nieudane = Array.isArray(d.zadania) && d.zadania.some(function (z) {
        return z && z.stan === 'błąd' && SZUKAJACE.indexOf(z.typ) >= 0;
      });
      const pusto = liczba(d.firmy) > 0
        ? t('Kampania jeszcze nie szukała firm. Firmy z innych szukań liczą „Liczniki” i „Wzbogacanie danych” powyżej.')
        : nieudane ? t('Szukanie nie przyniosło firm: skończyło się błędem. Przyczynę podaje tabela zadań.')
          : t('Nie było jeszcze szukania.');
      return sekcja(t('Bieżące szukanie'), V.el('p', { class: 'pusty', 'data-wynik': 'szukanie' }, pusto));
    }
    const numer = tekst(s.id);
    const lista = V.el('dl', { class: 'liczniki' },
      wiersz(t('Firmy tego szukania'), liczba(s.firmy), 'szukanie_firmy'),
      wiersz(t('Z kontaktem'), liczba(s.z_kontaktem), 'szukanie_z_kontaktem'),
      wiersz(t('Do zatwierdzenia'), liczba(s.gotowe), 'szukanie_gotowe'),
      wiersz(t('Czekają na kolejną porcję'), liczba(s.czeka), 'szukanie_czeka'));
    return sekcja(t('Bieżące szukanie nr {id}', { id: numer }), trwa_, lista);
  }

  function nazwa_zadania(typ) {
    const t = V.t;
    switch (typ) {
      case 'szukaj': return t('Szukanie firm');
      case 'analiza': return t('Analiza stron');
      case 'import': return t('Import listy');
      case 'kampania': return t('Kampania');
      case 'lista': return t('Lista firm');
      case 'maile': return t('Wiadomości');
      default: return tekst(typ);
    }
  }

  function stan_zadania(stan) {
    const t = V.t;
    if (stan === 'trwa') return t('trwa');
    if (stan === 'gotowe') return t('gotowe');
    if (stan === 'błąd') return t('błąd');
    return tekst(stan);
  }

  function zadania(d) {
    const t = V.t;
    const lista = Array.isArray(d.zadania) ? d.zadania : [];
    if (lista.length === 0) return sekcja(t('Zadania'), V.el('p', { class: 'pusty' }, t('Nie ma jeszcze zadań.')));
    const cialo = V.el('tbody', {});
    lista.forEach(function (z) {
      const z_ = liczba(z.z);
      const postep = z_ > 0
        ? V.el('progress', { max: String(z_), value: String(Math.min(liczba(z.postep), z_)), 'aria-label': t('Postęp') })
        : V.el('progress', { 'aria-label': t('Postęp') });
      // A failed task says what went wrong in one sentence, the technical text beneath.
      const [zdanie, szczegol] = z.stan === 'błąd' ? V.blad_zadania(z) : [tekst(z.opis), null];
      const opis = V.el('td', { class: 'opis' }, zdanie, szczegol ? V.el('span', { class: 'szczegol' }, szczegol) : null);
      cialo.appendChild(V.el('tr', { 'data-stan': tekst(z.stan), 'data-zadanie': z.id === undefined ? null : tekst(z.id) },
        V.el('td', { class: 'typ' }, nazwa_zadania(z.typ)),
        opis,
        V.el('td', { class: 'stan' }, stan_zadania(z.stan)),
        V.el('td', { class: 'postep' }, postep)));
    });
    return sekcja(t('Zadania'), V.el('table', { class: 'zadania' },
      V.el('thead', {}, V.el('tr', {},
        V.el('th', { scope: 'col' }, t('Rodzaj')),
        V.el('th', { scope: 'col' }, t('Opis')),
        V.el('th', { scope: 'col' }, t('Stan')),
        V.el('th', { scope: 'col' }, t('Postęp')))), cialo));
  }

  function aktualizacja(d) {
    const a = d.aktualizacja;
    if (!a || typeof a.link !== 'string' || a.link.indexOf('https://') !== 0) return '';
    const wersja = tekst(a.wersja);
    return V.el('p', { class: 'komunikat', 'data-klucz': 'aktualizacja' },
      V.t('Jest nowsza wersja programu: {wersja}', { wersja: wersja }), ' ',
      V.el('a', { href: a.link, target: '_blank', rel: 'noopener noreferrer' }, V.t('Pobierz')));
  }

  function trwa(d) {
    return Array.isArray(d.zadania) && d.zadania.some(function (z) { return z && z.stan === 'trwa'; });
  }

  // While a task or the background worker works, or an order was just given, the dashboard asks
  // again soon.
  function czesto(d) {
    return trwa(d) || !!(d.wzbogacanie && d.wzbogacanie.pracuje) || Date.now() < zamowiono_do;
  }

  function naglowek(d) {
    const profil = d.profil || {};
    return V.el('div', { class: 'pulpit-naglowek' },
      V.el('p', { class: 'opis-widoku', 'data-klucz': 'profil' },
        V.t('Profil: {nazwa}', { nazwa: tekst(profil.nazwa) }), ' · ', V.t('wersja {wersja}', { wersja: tekst(d.wersja) })),
      aktualizacja(d));
  }

  // Each part takes its own place; the threshold and the status bar stay in the document, so a
  // control the user is working with keeps its focus and value.
  function rysuj(miejsce, d, progi, bar, miejsca) {
    [['naglowek', naglowek(d)], ['kreator', kreator(d)], ['progi', progi.sekcja], ['liczniki', liczniki(d)],
      ['limity', limity(d)], ['pasek', bar.sekcja], ['szukanie', szukanie(d)], ['zadania', zadania(d)],
    ].forEach(function ([klucz, wezel]) {
      const stary = miejsca[klucz];
      if (stary === wezel) return;
      if (stary) stary.replaceWith(wezel);
      else miejsce.appendChild(wezel);
      miejsca[klucz] = wezel;
    });
    // A running task's progress stands at the top, right under the header, where the user looks.
    if (trwa(d)) miejsca.naglowek.after(miejsca.zadania);
    else if (miejsca.zadania !== miejsce.lastElementChild) miejsce.appendChild(miejsca.zadania);
    bar.odswiez(d.wzbogacanie);
    progi.odswiez(d);
  }

  function zatrzymaj() {
    pokolenie += 1;
    if (zegar !== null) clearTimeout(zegar);
    zegar = null;
  }

  async function pokaz(kontener) {
    zatrzymaj();
    const moje = pokolenie;
    const t = V.t;
    const miejsce = V.el('div', { class: 'pulpit' });
    const blad = V.el('p', { class: 'komunikat', role: 'status', 'data-wynik': 'stan', hidden: '' });
    kontener.append(V.el('h2', {}, t('Pulpit')), blad, miejsce);
    const progi = prog();
    // An order changes what the worker does: the dashboard asks again at once.
    const bar = pasek(function () {
      if (moje !== pokolenie) return;
      zamowiono_do = Date.now() + PO_ZAMOWIENIU_MS;
      if (zegar !== null) clearTimeout(zegar);
      zegar = setTimeout(odswiez, 0);
    });
    const miejsca = {};

    async function odswiez() {
      zegar = null;
      let d = null;
      try {
        d = await V.api('GET', '/api/stan');
        if (moje !== pokolenie) return;
        blad.hidden = true;
        rysuj(miejsce, d, progi, bar, miejsca);
      } catch (e) {
        if (moje !== pokolenie) return;
        blad.textContent = e.message;
        blad.hidden = false;
      }
      if (moje !== pokolenie || zegar !== null) return;
      zegar = setTimeout(odswiez, d && czesto(d) ? CO_TRWA_MS : CO_SPOKOJNIE_MS);
    }
    await odswiez();
  }

  V.zarejestruj_widok({ id: 'pulpit', tytul: 'Pulpit', kolejnosc: 2, pokaz: pokaz, ukryj: zatrzymaj });
})();
