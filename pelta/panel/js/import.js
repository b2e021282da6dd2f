// The customer-list import view: a pasted list or an uploaded CSV file, the start button and
// the started task's id (or the server's refusal). Every text from the server and from the
// file is set as text, never as markup.
(function () {
  'use strict';
  const V = window.Valmo;

  async function pokaz(kontener) {
    const t = V.t;
    const el = V.el;
    kontener.appendChild(el('h2', {}, t('Import listy klientów')));
    kontener.appendChild(el('p', { class: 'opis-widoku' },
      t('Wklej listę (jedna firma w wierszu: nazwa; miasto albo nazwa; www; e-mail) albo wybierz plik CSV.')));
    const tekst = el('textarea', { id: 'import-tekst', rows: '12', cols: '80', spellcheck: 'false' });
    const plik = el('input', { id: 'import-plik', type: 'file', accept: '.csv,.txt,text/csv,text/plain' });
    const start = el('button', { type: 'submit' }, t('Wczytaj'));
    const wynik = el('p', { class: 'komunikat', role: 'status', 'data-wynik': '' });
    const formularz = el('form', { class: 'import' },
      V.pole('import-tekst', t('Lista firm'), tekst),
      V.pole('import-plik', t('Plik CSV'), plik),
      start, wynik);
    kontener.appendChild(formularz);

    plik.addEventListener('change', async function () {
      const f = plik.files && plik.files[0];
      if (!f) return;
      try {
        tekst.value = await f.text();
      } catch (e) {
        V.pokaz_blad(wynik, e.message);
      }
    });
    V.formularz_zadania(formularz, start, wynik, '/api/import', () => ({ csv: tekst.value }), V.N_('Import listy'));
  }

  V.zarejestruj_widok({ id: 'import', grupa: 'znajdz', tytul: 'Import listy', kolejnosc: 30, pokaz: pokaz });
})();
