// The approval queue: one card at a time (the message as it will be sent, the gateway results
// with their verdict, edit, AI rewrite, approve, reject, hold; the next card after each action)
// and the list of waiting items with batch approval. Every text from the server is set as text,
// never as markup.
(function () {
  'use strict';
  const V = window.Valmo;
  const el = V.el;
  const tekst = V.tekst;
  const N_ = V.N_;

  function prognoza(w) {
    const t = V.t;
    if (!w || typeof w !== 'object') return '';
    if (w.test) return t('Tryb testowy: mail zostanie zapisany do pliku, nie wysłany.');
    if (!w.kiedy) return t('W najbliższych dniach nie ma wolnego terminu wysyłki.');
    return t('Planowana wysyłka: {kiedy} (mail {nr} z {z} tego dnia)',
      { kiedy: tekst(w.kiedy).replace('T', ' '), nr: tekst(w.nr), z: tekst(w.z) });
  }

  // A gateway result's kind: a failed rule blocks, a passed rule of the warning level warns, and
  // a live-only rule that test mode let through (its level lowered to information) is not met
  // for real sending: it is no pass.
  function rodzaj_wyniku(w) {
    if (!w.ok) return 'blokada';
    if (w.na_zywo === true && w.poziom === 'info') return 'na_zywo';
    return w.poziom === 'ostrzezenie' ? 'ostrzezenie' : 'ok';
  }

  const ZNAKI = {
    blokada: ['\u2717', N_('Blokuje')],
    ostrzezenie: ['\u26a0', N_('Ostrzeżenie')],
    na_zywo: ['\u25cb', N_('Niespełnione przy wysyłce prawdziwej')],
    ok: ['\u2713', N_('Spełnione')],
  };

  // What the user can change to lift a blocking rule, and where that is done: a view, or the
  // address field of this card ('adres'). A hint that sends the user to the company card names
  // the card's control that does it; its link opens the card at that control.
  const RADY = {
    wykluczenia: [N_('Odbiorca jest na liście wykluczeń: usuń wpis z listy albo odrzuć tę wiadomość.'), 'wykluczenia'],
    ponowny_kontakt: [N_('Do tej firmy już pisano: odrzuć tę wiadomość.'), null],
    sprzeciw: [N_('Firma nie chce wiadomości handlowych: odrzuć tę wiadomość.'), null],
    adres: [N_('Na karcie firmy wybierz innego adresata w polu „Adresat” i napisz nową wiadomość, a tę odrzuć.'), 'firma', 'adresat'],
    adres_techniczny: [N_('Na karcie firmy wybierz innego adresata w polu „Adresat” i napisz nową wiadomość, a tę odrzuć.'), 'firma', 'adresat'],
    domena_firmowa: [N_('Na karcie firmy wybierz w polu „Adresat” osobę z firmowym adresem albo dopuść skrzynki u dostawców poczty w Ustawieniach (Zasady wysyłki).'), 'firma', 'adresat'],
    nazwany_kontakt: [N_('Na karcie firmy dodaj osobę w roli decyzyjnej przyciskiem „Dodaj kontakt” albo wyłącz wymóg nazwanego kontaktu w Ustawieniach (Zasady wysyłki).'), 'firma', 'kontakt'],
    adresat: [N_('Na karcie firmy dodaj osobę w roli z profilu przyciskiem „Dodaj kontakt” albo dopuść skrzynki funkcyjne w Ustawieniach (Zasady wysyłki).'), 'firma', 'kontakt'],
    zwrot: [N_('Zacznij treść od zwrotu grzecznościowego.'), null],
    swiezosc: [N_('Sprawdź kontakt jeszcze raz: na karcie firmy kliknij „Analizuj stronę ponownie”.'), 'firma', 'analiza'],
    limit_dzienny: [N_('Dzienny limit maili zmienisz w Ustawieniach (Limity); jutro limit liczy się od nowa.'), 'profile'],
    pora: [N_('Dni i godziny wysyłki zmienisz w Ustawieniach (Limity).'), 'profile'],
    nadawca: [N_('Uzupełnij nazwę i adres swojej firmy w Ustawieniach (Twoja firma) i zostaw je w treści.'), 'profile'],
    obce_linki: [N_('Usuń z treści obce linki, adresy i telefony.'), null],
    rodo: [N_('Dopisz w treści informację RODO albo uzupełnij Stopkę w Ustawieniach.'), 'profile'],
    rezygnacja: [N_('Dopisz w treści możliwość rezygnacji albo uzupełnij Stopkę w Ustawieniach.'), 'profile'],
    adres_pocztowy: [N_('Uzupełnij adres pocztowy w polu „Adres odbiorcy” (ulica z numerem, kod, miasto) i zapisz zmiany.'), 'adres'],
    podstawa_prawna: [N_('Uzupełnij adres pocztowy w polu „Adres odbiorcy” (ulica z numerem, kod, miasto) i zapisz zmiany.'), 'adres'],
  };

  const CELE = { firma: N_('Otwórz kartę firmy'), profile: N_('Otwórz Ustawienia'),
    wykluczenia: N_('Otwórz listę wykluczeń'), adres: N_('Przejdź do pola „Adres odbiorcy”') };

  function werdykt(wyniki) {
    const t = V.t;
    const lista = Array.isArray(wyniki) ? wyniki : [];
    if (lista.some(function (w) { return !w.ok; })) return t('Bramka zatrzymuje tę wiadomość.');
    if (lista.some(function (w) { return rodzaj_wyniku(w) === 'na_zywo'; })) {
      return t('Bramka przepuszcza tę wiadomość tylko w trybie testowym: przy wysyłce prawdziwej zatrzymałaby ją.');
    }
    if (lista.some(function (w) { return w.poziom === 'ostrzezenie'; })) {
      return t('Bramka przepuszcza tę wiadomość z ostrzeżeniami.');
    }
    return t('Bramka przepuszcza tę wiadomość.');
  }

  // One gateway result: its own mark and word, then the server's text.
  function pozycja(w) {
    const r = rodzaj_wyniku(w);
    return el('li', { class: 'wynik-' + r, 'data-regula': tekst(w.regula), 'data-ok': w.ok ? 'tak' : 'nie',
      'data-poziom': tekst(w.poziom), 'data-wynik': r },
    el('span', { class: 'znak', 'aria-hidden': 'true' }, ZNAKI[r][0]),
    el('span', { class: 'slowo' }, V.t(ZNAKI[r][1]) + ':'), ' ', tekst(w.opis));
  }

  // Under a repeat-contact block whose earlier mails were only saved in test mode, the card says
  // that nothing left; the company's other items tell (li: the blocking rule's entry, d: the
  // item shown).
  async function uwaga_testowa(li, f, d) {
    if (!f || f.id === undefined || f.id === null) return;
    let karta;
    try {
      karta = await V.api('GET', '/api/firma/' + encodeURIComponent(f.id));
    } catch (e) {
      return;
    }
    const inne = (karta && Array.isArray(karta.drafty) ? karta.drafty : []).filter(function (x) { return x.id !== d.id; });
    const testowe = inne.some(function (x) { return x.status === 'wyslany_test'; });
    const mogly_wyjsc = inne.some(function (x) { return ['wyslany', 'wysylanie', 'zatrzymany'].indexOf(x.status) >= 0; });
    if (testowe && !mogly_wyjsc && li.isConnected) {
      li.append(el('p', { class: 'karta-rada karta-testowy' }, V.t('Wcześniejszy mail był zapisany w trybie testowym (nic nie wysłano).')));
    }
  }

  // The link of a hint: to a view, to the company card at the control the hint names, or to
  // this card's address field (pole_adresu); null when there is nowhere to go.
  function link_rady(rada, f, pole_adresu) {
    const t = V.t;
    if (rada[1] === 'adres') {
      if (!pole_adresu) return null;
      const b = el('button', { type: 'button', class: 'karta-do-adresu linkowy' }, t(CELE.adres));
      b.addEventListener('click', function () { pole_adresu.focus(); });
      return b;
    }
    if (!rada[1] || !V.ma_widok(rada[1])) return null;
    const a = el('a', { href: '#' + rada[1] }, t(CELE[rada[1]]));
    if (rada[1] === 'firma' && f && f.id !== undefined && f.id !== null && V.otworz_firme) {
      a.addEventListener('click', function (ev) { ev.preventDefault(); V.otworz_firme(f.id, rada[2]); });
    }
    return a;
  }

  // The gateway results in the order the user acts on them: what blocks (with what to change),
  // then the warnings with the confirm box right under them (only when nothing blocks), then
  // what test mode let through but real sending would not, then what passed. d is the draft,
  // potwierdzam the confirm box, pole_adresu a letter's address field.
  function bramka(wyniki, potwierdzam, f, d, pole_adresu) {
    const t = V.t;
    const lista = Array.isArray(wyniki) ? wyniki : [];
    const grupy = { blokada: [], ostrzezenie: [], na_zywo: [], ok: [] };
    lista.forEach(function (w) { grupy[rodzaj_wyniku(w)].push(w); });
    const czesci = [el('p', { class: 'karta-werdykt' }, werdykt(lista))];
    if (grupy.blokada.length) {
      const ul = el('ul', { class: 'karta-bramka karta-blokady' });
      grupy.blokada.forEach(function (w) {
        const li = pozycja(w);
        const rada = RADY[tekst(w.regula)];
        if (rada) {
          const p = el('p', { class: 'karta-rada' }, t(rada[0]));
          const cel = link_rady(rada, f, pole_adresu);
          if (cel) p.append(' ', cel);
          li.append(p);
        }
        if (tekst(w.regula) === 'ponowny_kontakt' && d) uwaga_testowa(li, f, d);
        ul.appendChild(li);
      });
      czesci.push(ul);
    }
    if (grupy.ostrzezenie.length) {
      const ul = el('ul', { class: 'karta-bramka karta-ostrzezenia' });
      grupy.ostrzezenie.forEach(function (w) { ul.appendChild(pozycja(w)); });
      czesci.push(ul);
      if (!grupy.blokada.length && potwierdzam) {
        czesci.push(el('p', { class: 'karta-potwierdz' }, potwierdzam, ' ',
          el('label', { for: 'karta-potwierdzam' }, t('Potwierdzam ostrzeżenia bramki'))));
      }
    }
    if (grupy.na_zywo.length) {
      const ul = el('ul', { class: 'karta-bramka karta-na-zywo' });
      grupy.na_zywo.forEach(function (w) { ul.appendChild(pozycja(w)); });
      czesci.push(ul);
    }
    if (grupy.ok.length) {
      const ul = el('ul', { class: 'karta-bramka karta-spelnione' });
      grupy.ok.forEach(function (w) { ul.appendChild(pozycja(w)); });
      czesci.push(ul);
    }
    return { czesci: czesci, zablokowana: grupy.blokada.length > 0 };
  }

  async function pokaz_karte(kontener) {
    const t = V.t;
    const miejsce = el('div', { class: 'karta' });
    // The result of the last action: next to the control that caused it, or above the next card.
    const komunikat = el('p', { class: 'karta-komunikat komunikat', role: 'status', 'aria-live': 'polite' });
    const nad_karta = el('div', { class: 'karta-nad' });
    const pominiete = new Set();
    let biezaca = null;

    async function nastepna() {
      const lista = await V.api('GET', '/api/kolejka');
      const wolna = (Array.isArray(lista) ? lista : []).find(function (r) { return !pominiete.has(r.id); });
      if (!wolna) {
        biezaca = null;
        miejsce.replaceChildren(el('p', { class: 'pusty' }, t('Nic nie czeka na zatwierdzenie.')));
        return;
      }
      rysuj(await V.api('GET', '/api/kolejka/' + encodeURIComponent(wolna.id)));
    }

    // Whether draft id still waits for approval (a failed send plans it again).
    async function czeka(id) {
      try {
        const lista = await V.api('GET', '/api/kolejka');
        return (Array.isArray(lista) ? lista : []).some(function (r) { return r.id === id; });
      } catch (e) {
        return true;
      }
    }

    function pokaz_wynik(przy, rodzaj, tresc, szczegol) {
      if (przy) przy.after(komunikat);
      else nad_karta.replaceChildren(komunikat);
      // The card's one outside service is the mailbox a single approval sends through.
      const zdanie = rodzaj === 'blad' ? V.rodzaj_bledu(tresc, 'poczta') : null;
      if (zdanie) V.komunikat(komunikat, rodzaj, zdanie, szczegol ? tresc + ' ' + szczegol : tresc);
      else V.komunikat(komunikat, rodzaj, tresc, szczegol);
    }

    // The control that was used went with its card: the keyboard goes on at its outcome.
    function do_wyniku() {
      komunikat.setAttribute('tabindex', '-1');
      komunikat.focus({ preventScroll: true });
    }

    // Runs one card action: its result {rodzaj, tekst, szczegol, nowa} stands under the row of
    // the control (przy), or above the next card when the action brought one (nowa).
    async function akcja(przy, dzialanie) {
      const id = biezaca;
      miejsce.querySelectorAll('button').forEach(function (b) { b.disabled = true; });
      try {
        const w = await dzialanie();
        if (w) pokaz_wynik(w.nowa ? null : przy, w.rodzaj, w.tekst, w.szczegol);
        if (w && w.nowa) do_wyniku();
      } catch (e) {
        // A view of another profile asks nothing of the queue the active profile has.
        if (!V.inny_profil(e) && id !== null && !(await czeka(id))) {
          await nastepna();
          pokaz_wynik(null, 'blad', e.message, t('Ta pozycja nie czeka już na zatwierdzenie.'));
          do_wyniku();
        } else {
          pokaz_wynik(przy, 'blad', e.message);
        }
      } finally {
        miejsce.querySelectorAll('button').forEach(function (b) { b.disabled = false; });
      }
    }

    function rysuj(k) {
      if (!k || !k.draft) {
        biezaca = null;
        miejsce.replaceChildren(el('p', { class: 'pusty' }, t('Nic nie czeka na zatwierdzenie.')));
        return;
      }
      const d = k.draft;
      const f = k.firma || {};
      biezaca = d.id;
      const list = d.rodzaj === 'list';
      const adresat = list ? tekst(d.do_adres) : tekst(d.do_email);
      // A letter's address block is the card's to correct (a blocking postal-address rule
      // points here); a mail's addressee is chosen on the company card.
      const adres = list ? el('textarea', { id: 'karta-adres', rows: 4, cols: 50 }) : null;
      if (adres) adres.value = tekst(d.do_adres);
      const temat = el('input', { id: 'karta-temat', type: 'text', size: 70 });
      temat.value = tekst(d.temat);
      const tresc = el('textarea', { id: 'karta-tresc', rows: 14, cols: 80 });
      tresc.value = tekst(d.tresc);
      const potwierdzam = el('input', { id: 'karta-potwierdzam', type: 'checkbox' });
      const uwaga = el('input', { id: 'karta-uwaga', type: 'text', size: 60 });
      const przycisk = function (id, napis) { return el('button', { id: id, type: 'button' }, napis); };
      const zapisz = przycisk('karta-zapisz', t('Zapisz zmiany'));
      const popraw = przycisk('karta-popraw', t('Popraw z AI'));
      const akceptuj = przycisk('karta-akceptuj', list ? t('Zatwierdź do druku') : t('Zatwierdź i wyślij'));
      const odrzuc = przycisk('karta-odrzuc', t('Odrzuć'));
      // A text the fallback template wrote can be written again by the AI.
      const z_szablonu = tekst(d.autor).indexOf('szablon') === 0;
      const ai = z_szablonu ? przycisk('karta-ai', t('Napisz z AI')) : null;
      const wstrzymaj = przycisk('karta-wstrzymaj', t('Wstrzymaj'));
      const wyniki_bramki = el('div', { class: 'karta-wyniki' });
      const prognoza_ = el('p', { class: 'karta-prognoza' });
      const rzad_ai = el('p', { class: 'karta-rzad' }, el('label', { for: 'karta-uwaga' }, t('Polecenie dla AI')), ' ', uwaga, ' ', popraw, ai ? ' ' : null, ai);
      const rzad = el('p', { class: 'karta-rzad' }, zapisz, ' ', akceptuj, ' ', wstrzymaj, ' ', odrzuc);

      // A blocked card shows what blocks it, and neither the forecast nor the confirm box.
      function pokaz_bramke(wyniki) {
        const b = bramka(wyniki, potwierdzam, f, d, adres);
        wyniki_bramki.replaceChildren(...b.czesci);
        prognoza_.textContent = b.zablokowana ? '' : prognoza(k.wysylka);
        prognoza_.hidden = b.zablokowana;
      }

      function cialo() {
        const c = { temat: temat.value, tresc: tresc.value };
        if (list) c.do_adres = adres.value;
        else c.do_email = tekst(d.do_email);
        return c;
      }

      // A call to the model: the seconds it has run, and the card stays usable meanwhile; the
      // new text replaces this card only while the user still looks at it.
      function pisz(przycisk_, sciezka, cialo_) {
        przycisk_.addEventListener('click', async function () {
          popraw.disabled = true;
          if (ai) ai.disabled = true;
          rzad_ai.after(komunikat);
          const stop = V.licznik(komunikat, N_('Piszę… {s} s'));
          try {
            const nowa = await V.api('POST', '/api/draft/' + d.id + sciezka, cialo_());
            stop();
            if (biezaca !== d.id || !komunikat.isConnected) return;
            rysuj(nowa);
            pokaz_wynik(rzad_ai, 'sukces', t('Tekst poprawiony.'));
          } catch (e) {
            stop();
            if (biezaca !== d.id) return;
            // A refusal of AI work (402) reads by its code; the route's own refusal of an item
            // that left the queue, or of a write from a view of another profile, is a sentence
            // already; any other failure is the model's, read as on every screen.
            if (e.status !== 402 && (V.inny_profil(e) || !(await czeka(d.id)))) {
              pokaz_wynik(rzad_ai, 'blad', e.message);
            } else {
              const o = await V.blad_ai(e);
              pokaz_wynik(rzad_ai, 'blad', e.status === 402 ? o.zdanie : t('AI nie napisało tekstu.') + ' ' + o.zdanie,
                o.szczegol);
            }
          } finally {
            popraw.disabled = false;
            if (ai) ai.disabled = false;
          }
        });
      }

      zapisz.addEventListener('click', function () {
        akcja(rzad, async function () {
          const o = await V.api('POST', '/api/draft/' + d.id, cialo());
          pokaz_bramke(o.bramka);
          return { rodzaj: 'sukces', tekst: t('Zapisano zmiany.') };
        });
      });
      pisz(popraw, '/popraw', function () { return { uwaga: uwaga.value }; });
      if (ai) pisz(ai, '/ai', function () { return {}; });
      akceptuj.addEventListener('click', function () {
        akcja(rzad, async function () {
          await V.api('POST', '/api/draft/' + d.id, cialo());
          // The answer comes only once the server took the mail, which may take minutes.
          if (!list) pokaz_wynik(rzad, 'w-toku', t('Wysyłanie maila… To może potrwać kilka minut.'));
          const o = await V.api('POST', '/api/draft/' + d.id + '/akceptuj', { potwierdzam: potwierdzam.checked === true });
          if (o.do_potwierdzenia) {
            pokaz_bramke(o.bramka);
            const pole_ = wyniki_bramki.querySelector('.karta-potwierdz');
            if (pole_) {
              pole_.after(komunikat);
              V.komunikat(komunikat, 'uwaga', t('Potwierdź ostrzeżenia bramki, aby wysłać.'));
              potwierdzam.focus();
              return null;
            }
            return { rodzaj: 'uwaga', tekst: t('Potwierdź ostrzeżenia bramki, aby wysłać.') };
          }
          if (!o.wyslano && !o.do_druku) {
            pokaz_bramke(o.bramka);
            const blokady = wyniki_bramki.querySelector('.karta-blokady');
            if (blokady) {
              blokady.after(komunikat);
              V.komunikat(komunikat, 'blad', t('Bramka zatrzymała tę wiadomość.'));
              return null;
            }
            return { rodzaj: 'blad', tekst: t('Bramka zatrzymała tę wiadomość.') };
          }
          await nastepna();
          if (o.do_druku) return { nowa: true, rodzaj: 'sukces', tekst: t('List do {kto} czeka na druk.', { kto: tekst(f.nazwa) }) };
          // In test mode nothing leaves: the mail is saved to a file, and the words say so.
          const test = k.wysylka && k.wysylka.test;
          return { nowa: true, rodzaj: 'sukces', szczegol: tekst(o.opis),
            tekst: test ? t('Zapisano testowo mail do {adres}.', { adres: adresat }) : t('Wysłano do {adres}.', { adres: adresat }) };
        });
      });
      odrzuc.addEventListener('click', function () {
        akcja(rzad, async function () {
          await V.api('POST', '/api/draft/' + d.id + '/odrzuc', {});
          await nastepna();
          return { nowa: true, rodzaj: 'sukces', tekst: t('Odrzucono.') };
        });
      });
      wstrzymaj.addEventListener('click', function () {
        akcja(rzad, async function () {
          await V.api('POST', '/api/draft/' + d.id + '/wstrzymaj', {});
          pominiete.add(d.id);
          await nastepna();
          return { nowa: true, rodzaj: 'sukces', tekst: t('Wstrzymano. Pozycja czeka w kolejce.') };
        });
      });

      pokaz_bramke(k.bramka);
      miejsce.replaceChildren(
        el('p', { class: 'karta-pozostalo' }, t('Czeka na zatwierdzenie: {n}', { n: tekst(k.pozostalo) })),
        el('p', { class: 'karta-firma' }, tekst(f.nazwa)),
        list ? el('p', {}, el('label', { for: 'karta-adres' }, t('Adres odbiorcy')), el('br', {}), adres)
          : el('p', { class: 'karta-adresat' }, adresat),
        el('p', {}, el('label', { for: 'karta-temat' }, t('Temat')), el('br', {}), temat),
        el('p', {}, el('label', { for: 'karta-tresc' }, t('Treść')), el('br', {}), tresc),
        wyniki_bramki,
        prognoza_,
        rzad_ai,
        rzad);
    }

    kontener.append(el('h1', {}, t('Kolejka do zatwierdzenia')), nad_karta, miejsce);
    nad_karta.append(komunikat);
    await nastepna();
  }

  function wynik_zbiorczy(o) {
    const t = V.t;
    const wstrzymane = (o.zatrzymane && o.zatrzymane.length) || (o.do_potwierdzenia && o.do_potwierdzenia.length);
    const p = el('div', { class: 'zbiorczo-wynik komunikat ' + (wstrzymane ? 'uwaga' : 'sukces') },
      el('p', {}, t('Zaplanowano: {a}. Zapisano testowo: {b}. Do druku: {c}.',
        { a: tekst(o.zaplanowane), b: tekst(o.wyslane_test), c: tekst(o.do_druku) })));
    const lista = function (pozycje, pole) {
      const ul = el('ul', {});
      (Array.isArray(pozycje) ? pozycje : []).forEach(function (z) {
        ul.appendChild(el('li', { 'data-id': tekst(z.id) },
          tekst(z.firma) + ': ' + (Array.isArray(z[pole]) ? z[pole].map(tekst).join('; ') : '')));
      });
      return ul;
    };
    if (o.zatrzymane && o.zatrzymane.length) {
      p.append(el('p', {}, t('Zatrzymane przez bramkę:')), lista(o.zatrzymane, 'powody'));
    }
    if (o.do_potwierdzenia && o.do_potwierdzenia.length) {
      p.append(el('p', {}, t('Czekają na potwierdzenie ostrzeżeń:')), lista(o.do_potwierdzenia, 'ostrzezenia'));
    }
    return p;
  }

  const NA_STRONIE = 50;

  // The waiting items asked and drawn one page at a time (the server checks the gateway for
  // each item it lists, and a table of thousands blocks the page), with the choice kept across
  // pages.
  async function pokaz_liste(kontener) {
    const t = V.t;
    const miejsce = el('div', { class: 'kolejka-lista' });
    const wybrane = new Set();
    let lista = [];
    let razem = 0;
    let strona = 0;
    let numer_zapytania = 0;
    const wstecz = el('button', { type: 'button', class: 'kolejka-wstecz' }, t('Poprzednia'));
    const dalej = el('button', { type: 'button', class: 'kolejka-dalej' }, t('Następna'));
    const numer = el('span', { class: 'kolejka-strona' });
    const strony = el('div', { class: 'firmy-strony' }, wstecz, numer, dalej);
    // Another page starts at its top, where its first item is.
    const naglowek = el('h1', {}, t('Wszystkie czekające'));
    const na_strone = function (o) {
      strona += o;
      odswiez().then(function () { naglowek.scrollIntoView({ block: 'start' }); });
    };
    wstecz.addEventListener('click', function () { na_strone(-1); });
    dalej.addEventListener('click', function () { na_strone(1); });
    const wynik = el('div', { class: 'zbiorczo', role: 'status' });
    const prognoza_ = el('p', { class: 'kolejka-prognoza' });
    const potwierdzam = el('input', { id: 'zbiorczo-potwierdzam', type: 'checkbox' });
    // The confirm box stands only while an item of the page carries a warning.
    const pole_potwierdzenia = el('span', { class: 'zbiorczo-potwierdz', hidden: true }, potwierdzam, ' ',
      el('label', { for: 'zbiorczo-potwierdzam' }, t('Potwierdzam ostrzeżenia bramki')), ' ');
    const zatwierdz = el('button', { id: 'zbiorczo-akceptuj', type: 'button' }, t('Zatwierdź zaznaczone'));
    // Under an empty list there is nothing to approve, so no button offers it.
    const rzad_zbiorczy = el('p', { class: 'zbiorczo-rzad', hidden: true }, pole_potwierdzenia, zatwierdz);

    async function odswiez() {
      const moje = ++numer_zapytania;
      const nast = await V.api('GET', '/api/kolejka/nastepny');
      razem = nast && nast.draft ? Math.max(0, Math.trunc(Number(nast.pozostalo)) || 0) : 0;
      const stron = Math.max(1, Math.ceil(razem / NA_STRONIE));
      strona = Math.min(Math.max(strona, 0), stron - 1);
      const l = razem
        ? await V.api('GET', '/api/kolejka/lista?limit=' + NA_STRONIE + '&offset=' + strona * NA_STRONIE)
        : [];
      if (moje !== numer_zapytania) return;
      prognoza_.textContent = nast && nast.draft ? prognoza(nast.wysylka) : '';
      lista = Array.isArray(l) ? l : [];
      rysuj_strone();
    }

    function rysuj_strone() {
      pole_potwierdzenia.hidden = !lista.some(function (r) { return r.ostrzezenie && !r.blokada; });
      if (pole_potwierdzenia.hidden) potwierdzam.checked = false;
      rzad_zbiorczy.hidden = !lista.length;
      if (!lista.length) {
        strony.hidden = true;
        miejsce.replaceChildren(el('p', { class: 'pusty' }, t('Nic nie czeka na zatwierdzenie.')));
        return;
      }
      const stron = Math.max(1, Math.ceil(razem / NA_STRONIE));
      strony.hidden = stron < 2;
      numer.textContent = t('Strona {n} z {z}', { n: strona + 1, z: stron });
      wstecz.disabled = strona <= 0;
      dalej.disabled = strona + 1 >= stron;
      const cialo = el('tbody', {});
      lista.forEach(function (r) {
        const wybor = el('input', { type: 'checkbox', class: 'kolejka-wybor', value: tekst(r.id),
          'aria-label': t('Zaznacz {nazwa}', { nazwa: tekst(r.nazwa) }) });
        wybor.checked = wybrane.has(Number(r.id));
        wybor.addEventListener('change', function () {
          if (wybor.checked) wybrane.add(Number(r.id)); else wybrane.delete(Number(r.id));
        });
        const stan = r.blokada ? t('zatrzymuje') : (r.ostrzezenie ? t('ostrzeżenie') : t('przepuszcza'));
        cialo.appendChild(el('tr', { 'data-id': tekst(r.id) },
          el('td', {}, wybor),
          el('td', { class: 'nazwa' }, tekst(r.nazwa)),
          el('td', { class: 'rodzaj' }, V.kod('kanal', r.rodzaj)),
          el('td', { class: 'do' }, tekst(r.do)),
          el('td', { class: 'temat' }, tekst(r.temat)),
          el('td', { class: 'ocena' }, tekst(r.ocena)),
          el('td', { class: 'bramka' }, stan)));
      });
      miejsce.replaceChildren(el('table', { class: 'kolejka' },
        el('thead', {}, el('tr', {},
          el('th', { scope: 'col' }, ''),
          el('th', { scope: 'col' }, t('Firma')),
          el('th', { scope: 'col' }, t('Rodzaj')),
          el('th', { scope: 'col' }, t('Adresat')),
          el('th', { scope: 'col' }, t('Temat')),
          el('th', { scope: 'col' }, t('Ocena')),
          el('th', { scope: 'col' }, t('Bramka')))),
        cialo));
    }

    zatwierdz.addEventListener('click', async function () {
      const ids = Array.from(wybrane);
      if (!ids.length) {
        const uwaga = el('p', { class: 'komunikat' });
        wynik.replaceChildren(uwaga);
        V.komunikat(uwaga, 'uwaga', t('Nic nie jest zaznaczone. Zaznacz wiadomości, które chcesz zatwierdzić.'));
        return;
      }
      zatwierdz.disabled = true;
      try {
        const o = await V.api('POST', '/api/drafty/akceptuj', { ids: ids, potwierdzam: potwierdzam.checked === true });
        // Only the items the gateway held still wait; the others leave the choice.
        const czeka = new Set([].concat(o.zatrzymane || [], o.do_potwierdzenia || [])
          .map(function (z) { return Number(z.id); }));
        ids.forEach(function (id) { if (!czeka.has(id)) wybrane.delete(id); });
        wynik.replaceChildren(wynik_zbiorczy(o));
        await odswiez();
        wynik.scrollIntoView({ block: 'nearest' });
      } catch (e) {
        const blad = el('p', { class: 'komunikat' });
        wynik.replaceChildren(blad);
        V.pokaz_blad(blad, e.message);
      } finally {
        zatwierdz.disabled = false;
      }
    });

    kontener.append(naglowek, prognoza_, miejsce, strony, rzad_zbiorczy, wynik);
    await odswiez();
  }

  V.zarejestruj_widok({ id: 'kolejka', grupa: 'wiadomosci', tytul: 'Kolejka do zatwierdzenia', kolejnosc: 400, pokaz: pokaz_karte });
  V.zarejestruj_widok({ id: 'kolejka-lista', grupa: 'wiadomosci', tytul: 'Wszystkie czekające', kolejnosc: 410, pokaz: pokaz_liste });
})();
