// The customer-named companies view: a pasted list of company names, one a line, the start
// button and the started task's id (or the server's refusal). Every text from the server is set
// as text, never as markup.
(function () {
  'use strict';
  const V = window.Valmo;

  async function pokaz(kontener) {
    const t = V.t;
    const el = V.el;
    kontener.appendChild(el('h2', {}, t('Firmy wskazane przez klienta')));
    kontener.appendChild(el('p', { class: 'opis-widoku' },
      t('Wklej nazwy firm, jedną w wierszu; Valmo odszuka każdą z nich.')));
    const tekst = el('textarea', { id: 'lista-tekst', rows: '12', cols: '80', spellcheck: 'false' });
    const start = el('button', { type: 'submit' }, t('Wczytaj'));
    const wynik = el('p', { class: 'komunikat', role: 'status', 'data-wynik': '' });
    const formularz = el('form', { class: 'lista' },
      V.pole('lista-tekst', t('Lista firm'), tekst),
      start, wynik);
    kontener.appendChild(formularz);

    V.formularz_zadania(formularz, start, wynik, '/api/lista', () => ({ tekst: tekst.value }), V.N_('Lista firm'));
  }

  V.zarejestruj_widok({ id: 'lista', grupa: 'znajdz', tytul: 'Firmy klienta', kolejnosc: 31, pokaz: pokaz });
})();
