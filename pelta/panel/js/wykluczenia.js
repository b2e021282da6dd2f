// The exclusion list view: paste a customer list or type one value with a reason, see how many
// entries were added and how many stored companies became excluded, and remove an entry by its
// value. Every text from the server is set as text, never as markup.
(function () {
  'use strict';
  const V = window.Valmo;
  const tekst = V.tekst;

  // Reason codes the server accepts, with their labels; an unknown code shows as itself.
  function powody() {
    const t = V.t;
    return [
      ['ręcznie', t('Dodane ręcznie')],
      ['klient', t('Twój klient')],
      ['klient_pisze', t('Twój klient (wolno pisać)')],
      ['pisalem', t('Już do nich pisano')],
      ['inne', t('Inne')],
    ];
  }

  function etykieta(kod) {
    const p = powody().find(function (x) { return x[0] === kod; });
    return p ? p[1] : tekst(kod);
  }

  // A company-name entry is stored under its matching key ("nazwa:" and the folded name); the
  // user sees the name as typed.
  function wartosc_(w) {
    const v = tekst(w.wartosc);
    if (v.indexOf('nazwa:') !== 0) return v;
    return V.t('nazwa firmy: {n}', { n: tekst(w.nazwa) || v.slice('nazwa:'.length) });
  }

  function tabela(wpisy, usun) {
    const t = V.t;
    const cialo = V.el('tbody', {});
    wpisy.forEach(function (w) {
      const przycisk = V.el('button', { type: 'button', class: 'wykl-usun' }, t('Usuń'));
      przycisk.addEventListener('click', function () { usun(tekst(w.wartosc), wartosc_(w)); });
      cialo.appendChild(V.el('tr', { 'data-wartosc': tekst(w.wartosc) },
        V.el('td', { class: 'wartosc' }, wartosc_(w)),
        V.el('td', { class: 'powod' }, etykieta(w.powod)),
        V.el('td', { class: 'nazwa' }, tekst(w.nazwa)),
        V.el('td', { class: 'czas' }, tekst(w.dodano).replace('T', ' ')),
        V.el('td', {}, przycisk)));
    });
    return V.el('table', { class: 'wykluczenia' },
      V.el('thead', {}, V.el('tr', {},
        V.el('th', { scope: 'col' }, t('Wartość')),
        V.el('th', { scope: 'col' }, t('Powód')),
        V.el('th', { scope: 'col' }, t('Nazwa')),
        V.el('th', { scope: 'col' }, t('Dodano')),
        V.el('th', { scope: 'col' }, ''))),
      cialo);
  }

  async function pokaz(kontener) {
    const t = V.t;
    const lista = V.el('textarea', { id: 'wykl-tekst', rows: 6, cols: 60 });
    const wartosc = V.el('input', { id: 'wykl-wartosc', type: 'text', size: 40 });
    const powod = V.el('select', { id: 'wykl-powod' });
    powody().forEach(function (p) { powod.appendChild(V.el('option', { value: p[0] }, p[1])); });
    const dodaj = V.el('button', { id: 'wykl-dodaj', type: 'button' }, t('Dodaj'));
    const komunikat = V.el('p', { class: 'wykl-komunikat', role: 'status' });
    const miejsce = V.el('div', { class: 'wykl-lista' });

    async function odswiez() {
      const wpisy = await V.api('GET', '/api/wykluczenia');
      miejsce.replaceChildren(Array.isArray(wpisy) && wpisy.length
        ? tabela(wpisy, usun)
        : V.el('p', { class: 'pusty' }, t('Lista wykluczeń jest pusta.')));
    }
    async function usun(w, napis) {
      try {
        await V.api('POST', '/api/wykluczenia/usun', { wartosc: w });
        V.komunikat(komunikat, 'sukces', t('Usunięto: {w}', { w: napis }));
        await odswiez();
      } catch (e) {
        V.pokaz_blad(komunikat, e.message);
      }
    }
    dodaj.addEventListener('click', async function () {
      if (!lista.value.trim() && !wartosc.value.trim()) {
        V.komunikat(komunikat, 'uwaga', t('Wklej listę albo wpisz jedną wartość (domenę albo adres e-mail).'));
        wartosc.focus();
        return;
      }
      const cialo = { powod: powod.value };
      if (lista.value.trim()) cialo.tekst = lista.value;
      else cialo.wartosc = wartosc.value;
      dodaj.disabled = true;
      try {
        const o = await V.api('POST', '/api/wykluczenia', cialo);
        V.komunikat(komunikat, 'sukces', 'dodano' in o
          ? t('Dodano wpisów: {n}. Nowo wykluczone firmy: {m}.', { n: o.dodano, m: o.w_bazie })
          : t('Nowo wykluczone firmy: {m}.', { m: o.w_bazie }));
        lista.value = '';
        wartosc.value = '';
        await odswiez();
      } catch (e) {
        V.pokaz_blad(komunikat, e.message);
      } finally {
        dodaj.disabled = false;
      }
    });

    kontener.appendChild(V.el('h2', {}, t('Lista wykluczeń')));
    kontener.appendChild(V.el('p', { class: 'opis-widoku' },
      t('Tych firm system nie dodaje i do nich nie pisze: domeny, adresy e-mail i nazwy firm.')));
    kontener.appendChild(V.el('p', {}, V.el('label', { for: 'wykl-tekst' },
      t('Wklej listę: jedna firma w wierszu (nazwa; strona; e-mail)')), V.el('br', {}), lista));
    kontener.appendChild(V.el('p', {}, V.el('label', { for: 'wykl-wartosc' },
      t('albo jedna wartość (domena albo adres e-mail)')), ' ', wartosc));
    kontener.appendChild(V.el('p', {}, V.el('label', { for: 'wykl-powod' }, t('Powód')), ' ', powod, ' ', dodaj));
    kontener.appendChild(komunikat);
    kontener.appendChild(miejsce);
    await odswiez();
  }

  V.zarejestruj_widok({ id: 'wykluczenia', grupa: 'firmy', tytul: 'Lista wykluczeń', kolejnosc: 700, pokaz: pokaz });
})();
