// Profiles and settings: switching the active profile, creating a profile (name, template, mail
// language, example profile) and one form per group of the active profile's settings. Secrets
// arrive masked; a masked value sent back leaves the stored secret as it is.
(function () {
  'use strict';
  const V = window.Valmo;
  const el = V.el;

  // Example profiles installed beside the program (profile/<name>.json).
  const PRZYKLADY = [
    ['biuro-rachunkowe', 'Biuro rachunkowe'],
    ['agencja-stron-www', 'Agencja stron internetowych'],
    ['hurtownia-budowlana', 'Hurtownia budowlana'],
  ];
  const JEZYKI_MAILI = ['pl', 'de', 'en', 'es', 'fr'];
  const MASKA = '\u2022\u2022\u2022\u2022';
  const SEKRETY = ['nadawca.smtp_haslo', 'klucze.google_places', 'klucze.gemini'];
  // Members edited elsewhere (the map circle, the merged catalogue) are not shown as fields.
  const POMIJANE = ['odbiorcy.obszar', 'katalog_branz'];
  // The shared style sheet has no form layout; these keep the forms readable.
  const STYL_POLA = 'display:grid;grid-template-columns:minmax(10em,16em) minmax(12em,32em);gap:0.5em;' +
    'align-items:center;margin:0.35em 0';
  const STYL_GRUPY = 'background:#fff;border:1px solid #d6dbe3;border-radius:10px;padding:0.8em 1.2em 1em;margin:0 0 1em';

  function tytul_grupy(g) {
    const t = {
      profil: V.t('Profil'), typ: V.t('Rodzaj komunikacji'), firma: V.t('Twoja firma'),
      icp: V.t('Idealny klient'), zrodla: V.t('Źródła'), nadawca: V.t('Nadawca i skrzynka'),
      odbiorcy: V.t('Odbiorcy'), research: V.t('Wyszukiwanie informacji'), limity: V.t('Limity'),
      zasady: V.t('Zasady wysyłki'), stopka: V.t('Stopka'), klucze: V.t('Klucze usług'),
      modele: V.t('Modele'), wyglad: V.t('Wygląd panelu'), tryb_testowy: V.t('Tryb testowy'),
    };
    return t[g] || g;
  }

  function komunikat(kontener, tekst, blad) {
    const k = kontener.querySelector('.profil-komunikat');
    k.textContent = tekst;
    k.hidden = !tekst;
    k.classList.toggle('komunikat', !!blad);
  }

  // One field for a settings member; its value is read back by odczytaj().
  function pole(sciezka, wartosc) {
    const id = 'u-' + sciezka.replace(/\./g, '-');
    const etykieta = el('label', { for: id }, sciezka.split('.').pop());
    let wejscie;
    if (typeof wartosc === 'boolean') {
      wejscie = el('input', { id: id, type: 'checkbox', 'data-klucz': sciezka, 'data-rodzaj': 'tak' });
      wejscie.checked = wartosc;
    } else if (sciezka === 'odbiorcy.listy_do_druku') {
      wejscie = el('select', { id: id, 'data-klucz': sciezka, 'data-rodzaj': 'wybor' },
        el('option', { value: '' }, V.t('Według języka maili')),
        el('option', { value: 'true' }, V.t('Tak')),
        el('option', { value: 'false' }, V.t('Nie')));
      wejscie.value = wartosc === null ? '' : String(wartosc);
    } else if (Array.isArray(wartosc)) {
      if (wartosc.some(function (x) { return typeof x !== 'string' && typeof x !== 'number'; })) return null;
      wejscie = el('textarea', { id: id, rows: Math.min(8, Math.max(2, wartosc.length)), 'data-klucz': sciezka,
        'data-rodzaj': wartosc.length && typeof wartosc[0] === 'number' ? 'liczby' : 'lista' });
      wejscie.value = wartosc.join('\n');
    } else if (typeof wartosc === 'number') {
      wejscie = el('input', { id: id, type: 'number', 'data-klucz': sciezka, 'data-rodzaj': 'liczba' });
      wejscie.value = String(wartosc);
    } else if (typeof wartosc === 'string' || wartosc === null) {
      const tajny = SEKRETY.indexOf(sciezka) >= 0;
      wejscie = el('input', { id: id, type: tajny ? 'password' : 'text', autocomplete: tajny ? 'new-password' : 'off',
        'data-klucz': sciezka, 'data-rodzaj': 'tekst' });
      wejscie.value = wartosc === null ? '' : wartosc;
    } else {
      return null;
    }
    wejscie.style.width = wejscie.type === 'checkbox' ? 'auto' : '100%';
    if (wejscie.type === 'checkbox') wejscie.style.justifySelf = 'start';
    if (wejscie.tagName === 'TEXTAREA') wejscie.style.font = 'inherit';
    return el('div', { class: 'pole', style: STYL_POLA }, etykieta, wejscie);
  }

  function odczytaj(w) {
    const r = w.dataset.rodzaj;
    if (r === 'tak') return w.checked;
    if (r === 'wybor') return w.value === '' ? null : w.value === 'true';
    if (r === 'liczba') return w.value.trim() === '' ? '' : Number(w.value);
    const linie = w.value.split('\n').map(function (s) { return s.trim(); }).filter(function (s) { return s; });
    if (r === 'liczby') return linie.map(Number);
    if (r === 'lista') return linie;
    return w.value;
  }

  // The mailbox test uses the saved settings, so it is beside the form's save button.
  function test_skrzynki() {
    const wynik = el('span', { class: 'smtp-wynik', role: 'status' });
    const przycisk = el('button', { type: 'button', id: 'smtp-test' }, V.t('Sprawdź skrzynkę'));
    przycisk.addEventListener('click', async function () {
      przycisk.disabled = true;
      wynik.textContent = V.t('Sprawdzam połączenie…');
      try {
        const o = await V.api('POST', '/api/smtp/test', {});
        wynik.textContent = typeof o.opis === 'string' ? o.opis : '';
      } catch (blad) {
        wynik.textContent = blad.message;
      } finally {
        przycisk.disabled = false;
      }
    });
    return el('span', {}, ' ', przycisk, ' ', wynik);
  }

  function formularz_grupy(kontener, grupa, wartosc) {
    const pola = el('div', { class: 'pola' });
    if (grupa === 'tryb_testowy') {
      pola.appendChild(pole('tryb_testowy', wartosc));
    } else {
      Object.keys(wartosc).forEach(function (k) {
        const s = grupa + '.' + k;
        if (POMIJANE.indexOf(s) >= 0) return;
        const p = pole(s, wartosc[k]);
        if (p) pola.appendChild(p);
      });
    }
    const przycisk = el('button', { type: 'submit', 'data-zapisz': grupa }, V.t('Zapisz'));
    const f = el('form', { class: 'grupa-ustawien', 'data-grupa': grupa },
      el('fieldset', { style: STYL_GRUPY }, el('legend', { style: 'font-weight:600' }, tytul_grupy(grupa)), pola, przycisk,
        grupa === 'nadawca' ? test_skrzynki() : null));
    f.addEventListener('submit', async function (e) {
      e.preventDefault();
      const cialo = {};
      f.querySelectorAll('[data-klucz]').forEach(function (w) {
        const czesci = w.dataset.klucz.split('.');
        if (czesci.length === 1) { cialo[czesci[0]] = odczytaj(w); return; }
        cialo[czesci[0]] = cialo[czesci[0]] || {};
        cialo[czesci[0]][czesci[1]] = odczytaj(w);
      });
      przycisk.disabled = true;
      try {
        await V.api('POST', '/api/ustawienia', cialo);
        komunikat(kontener, V.t('Zapisano ustawienia.'), false);
        await pokaz_ustawienia(kontener);
      } catch (blad) {
        komunikat(kontener, blad.message, true);
      } finally {
        przycisk.disabled = false;
      }
    });
    return f;
  }

  async function pokaz_ustawienia(kontener) {
    const miejsce = kontener.querySelector('.ustawienia');
    const u = await V.api('GET', '/api/ustawienia');
    miejsce.replaceChildren();
    Object.keys(u).forEach(function (g) {
      if (POMIJANE.indexOf(g) >= 0) return;
      if (g !== 'tryb_testowy' && (u[g] === null || typeof u[g] !== 'object' || Array.isArray(u[g]))) return;
      miejsce.appendChild(formularz_grupy(kontener, g, u[g]));
    });
    miejsce.querySelectorAll('input[type="password"]').forEach(function (w) {
      if (w.value.indexOf(MASKA) === 0) w.title = V.t('Zapisane. Wpisz nowe, aby zmienić.');
    });
  }

  function wybor(id, opcje, wartosc) {
    const s = el('select', { id: id });
    opcje.forEach(function (o) { s.appendChild(el('option', { value: o[0] }, o[1])); });
    if (wartosc !== undefined) s.value = wartosc;
    return s;
  }

  async function pokaz_profile(kontener) {
    const miejsce = kontener.querySelector('.profile');
    const stan = await V.api('GET', '/api/profile');
    const przelacz = wybor('profil-wybor', stan.lista.map(function (p) {
      return [p.id, p.nazwa === p.id ? p.id : p.nazwa + ' (' + p.id + ')'];
    }), stan.aktywny);
    przelacz.addEventListener('change', async function () {
      try {
        await V.api('POST', '/api/profile/aktywny', { id: przelacz.value });
        komunikat(kontener, '', false);
        await odswiez(kontener);
      } catch (blad) {
        komunikat(kontener, blad.message, true);
      }
    });

    const nazwa = el('input', { id: 'profil-nazwa', type: 'text', autocomplete: 'off' });
    const szablon = wybor('profil-szablon', stan.szablony.map(function (s) {
      return [s.id, typeof s.nazwa === 'string' ? V.t(s.nazwa) : s.id];
    }), 'firma-b2b');
    const jezyk = wybor('profil-jezyk', [['', V.t('Język panelu')]].concat(JEZYKI_MAILI.map(function (j) {
      return [j, j.toUpperCase()];
    })), V.jezyk());
    const przyklad = wybor('profil-przyklad', [['', V.t('Bez przykładu')]].concat(PRZYKLADY.map(function (p) {
      return [p[0], V.t(p[1])];
    })), '');
    const utworz = el('button', { id: 'profil-utworz', type: 'submit' }, V.t('Utwórz profil'));
    const nowy = el('form', { class: 'nowy-profil' },
      el('fieldset', { style: STYL_GRUPY }, el('legend', { style: 'font-weight:600' }, V.t('Nowy profil')),
        el('div', { class: 'pole', style: STYL_POLA }, el('label', { for: 'profil-nazwa' }, V.t('Nazwa profilu')), nazwa),
        el('div', { class: 'pole', style: STYL_POLA }, el('label', { for: 'profil-szablon' }, V.t('Szablon')), szablon),
        el('div', { class: 'pole', style: STYL_POLA }, el('label', { for: 'profil-jezyk' }, V.t('Język maili')), jezyk),
        el('div', { class: 'pole', style: STYL_POLA }, el('label', { for: 'profil-przyklad' }, V.t('Przykładowy profil')), przyklad),
        utworz));
    nowy.addEventListener('submit', async function (e) {
      e.preventDefault();
      const cialo = { nazwa: nazwa.value, szablon: szablon.value };
      if (jezyk.value) cialo.jezyk = jezyk.value;
      if (przyklad.value) cialo.przyklad = przyklad.value;
      utworz.disabled = true;
      try {
        const wynik = await V.api('POST', '/api/profile', cialo);
        await odswiez(kontener);
        komunikat(kontener, wynik.duplikat_nazwy
          ? V.t('Utworzono profil {nazwa}. Inny profil ma już taką nazwę.', { nazwa: wynik.nazwa })
          : V.t('Utworzono profil {nazwa}.', { nazwa: wynik.nazwa }), false);
      } catch (blad) {
        komunikat(kontener, blad.message, true);
      } finally {
        utworz.disabled = false;
      }
    });

    miejsce.replaceChildren(
      el('div', { class: 'pole', style: STYL_POLA }, el('label', { for: 'profil-wybor' }, V.t('Aktywny profil')), przelacz),
      nowy);
  }

  async function odswiez(kontener) {
    await pokaz_profile(kontener);
    await pokaz_ustawienia(kontener);
  }

  V.zarejestruj_widok({
    id: 'profile',
    tytul: 'Profile i ustawienia',
    kolejnosc: 900,  // settings close the menu
    pokaz: function (kontener) {
      kontener.append(
        el('h1', {}, V.t('Profile i ustawienia')),
        el('p', { class: 'profil-komunikat', role: 'status', hidden: true }),
        el('div', { class: 'profile' }),
        el('h2', {}, V.t('Ustawienia aktywnego profilu')),
        el('div', { class: 'ustawienia' }));
      odswiez(kontener).catch(function (blad) { komunikat(kontener, blad.message, true); });
    },
  });
})();
