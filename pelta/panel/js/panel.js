// The panel shell: the logged-in address, logout, the language switcher and the registry of
// views. Views register themselves from their own scripts (see index.html); the shell builds
// the menu from them once every script has run and shows the view named in the address.
(function () {
  'use strict';
  const V = window.Valmo;
  const $ = function (id) { return document.getElementById(id); };
  const widoki = [];
  // The menu's groups, by the user's work, in their order; a view names its group in grupa.
  const GRUPY = [['znajdz', V.N_('Znajdź firmy')], ['firmy', V.N_('Firmy')], ['wiadomosci', V.N_('Wiadomości')],
    ['ustawienia', V.N_('Ustawienia')]];
  let biezacy = null;
  let email = '';

  // Whether a view of that id is registered: links to views this panel lacks stay plain text.
  V.ma_widok = function (id) { return widoki.some(function (x) { return x.id === id; }); };
  // The ids of every registered view, those kept out of the menu included.
  V.widoki = function () { return widoki.map(function (x) { return x.id; }); };

  V.zarejestruj_widok = function (w) {
    if (!w || typeof w.id !== 'string' || typeof w.pokaz !== 'function') {
      throw new Error('zarejestruj_widok: id and pokaz are required');
    }
    if (V.ma_widok(w.id)) throw new Error('view registered twice: ' + w.id);
    widoki.push(Object.assign({ kolejnosc: 100, tytul: w.id, grupa: null, w_menu: true }, w));
  };

  // A 401 from any view's call means the session ended: back to the login page.
  const api = V.api;
  V.api = async function (metoda, sciezka, cialo) {
    try {
      return await api(metoda, sciezka, cialo);
    } catch (e) {
      if (e instanceof V.BladApi && e.status === 401) window.location.replace('/');
      throw e;
    }
  };

  function pokaz_email() {
    $('zalogowany').textContent = email ? V.t('Zalogowano jako {email}', { email: email }) : '';
    $('zalogowany').title = $('zalogowany').textContent;  // the whole address when the row cuts it
  }

  function link(w) {
    const a = V.el('a', { href: '#' + w.id, 'data-widok': w.id }, V.t(w.tytul));
    if (biezacy === w) a.setAttribute('aria-current', 'page');
    return a;
  }

  // Views without a group stand first; each group opens as a list of its views. A view kept out
  // of the menu (a detail opened from a list) marks its group as current all the same.
  function zbuduj_menu() {
    const menu = $('menu');
    menu.replaceChildren();
    const w_menu = widoki.filter(function (w) { return w.w_menu !== false; });
    w_menu.filter(function (w) { return !GRUPY.some(function (g) { return g[0] === w.grupa; }); })
      .forEach(function (w) { menu.appendChild(link(w)); });
    GRUPY.forEach(function ([id, nazwa]) {
      const swoje = w_menu.filter(function (w) { return w.grupa === id; });
      if (!swoje.length) return;
      const lista = V.el('div', { class: 'menu-lista' });
      swoje.forEach(function (w) { lista.appendChild(link(w)); });
      const grupa = V.el('details', { class: 'menu-grupa', 'data-grupa': id },
        V.el('summary', {}, V.t(nazwa)), lista);
      if (biezacy && biezacy.grupa === id) grupa.classList.add('biezaca');
      grupa.addEventListener('toggle', function () {
        if (!grupa.open) return;
        menu.querySelectorAll('details[open]').forEach(function (d) { if (d !== grupa) d.open = false; });
      });
      menu.appendChild(grupa);
    });
  }

  // A write refused because another window switched the profile: the view offers to be drawn
  // again, for the profile active now.
  function pokaz_inny_profil(tresc) {
    let pasek = $('inny-profil');
    if (!pasek) {
      pasek = V.el('div', { id: 'inny-profil', class: 'komunikat uwaga', role: 'alert' });
      $('widok').prepend(pasek);
    }
    const odswiez = V.el('button', { id: 'inny-profil-odswiez', type: 'button' }, V.t('Odśwież'));
    odswiez.addEventListener('click', function () { wybierz(); });
    pasek.replaceChildren(String(tresc || ''), ' ', odswiez);
  }
  function schowaj_inny_profil() {
    const pasek = $('inny-profil');
    if (pasek) pasek.remove();
  }

  // The whole view is drawn for the profile active when it starts; its writes name that profile.
  // The old view goes and the menu is built at once; the new view is drawn once the profile is
  // known, unless a later call has replaced it meanwhile.
  let rysowanie = 0;
  async function wybierz() {
    const nr = ++rysowanie;
    const id = decodeURIComponent(window.location.hash.slice(1));
    const w = widoki.find(function (x) { return x.id === id; }) || widoki[0] || null;
    if (biezacy && typeof biezacy.ukryj === 'function') biezacy.ukryj();  // its section goes
    document.dispatchEvent(new CustomEvent('valmo:widok-ukryty'));
    biezacy = w;
    const widok = $('widok');
    widok.querySelectorAll('section.widok-tresc').forEach(function (s) { s.remove(); });
    $('pusty').hidden = !!w;
    zbuduj_menu();
    if (!w) return;
    const kontener = V.el('section', { class: 'widok-tresc', 'data-widok': w.id });
    widok.appendChild(kontener);
    let profil = null;
    try {
      profil = (await V.api('GET', '/api/profile')).aktywny;
    } catch (e) { /* unnamed: the server's own rule */ }
    if (nr !== rysowanie) return;
    V.ustaw_profil_widoku(profil);
    // A view's failure (thrown or a rejected promise) is shown in its place, as text.
    new Promise(function (ok) { ok(w.pokaz(kontener)); }).catch(function (e) {
      kontener.appendChild(V.el('p', { class: 'komunikat' }, e && e.message ? e.message : String(e)));
    });
  }

  async function wyloguj() {
    try { await V.api('POST', '/api/konto/wyloguj', {}); } catch (e) { /* leave anyway */ }
    window.location.replace('/');
  }

  document.addEventListener('DOMContentLoaded', async function () {
    widoki.sort(function (a, b) { return a.kolejnosc - b.kolejnosc; });
    V.przelacznik($('jezyk'));
    V.przetlumacz(document);
    $('wyloguj').addEventListener('click', wyloguj);
    window.addEventListener('hashchange', wybierz);
    // A click elsewhere, or Escape, closes an open menu group.
    document.addEventListener('click', function (ev) {
      document.querySelectorAll('#menu details[open]').forEach(function (d) { if (!d.contains(ev.target)) d.open = false; });
    });
    document.addEventListener('keydown', function (ev) {
      if (ev.key !== 'Escape') return;
      document.querySelectorAll('#menu details[open]').forEach(function (d) { d.open = false; d.querySelector('summary').focus(); });
    });
    document.addEventListener('valmo:jezyk', function () { pokaz_email(); wybierz(); });
    document.addEventListener('valmo:inny-profil', function (ev) { pokaz_inny_profil(ev.detail); });
    document.addEventListener('valmo:profil-widoku', schowaj_inny_profil);
    try {
      const stan = await V.api('GET', '/api/konto');
      if (!stan.zalogowany) { window.location.replace('/'); return; }
      email = stan.email || '';
      pokaz_email();
    } catch (e) {
      $('zalogowany').textContent = e.message;
    }
    wybierz();
  });
})();
