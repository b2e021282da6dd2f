// The journal view: the newest lines of the active profile's journal, as the server gives them
// in the panel language. Every text from the server is set as text, never as markup.
(function () {
  'use strict';
  const V = window.Valmo;

  function czas(t) {
    return typeof t === 'string' ? t.replace('T', ' ') : '';
  }

  // A task's closing line that reports its failure reads as the dashboard reads the same task:
  // one sentence of its cause, the technical text beneath; any other line as it is stored.
  function opis(w) {
    const blad = V.t('błąd: {opis}', { opis: '' });
    const s = V.tekst(w.opis);
    if (s.indexOf(blad) !== 0) return V.el('td', { class: 'opis' }, V.z_regulami(s));
    const [zdanie, szczegol] = V.blad_zadania({ opis: s.slice(blad.length), typ: w.typ });
    return V.el('td', { class: 'opis', 'data-stan': 'błąd' }, blad + zdanie,
      szczegol ? V.el('span', { class: 'szczegol' }, szczegol) : null);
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
        opis(w)));
    });
    tabela.appendChild(cialo);
    kontener.appendChild(tabela);
  }

  // Last in the menu: the working views come first.
  V.zarejestruj_widok({ id: 'dziennik', grupa: 'ustawienia', tytul: 'Dziennik', kolejnosc: 900, pokaz: pokaz });
})();
