// The journal view: the newest lines of the active profile's journal, as the server gives them
// in the panel language. Every text from the server is set as text, never as markup.
(function () {
  'use strict';
  const V = window.Valmo;

  function czas(t) {
    return typeof t === 'string' ? t.replace('T', ' ') : '';
  }

  async function pokaz(kontener) {
    const t = V.t;
    const odswiez = V.el('button', { type: 'button', class: 'odswiez' }, t('Odśwież'));
    odswiez.addEventListener('click', function () {
      kontener.replaceChildren();
      pokaz(kontener).catch(function (e) {
        kontener.appendChild(V.el('p', { class: 'komunikat' }, e && e.message ? e.message : String(e)));
      });
    });
    kontener.appendChild(V.el('h2', {}, t('Dziennik')));
    kontener.appendChild(V.el('p', { class: 'opis-widoku' }, t('Najnowsze wpisy dziennika (do 200).'), ' ', odswiez));

    const wpisy = await V.api('GET', '/api/dziennik');
    if (!Array.isArray(wpisy) || wpisy.length === 0) {
      kontener.appendChild(V.el('p', { class: 'pusty' }, t('Dziennik jest pusty.')));
      return;
    }
    const tabela = V.el('table', { class: 'dziennik' },
      V.el('thead', {}, V.el('tr', {},
        V.el('th', { scope: 'col' }, t('Czas')),
        V.el('th', { scope: 'col' }, t('Rodzaj')),
        V.el('th', { scope: 'col' }, t('Opis')))));
    const cialo = V.el('tbody', {});
    wpisy.forEach(function (w) {
      cialo.appendChild(V.el('tr', { 'data-id': w.id },
        V.el('td', { class: 'czas' }, czas(w.czas)),
        V.el('td', { class: 'typ' }, V.kod('dziennik', w.typ)),
        V.el('td', { class: 'opis' }, V.z_regulami(w.opis))));
    });
    tabela.appendChild(cialo);
    kontener.appendChild(tabela);
  }

  // Last in the menu: the working views come first.
  V.zarejestruj_widok({ id: 'dziennik', grupa: 'ustawienia', tytul: 'Dziennik', kolejnosc: 900, pokaz: pokaz });
})();
