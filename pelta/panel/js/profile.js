// Profiles and settings: switching the active profile, creating a profile (name, template, mail
// language, example profile) and the settings forms of the active profile (js/ustawienia.js).
(function () {
  'use strict';
  const V = window.Valmo;
  const el = V.el;
  const N_ = V.N_;

  // Example profiles installed beside the program (profile/<name>.json).
  const PRZYKLADY = [
    ['biuro-rachunkowe', N_('Biuro rachunkowe')],
    ['agencja-stron-www', N_('Agencja stron internetowych')],
    ['hurtownia-budowlana', N_('Hurtownia budowlana')],
  ];
  function komunikat(kontener, tekst, blad) {
    const k = kontener.querySelector('.profil-komunikat');
    k.hidden = !tekst;
    if (blad) V.pokaz_blad(k, tekst);
    else V.komunikat(k, tekst ? 'sukces' : null, tekst);
  }

  // The shown names of the profiles: the name alone, and a number after names that two
  // profiles share (the id is the program's own).
  function nazwy_profili(lista) {
    const ile = {};
    lista.forEach(function (p) { ile[p.nazwa] = (ile[p.nazwa] || 0) + 1; });
    const ktory = {};
    return lista.map(function (p) {
      if (ile[p.nazwa] < 2) return [p.id, p.nazwa];
      ktory[p.nazwa] = (ktory[p.nazwa] || 0) + 1;
      return [p.id, p.nazwa + ' (' + ktory[p.nazwa] + ')'];
    });
  }

  // nazwy_szablonow: the shown names of the templates, for the read-only template field.
  async function pokaz_ustawienia(kontener, nazwy_szablonow) {
    const u = await V.api('GET', '/api/ustawienia');
    V.ustawienia.rysuj(kontener.querySelector('.ustawienia'), u, nazwy_szablonow);
  }

  function wybor(id, opcje, wartosc) {
    const s = el('select', { id: id });
    opcje.forEach(function (o) { s.appendChild(el('option', { value: o[0] }, o[1])); });
    if (wartosc !== undefined) s.value = wartosc;
    return s;
  }

  // Gives the shown names of the templates by id.
  async function pokaz_profile(kontener) {
    const miejsce = kontener.querySelector('.profile');
    const stan = await V.api('GET', '/api/profile');
    // The whole view (the profiles and the settings below) is drawn for the profile active now.
    V.ustaw_profil_widoku(stan.aktywny);
    const przelacz = wybor('profil-wybor', nazwy_profili(stan.lista), stan.aktywny);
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
    const nazwy_szablonow = {};
    stan.szablony.forEach(function (s) { nazwy_szablonow[s.id] = typeof s.nazwa === 'string' ? V.t(s.nazwa) : s.id; });
    const szablon = wybor('profil-szablon', stan.szablony.map(function (s) { return [s.id, nazwy_szablonow[s.id]]; }),
      'firma-b2b');
    const jezyk = wybor('profil-jezyk', [['', V.t('Język panelu')]].concat(V.ustawienia.jezyki_maili()), V.jezyk());
    const przyklad = wybor('profil-przyklad', [['', V.t('Bez przykładu')]].concat(PRZYKLADY.map(function (p) {
      return [p[0], V.t(p[1])];
    })), '');
    const utworz = el('button', { id: 'profil-utworz', type: 'submit' }, V.t('Utwórz profil'));
    const nowy = el('form', { class: 'nowy-profil' },
      el('fieldset', {}, el('legend', {}, V.t('Nowy profil')),
        V.pole('profil-nazwa', V.t('Nazwa profilu'), nazwa),
        V.pole('profil-szablon', V.t('Szablon'), szablon),
        V.pole('profil-jezyk', V.t('Język maili'), jezyk),
        V.pole('profil-przyklad', V.t('Przykładowy profil'), przyklad),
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
        // The name stands in quotes: one ending in a stop ("Sp. z o.o.") ends no sentence.
        komunikat(kontener, wynik.duplikat_nazwy
          ? V.t('Utworzono profil „{nazwa}”. Inny profil ma już taką nazwę.', { nazwa: wynik.nazwa })
          : V.t('Utworzono profil „{nazwa}”.', { nazwa: wynik.nazwa }), false);
      } catch (blad) {
        komunikat(kontener, blad.message, true);
      } finally {
        utworz.disabled = false;
      }
    });

    miejsce.replaceChildren(
      V.pole('profil-wybor', V.t('Aktywny profil'), przelacz),
      nowy);
    return nazwy_szablonow;
  }

  async function odswiez(kontener) {
    const nazwy_szablonow = await pokaz_profile(kontener);
    await pokaz_ustawienia(kontener, nazwy_szablonow);
  }

  V.zarejestruj_widok({
    id: 'profile',
    grupa: 'ustawienia',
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
