// The company card: the stored facts, the score with its reasons, what the stored site analysis
// says (and a new analysis), the contacts (and one added by hand), the contact channels with
// their reasons, the consent (recorded or withdrawn), the status set to excluded or rejected
// (with its undo), the company's messages with the addressee chosen for a new one, and the map
// point as text beside the element the map fills. Each control shows its outcome in its own
// line, in the message style, and draws the card's parts again from the card read anew. Every
// text from the server is set as text, never as markup.
(function () {
  'use strict';
  const V = window.Valmo;
  const el = V.el;
  const tekst = V.tekst;
  const N_ = V.N_;
  const KLUCZ = 'vm_firma';

  // The messages being written, by company id: the one place of the panel that knows a write in
  // progress, so a card drawn again (after a language switch, or opened again) still asks before
  // a second mail and shows the write's outcome when it comes. Each write: {rodzaj ('mail' or
  // 'list'), start (Date.now()), koniec (a promise of its outcome)}.
  const PISANE = new Map();

  function piszace(id) {
    return Array.from(PISANE.get(String(id)) || []);
  }

  // Starts a write of rodzaj for company id; praca() resolves with its outcome (see
  // pokaz_pisanie). The write leaves PISANE before anyone sees its outcome.
  function zacznij_pisanie(id, rodzaj, praca) {
    const klucz = String(id);
    const zapis = { rodzaj: rodzaj, start: Date.now(), koniec: null };
    if (!PISANE.has(klucz)) PISANE.set(klucz, new Set());
    PISANE.get(klucz).add(zapis);
    zapis.koniec = Promise.resolve().then(praca).catch(function (e) {
      return { blad: e && e.message ? e.message : String(e) };
    }).finally(function () {
      const s = PISANE.get(klucz);
      if (s) { s.delete(zapis); if (!s.size) PISANE.delete(klucz); }
    });
    return zapis;
  }

  // Opens the card of company id (from the company list or any other view); cel (optional)
  // names the card's control to bring into view and focus: 'kontakt', 'adresat' or 'analiza'.
  V.otworz_firme = function (id, cel) {
    try { window.sessionStorage.setItem(KLUCZ, String(id)); } catch (e) { /* storage off */ }
    V.firma_wybrana = String(id);
    V.firma_cel = cel || null;
    window.location.hash = '#firma';
  };

  function wybrana() {
    let id = V.firma_wybrana || null;
    try { id = window.sessionStorage.getItem(KLUCZ) || id; } catch (e) { /* storage off */ }
    return id && /^\d+$/.test(id) ? id : null;
  }

  function pobierz(id) {
    return V.api('GET', '/api/firma/' + encodeURIComponent(id));
  }

  function sekcja(tytul, ...tresc) {
    return el('section', { class: 'firma-sekcja' }, el('h3', {}, tytul), ...tresc);
  }

  function lista(elementy, klasa) {
    const ul = el('ul', { class: klasa });
    elementy.forEach(function (e) { ul.appendChild(el('li', {}, tekst(e))); });
    return ul;
  }

  function pusty(napis) {
    return el('p', { class: 'pusty' }, napis);
  }

  // A control's outcome line; kto names the control in data-wynik-karty.
  function linia_wyniku(kto) {
    return el('p', { class: 'komunikat', role: 'status', 'data-wynik-karty': kto });
  }

  function analiza_firmy(f) {
    return f.analiza && typeof f.analiza === 'object' && !Array.isArray(f.analiza) ? f.analiza : {};
  }

  function fakty(f) {
    const t = V.t;
    const dl = el('dl', { class: 'firma-fakty' });
    [[t('Adres'), f.adres], [t('Miasto'), f.miasto], [t('Telefon'), f.telefon], [t('Strona'), f.www],
      [t('Status'), f.status ? V.kod('status_firmy', f.status) : ''], [t('Ocena'), f.ocena], [t('Segment'), f.segment],
      [t('Powód'), f.powod]].forEach(function ([etykieta, wartosc]) {
      if (wartosc === null || wartosc === undefined || wartosc === '') return;
      dl.append(el('dt', {}, etykieta), el('dd', {}, tekst(wartosc)));
    });
    return dl;
  }

  // The score's reasons; a score whose only stored note says why the site was not read says so
  // rather than claiming no reasons were recorded.
  function ocena(f) {
    const t = V.t;
    const zdania = Array.isArray(f.uzasadnienie) ? f.uzasadnienie : [];
    if (zdania.length) return lista(zdania, 'firma-uzasadnienie');
    if (f.ocena === null || f.ocena === undefined) return pusty(t('Firma nie jest jeszcze oceniona.'));
    const dostep = tekst(analiza_firmy(f).dostep);
    if (dostep && dostep !== 'ok') {
      return pusty(t('Ocena nie ma powodów ze strony, bo strony nie przeczytano (zobacz „Analiza strony”).'));
    }
    return pusty(t('Do tej oceny nie zapisano powodów.'));
  }

  // What the stored site analysis says: read, with what it found (or that it found nothing), no
  // site, only a social-network profile, or not read with the stored reason; "not analysed yet"
  // only when there is no analysis at all.
  function strona(f) {
    const t = V.t;
    const a = analiza_firmy(f);
    const dostep = tekst(a.dostep);
    if (!dostep) return pusty(t('Strona firmy nie była jeszcze analizowana.'));
    if (dostep === 'brak strony') return pusty(t('Firma nie ma strony, więc nie było czego czytać.'));
    if (dostep === 'tylko profil w mediach społecznościowych') {
      return pusty(t('Adres strony firmy to profil w mediach społecznościowych, więc strony nie czytano.'));
    }
    if (dostep !== 'ok') {
      return el('p', { class: 'pusty', 'data-dostep': 'nie' }, t('Strony nie udało się przeczytać: {powod}', { powod: V.zapisany(dostep) }));
    }
    const ustalenia = [];
    if (Array.isArray(a.emaile) && a.emaile.length) ustalenia.push(t('Adresy e-mail na stronie: {a}', { a: a.emaile.join(', ') }));
    if (Array.isArray(a.technologia) && a.technologia.length) ustalenia.push(t('Technologie strony: {a}', { a: a.technologia.join(', ') }));
    const social = f.social && typeof f.social === 'object' ? Object.keys(f.social) : [];
    if (social.length) ustalenia.push(t('Profile społecznościowe: {a}', { a: social.join(', ') }));
    if (!ustalenia.length) {
      return pusty(t('Stronę przeczytano, ale nie znaleziono na niej adresów e-mail, technologii ani profili społecznościowych.'));
    }
    return lista(ustalenia, 'firma-analiza');
  }

  function opis_kontaktu(k) {
    return [k.imie_nazwisko, k.rola ? V.kod('rola', k.rola) : '', k.email].filter(function (x) { return x; }).join(' \u00b7 ');
  }

  function kontakty(f) {
    const t = V.t;
    const wiersze = Array.isArray(f.kontakty) ? f.kontakty : [];
    if (!wiersze.length) return pusty(t('Brak kontaktów.'));
    return lista(wiersze.map(function (k) {
      return [opis_kontaktu(k), k.zrodlo_url].filter(function (x) { return x; }).join(' \u00b7 ');
    }), 'firma-kontakty');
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

  function zgoda(f) {
    const t = V.t;
    return f.zgoda_data
      ? t('Zgoda z dnia {data} ({forma})', { data: tekst(f.zgoda_data), forma: tekst(f.zgoda_forma) })
      : t('Brak zapisanej zgody.');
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

  // The record of task zid once it ended, asked from the panel state each second.
  async function koniec_zadania(zid) {
    for (;;) {
      await new Promise(function (ok) { setTimeout(ok, 1000); });
      const s = await V.api('GET', '/api/stan');
      const r = (s && Array.isArray(s.zadania) ? s.zadania : []).find(function (z) { return z && z.id === zid; });
      if (r && r.stan !== 'trwa') return r;
    }
  }

  // The outcome of a new item did: its author label and, for a template's text, the AI code in
  // force now, which say why the model did not write it.
  async function nowa_pozycja(did, sukces) {
    let autor = '';
    try {
      const k = await V.api('GET', '/api/kolejka/' + encodeURIComponent(did));
      // A card of another item comes back once this one no longer waits.
      if (k && k.draft && String(k.draft.id) === String(did)) autor = tekst(k.draft.autor);
    } catch (e) { /* no longer waiting: approved or rejected meanwhile */ }
    return { typ: 'pozycja', did: did, sukces: sukces, autor: autor, kod: await V.kod_szablonu_teraz(autor) };
  }

  function napisz_mail(id, kontakt_id) {
    return async function () {
      const cialo = kontakt_id ? { kontakt_id: kontakt_id } : {};
      const odp = await V.api('POST', '/api/firma/' + encodeURIComponent(id) + '/draft', cialo);
      return nowa_pozycja(odp.draft, N_('Wiadomość czeka na zatwierdzenie.'));
    };
  }

  // A letter for this one company goes through the message task, which adds no second item.
  function napisz_list(id, mial) {
    return async function () {
      const odp = await V.api('POST', '/api/firmy/drafty', { ids: [Number(id)] });
      const z = await koniec_zadania(tekst(odp.zadanie));
      if (z.stan === 'błąd') return { typ: 'zadanie', z: z };
      const f = await pobierz(id);
      const nowa = (Array.isArray(f.drafty) ? f.drafty : []).find(function (d) { return d.status === 'do_akceptacji' && d.rodzaj === 'list'; });
      if (V.liczba_lub_zero(z.przygotowano) > 0 && nowa) return nowa_pozycja(nowa.id, N_('List czeka na zatwierdzenie.'));
      if (mial) return { typ: 'uwaga', klucz: N_('Ta firma ma już otwartą wiadomość, więc nowego listu nie dodano.'), szczegol: tekst(z.opis) };
      return { typ: 'uwaga', klucz: null, szczegol: tekst(z.opis) };
    };
  }

  // Shows a write's outcome w in wynik, in the panel language of now: the item made (with the
  // cause when its text came from the template), the task's failure, a skip, or the refusal.
  function pokaz_pisanie(wynik, w) {
    const t = V.t;
    if (w.blad !== undefined) {
      V.pokaz_blad(wynik, w.blad);
      return;
    }
    if (w.typ === 'zadanie') {
      const [zdanie, szczegol] = V.blad_zadania(w.z);
      V.komunikat(wynik, 'blad', zdanie, szczegol);
      return;
    }
    if (w.typ === 'uwaga') {
      if (w.klucz) V.komunikat(wynik, 'uwaga', t(w.klucz), w.szczegol);
      else V.komunikat(wynik, 'uwaga', w.szczegol);
      return;
    }
    wynik.dataset.draft = tekst(w.did);
    const p = V.przyczyna_szablonu(w.autor, w.kod);
    if (p) {
      V.komunikat(wynik, 'uwaga', t(w.sukces) + ' ' + t('Tekst jest z szablonu, bo AI go nie napisało.') + ' ' + p.zdanie,
        p.szczegol);
    } else {
      V.komunikat(wynik, 'sukces', t(w.sukces));
    }
    wynik.append(' ', el('a', { href: '#kolejka' }, t('Otwórz kolejkę do zatwierdzenia')));
  }

  async function pokaz(kontener) {
    const t = V.t;
    const id = wybrana();
    if (!id) {
      kontener.appendChild(pusty(t('Wybierz firmę z listy firm.')));
      return;
    }
    const cel = V.firma_cel;
    V.firma_cel = null;
    const karta = { f: await pobierz(id) };
    const rysunki = [];

    // A part of the card drawn from the card's record, now and after each action.
    function czesc(rysuj_) {
      const miejsce = el('div', { class: 'firma-czesc' });
      rysunki.push(function (f) { miejsce.replaceChildren(rysuj_(f)); });
      return miejsce;
    }
    function rysuj() { rysunki.forEach(function (r) { r(karta.f); }); }
    async function odswiez() {
      const f = await pobierz(id);
      if (!kontener.isConnected) return;
      karta.f = f;
      rysuj();
    }

    // Runs a control's action: its button rests meanwhile, the card is read and drawn again,
    // and the outcome {rodzaj, tresc, szczegol, po(wynik)} (or the refusal) stands in wynik.
    async function dzialaj(przycisk, wynik, praca) {
      przycisk.disabled = true;
      V.komunikat(wynik, null, '');
      try {
        const w = await praca();
        await odswiez();
        if (w && wynik.isConnected) {
          V.komunikat(wynik, w.rodzaj, w.tresc, w.szczegol);
          if (w.po) w.po(wynik);
        }
      } catch (e) {
        V.pokaz_blad(wynik, e.message);
      } finally {
        // The parts drawn again decide which controls stand ready (a status already set).
        przycisk.disabled = false;
        rysuj();
      }
    }

    kontener.appendChild(el('h2', {}, tekst(karta.f.nazwa)));
    kontener.appendChild(czesc(fakty));
    kontener.appendChild(sekcja(t('Dlaczego taka ocena'), czesc(ocena)));
    kontener.appendChild(sekcja_strony(id, czesc, dzialaj));
    kontener.appendChild(sekcja_kontaktow(id, czesc, dzialaj));
    kontener.appendChild(sekcja(t('Kanały kontaktu'), czesc(function (f) { return kanaly(f.kanaly); })));
    kontener.appendChild(sekcja_zgody(id, czesc, dzialaj));
    kontener.appendChild(sekcja_statusu(id, karta, czesc, dzialaj));
    kontener.appendChild(wiadomosci(id, karta, czesc, odswiez));
    rysuj();

    if (cel) {
      const c = kontener.querySelector('[data-cel="' + cel + '"]');
      if (c) { c.scrollIntoView({ block: 'center' }); c.focus(); }
    }

    const mapa = sekcja(t('Mapa'));
    kontener.appendChild(mapa);
    await punkt(id, mapa);
  }

  // The site section: what the stored analysis says, and a new analysis of this one company.
  function sekcja_strony(id, czesc, dzialaj) {
    const t = V.t;
    const analizuj = el('button', { type: 'button', class: 'firma-analizuj', 'data-cel': 'analiza' }, t('Analizuj stronę ponownie'));
    const wynik = linia_wyniku('analiza');
    analizuj.addEventListener('click', function () {
      dzialaj(analizuj, wynik, async function () {
        const odp = await V.api('POST', '/api/analizuj', { ids: [Number(id)] });
        const stop = V.licznik(wynik, N_('Analizuję stronę… {s} s'));
        let z;
        try {
          z = await koniec_zadania(tekst(odp.zadanie));
        } finally {
          stop();
        }
        if (z.stan === 'błąd') {
          const [zdanie, szczegol] = V.blad_zadania(z);
          return { rodzaj: 'blad', tresc: zdanie, szczegol: szczegol };
        }
        return { rodzaj: 'sukces', tresc: t('Analiza skończona: jej wynik stoi wyżej.') };
      });
    });
    return sekcja(t('Analiza strony'), czesc(strona), el('p', { class: 'firma-akcje' }, analizuj), wynik);
  }

  // The contacts and a contact added by hand (a name, a role, an e-mail).
  function sekcja_kontaktow(id, czesc, dzialaj) {
    const t = V.t;
    const imie = el('input', { type: 'text', autocomplete: 'off', 'data-cel': 'kontakt' });
    const rola = el('input', { type: 'text', autocomplete: 'off' });
    const email = el('input', { type: 'email', autocomplete: 'off' });
    const dodaj = el('button', { type: 'submit', class: 'firma-dodaj-kontakt' }, t('Dodaj kontakt'));
    const wynik = linia_wyniku('kontakt');
    const formularz = el('form', { class: 'firma-nowy-kontakt', novalidate: true },
      el('fieldset', {}, el('legend', {}, t('Nowy kontakt')),
        V.pole('firma-kontakt-imie', t('Imię i nazwisko'), imie),
        V.pole('firma-kontakt-rola', t('Rola'), rola),
        V.pole('firma-kontakt-email', t('E-mail'), email),
        dodaj),
      wynik);
    formularz.addEventListener('submit', function (ev) {
      ev.preventDefault();
      const c = { imie_nazwisko: imie.value.trim(), email: email.value.trim() };
      if (rola.value.trim()) c.rola = rola.value.trim();
      // The route stores whatever comes, an empty row too: the card asks for what makes a contact.
      if (!c.imie_nazwisko && !c.email) {
        V.komunikat(wynik, 'blad', t('Podaj imię i nazwisko albo adres e-mail.'));
        imie.focus();
        return;
      }
      if (c.email && !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(c.email)) {
        V.komunikat(wynik, 'blad', t('Podaj poprawny adres e-mail, na przykład jan@firma.pl.'));
        email.focus();
        return;
      }
      dzialaj(dodaj, wynik, async function () {
        await V.api('POST', '/api/firma/' + encodeURIComponent(id) + '/kontakt', c);
        formularz.reset();
        return { rodzaj: 'sukces', tresc: t('Dodano kontakt: {kto}.', { kto: c.imie_nazwisko || c.email }) };
      });
    });
    return sekcja(t('Kontakty'), czesc(kontakty), formularz);
  }

  // The consent: recorded with its date and form, or withdrawn.
  function sekcja_zgody(id, czesc, dzialaj) {
    const t = V.t;
    const dzis = new Date();
    const data = el('input', { type: 'date' });
    data.value = [dzis.getFullYear(), String(dzis.getMonth() + 1).padStart(2, '0'), String(dzis.getDate()).padStart(2, '0')].join('-');
    const forma = el('input', { type: 'text', autocomplete: 'off', maxlength: 200 });
    const zapisz = el('button', { type: 'submit', class: 'firma-zgoda-zapisz' }, t('Zapisz zgodę'));
    const cofnij = el('button', { type: 'button', class: 'firma-zgoda-cofnij' }, t('Cofnij zgodę'));
    const wynik = linia_wyniku('zgoda');
    const wyslij = function (przycisk, cialo, tresc) {
      dzialaj(przycisk, wynik, async function () {
        await V.api('POST', '/api/firma/' + encodeURIComponent(id) + '/zgoda', cialo);
        return { rodzaj: 'sukces', tresc: tresc };
      });
    };
    const formularz = el('form', { class: 'firma-zgoda-formularz', novalidate: true },
      V.pole('firma-zgoda-data', t('Data zgody'), data),
      V.pole('firma-zgoda-forma', t('Forma zgody (np. mail, formularz, rozmowa)'), forma),
      el('p', { class: 'firma-akcje' }, zapisz, ' ', cofnij),
      wynik);
    formularz.addEventListener('submit', function (ev) {
      ev.preventDefault();
      // An empty date withdraws the consent at the route; saving asks for one.
      if (!data.value) {
        V.komunikat(wynik, 'blad', t('Podaj datę zgody w formacie RRRR-MM-DD'));
        data.focus();
        return;
      }
      wyslij(zapisz, { data: data.value, forma: forma.value },
        t('Zapisano zgodę z dnia {data}.', { data: data.value }));
    });
    cofnij.addEventListener('click', function () {
      wyslij(cofnij, { data: '', forma: '' }, t('Cofnięto zgodę.'));
    });
    return sekcja(t('Zgoda'), czesc(function (f) {
      cofnij.hidden = !f.zgoda_data;
      return el('p', { class: 'firma-zgoda' }, zgoda(f));
    }), formularz);
  }

  // The status set by hand to excluded or rejected; the undo, offered in that outcome's line
  // only, sends back the status the card showed before.
  function sekcja_statusu(id, karta, czesc, dzialaj) {
    const t = V.t;
    const wyklucz = el('button', { type: 'button', class: 'firma-wyklucz' }, t('Wyklucz firmę'));
    const odrzuc = el('button', { type: 'button', class: 'firma-odrzuc' }, t('Odrzuć firmę'));
    const wynik = linia_wyniku('status');
    const wyslij = function (status) {
      return V.api('POST', '/api/firma/' + encodeURIComponent(id) + '/status', { status: status });
    };
    function ustaw(przycisk, nowy, tresc) {
      const poprzedni = karta.f.status === undefined ? null : karta.f.status;
      dzialaj(przycisk, wynik, async function () {
        await wyslij(nowy);
        return {
          rodzaj: 'sukces', tresc: t(tresc),
          po: function (w) {
            const wroc = el('button', { type: 'button', class: 'firma-cofnij-status' }, t('Cofnij'));
            wroc.addEventListener('click', function () {
              dzialaj(wroc, wynik, async function () {
                await wyslij(poprzedni);
                return { rodzaj: 'sukces', tresc: t('Przywrócono status: {status}.', { status: poprzedni ? V.kod('status_firmy', poprzedni) : '\u2014' }) };
              });
            });
            w.append(' ', wroc);
          },
        };
      });
    }
    wyklucz.addEventListener('click', function () { ustaw(wyklucz, 'wykluczona', N_('Firma jest teraz wykluczona.')); });
    odrzuc.addEventListener('click', function () { ustaw(odrzuc, 'odrzucona', N_('Firma jest teraz odrzucona.')); });
    return sekcja(t('Status firmy'), czesc(function (f) {
      wyklucz.disabled = f.status === 'wykluczona';
      odrzuc.disabled = f.status === 'odrzucona';
      return el('p', { class: 'wskazowka' }, t('Praca w tle pomija firmy wykluczone i odrzucone.'));
    }), el('p', { class: 'firma-akcje' }, wyklucz, ' ', odrzuc), wynik);
  }

  // The company's messages and the one action that writes a new one: "Napisz wiadomość" to the
  // addressee chosen (or the one the program picks) where the e-mail channel is open or no
  // channel is, "Napisz list" where only the letter channel is. The progress of a write in
  // progress, and its outcome, stand under the button: the item made (with the cause when its
  // text came from the template), the refusal or skip, or a question before a second mail.
  function wiadomosci(id, karta, czesc, odswiez) {
    const t = V.t;
    const adresat = el('select', { 'data-cel': 'adresat' });
    const pole_adresata = V.pole('firma-adresat', t('Adresat'), adresat);
    const napisz = el('button', { type: 'button', class: 'firma-napisz' });
    const postep = el('p', { class: 'komunikat', role: 'status', 'data-postep': '' });
    const wynik = el('p', { class: 'komunikat', role: 'status', 'data-wynik': '' });
    let tylko_list = false;

    function rysuj_adresatow(f) {
      const wybrany = adresat.value;
      const osoby = (Array.isArray(f.kontakty) ? f.kontakty : []).filter(function (k) { return k.imie_nazwisko || k.email; });
      adresat.replaceChildren(el('option', { value: '' }, t('Wybierze program')),
        ...osoby.map(function (k) { return el('option', { value: tekst(k.id) }, opis_kontaktu(k)); }));
      if (osoby.some(function (k) { return tekst(k.id) === wybrany; })) adresat.value = wybrany;
    }

    // The seconds of the newest write in progress, or nothing when none runs.
    let stop_postepu = function () {};
    function pokaz_postep() {
      stop_postepu();
      stop_postepu = function () {};
      const trwa = piszace(id);
      if (trwa.length && postep.isConnected) stop_postepu = V.licznik(postep, N_('Piszę… {s} s'), trwa[trwa.length - 1].start);
      else V.komunikat(postep, null, '');
    }

    // Follows a write until its outcome, shown here while this card is on screen.
    function sledz(zapis) {
      zapis.koniec.then(function (w) {
        pokaz_postep();
        if (!wynik.isConnected) return;
        pokaz_pisanie(wynik, w);
        // A refusal for want of a contact points at the form that adds one.
        if (w.blad !== undefined && !(karta.f.kontakty || []).some(function (k) { return k.email; })) {
          const do_formularza = el('button', { type: 'button', class: 'firma-do-kontaktu linkowy' }, t('Dodaj kontakt'));
          do_formularza.addEventListener('click', function () {
            const pole_ = document.querySelector('[data-cel="kontakt"]');
            if (pole_) pole_.focus();
          });
          wynik.append(' ', do_formularza);
        }
        odswiez().catch(function () { /* the outcome stands; the list shows at the next drawing */ });
      });
    }

    function pisz_mail() {
      const k = adresat.value ? Number(adresat.value) : null;
      V.komunikat(wynik, null, '');
      sledz(zacznij_pisanie(id, 'mail', napisz_mail(id, k)));
      pokaz_postep();
    }

    function pisz_list() {
      const mial = (karta.f.drafty || []).some(function (d) { return OTWARTE.indexOf(d.status) >= 0; });
      V.komunikat(wynik, null, '');
      sledz(zacznij_pisanie(id, 'list', napisz_list(id, mial)));
      pokaz_postep();
    }

    // The route adds a second mail beside a waiting one, or one being written; the card asks
    // first, on every such click.
    function zapytaj(w_toku) {
      const tak = el('button', { type: 'button', class: 'firma-druga' }, t('Dodaj drugą'));
      const nie = el('button', { type: 'button', class: 'firma-bez-drugiej' }, t('Nie dodawaj'));
      V.komunikat(wynik, 'uwaga', w_toku ? t('Dla tej firmy pisze się już wiadomość. Dodać drugą?')
        : t('Ta firma ma już wiadomość czekającą na zatwierdzenie. Dodać drugą?'));
      wynik.append(' ', tak, ' ', nie);
      tak.addEventListener('click', pisz_mail);
      nie.addEventListener('click', function () {
        V.komunikat(wynik, null, '');
        napisz.focus();
      });
      tak.focus();
    }

    napisz.addEventListener('click', function () {
      if (tylko_list) { pisz_list(); return; }
      const w_toku = piszace(id).some(function (z) { return z.rodzaj === 'mail'; });
      if (w_toku || (karta.f.drafty || []).some(function (d) { return d.status === 'do_akceptacji'; })) zapytaj(w_toku);
      else pisz_mail();
    });

    piszace(id).forEach(sledz);
    const sekcja_ = sekcja(t('Wiadomości'), czesc(function (f) {
      tylko_list = !dostepny(f.kanaly, 'email') && dostepny(f.kanaly, 'list');
      napisz.dataset.rodzaj = tylko_list ? 'list' : 'mail';
      napisz.textContent = tylko_list ? t('Napisz list') : t('Napisz wiadomość');
      pole_adresata.hidden = tylko_list;
      rysuj_adresatow(f);
      const drafty = Array.isArray(f.drafty) ? f.drafty : [];
      return drafty.length ? lista(drafty.map(opis_pozycji), 'firma-drafty')
        : pusty(t('Do tej firmy nie ma jeszcze wiadomości.'));
    }), pole_adresata, el('p', { class: 'firma-akcje' }, napisz), postep, wynik);
    // Drawn once the section stands in the page, so the counter of a write already running shows.
    Promise.resolve().then(pokaz_postep);
    return sekcja_;
  }

  V.zarejestruj_widok({ id: 'firma', tytul: 'Karta firmy', kolejnosc: 21, grupa: 'firmy', w_menu: false, pokaz: pokaz });
})();
