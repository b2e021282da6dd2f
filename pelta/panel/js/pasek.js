// The enrichment status bar: how far the background worker has taken the profile's companies,
// whether it works or waits and why, the message allowance and the ordered batch, with the
// action that orders further messages. Any view that holds the state document's "wzbogacanie"
// record draws it with Valmo.pasek_wzbogacania(kontener, rekord).
(function () {
  'use strict';
  const V = window.Valmo;
  const liczba = V.liczba_lub_zero;
  const MIN = 1;
  const MAX = 500;

  // The worker's state in one sentence; the waiting text comes translated from the server.
  function stan(r) {
    const t = V.t;
    if (!r.wlaczone) return [t('Wzbogacanie w tle jest wyłączone.'), null];
    if (r.czeka) {
      const rada = r.czeka_kod === 'pakiet'
        ? t('Doładuj pakiet wiadomości, a kolejka ruszy dalej.')
        : t('Kolejka ruszy sama, gdy wyszukiwanie znów będzie możliwe.');
      return [String(r.czeka), rada];
    }
    if (r.pracuje) return [t('Wzbogacanie pracuje w tle.'), null];
    // An idle worker: why nothing is being prepared, as the server judged it.
    switch (r.bez_pracy) {
      case 'porcja':
        return [t('Zamówione wiadomości są przygotowane.'), t('Zamów kolejne, a program napisze następne.')];
      case 'kanal':
        return [t('Nic się nie przygotowuje: żadna firma bez wiadomości nie ma kontaktu, na który program może pisać.'),
          t('Dodaj na karcie firmy osobę z adresem e-mail przyciskiem „Dodaj kontakt” albo włącz listy papierowe w Ustawieniach (Odbiorcy).')];
      case 'prog':
        return [t('Nic się nie przygotowuje: firmy z kontaktem mają ocenę poniżej {prog}, najniższej oceny z Ustawień.',
          { prog: liczba(r.prog) }), t('Najniższą ocenę firmy zmienisz w Ustawieniach (Odbiorcy).')];
      default:
        return [t('Wzbogacanie czeka na nowe firmy.'), t('Nowe firmy przyniesie szukanie albo import listy.')];
    }
  }

  function liczniki(r) {
    const t = V.t;
    const dl = V.el('dl', { class: 'liczniki' });
    [
      // In scope only: rejected and excluded companies are no longer worked on.
      ['razem', t('Firmy w pracy (bez odrzuconych i wykluczonych)')],
      ['wzbogacono', t('Wzbogacone')],
      ['z_emailem', t('Z e-mailem')],
      ['z_adresem', t('Z adresem do listu')],
      ['z_trescia', t('Z gotową wiadomością')],
      ['z_kontaktem', t('Z kontaktem')],
    ].forEach(function ([klucz, etykieta]) {
      dl.appendChild(V.el('div', { 'data-klucz': klucz },
        V.el('dt', null, etykieta), V.el('dd', null, String(liczba(r[klucz])))));
    });
    return dl;
  }

  function porcja(r) {
    const t = V.t;
    const p = r.przygotowanie || {};
    const linie = [];
    if (r.budzet_firm !== null && r.budzet_firm !== undefined) {
      linie.push(V.el('p', { 'data-klucz': 'budzet_firm' },
        t('Wiadomości w pakiecie: {n}', { n: liczba(r.budzet_firm) })));
    }
    if (p.zlecono !== null && p.zlecono !== undefined) {
      linie.push(V.el('p', { 'data-klucz': 'przygotowanie' },
        t('Przygotowano {przygotowano} z {zlecono} zamówionych wiadomości, zostało {zostalo}.', {
          przygotowano: liczba(p.przygotowano), zlecono: liczba(p.zlecono), zostalo: liczba(p.zostalo),
        })));
    }
    if (liczba(p.czeka_firm) > 0) {
      linie.push(V.el('p', { 'data-klucz': 'czeka_firm' },
        t('Firm czekających na kolejne wiadomości: {n}', { n: liczba(p.czeka_firm) })));
    }
    return linie;
  }

  // The last order's outcome of each bar, kept when the bar is drawn again.
  const WYNIKI = new WeakMap();

  // The order of further messages: a number within the bounds, the server's answer (a success)
  // or refusal; po_zamowieniu is called after an accepted order.
  function zamowienie(r, kontener, po_zamowieniu) {
    const t = V.t;
    const p = r.przygotowanie || {};
    const ile = Math.min(MAX, Math.max(MIN, Math.trunc(liczba(p.ile)) || 20));
    const pole = V.el('input', { id: 'pasek-ile', type: 'number', min: MIN, max: MAX, step: 1, value: ile });
    const przycisk = V.el('button', { type: 'submit' }, t('Przygotuj kolejne wiadomości'));
    const wynik = V.el('p', { class: 'komunikat', role: 'status', 'aria-live': 'polite' });
    const poprzedni = WYNIKI.get(kontener);
    if (poprzedni) V.komunikat(wynik, poprzedni[0], poprzedni[1], poprzedni[2]);
    const formularz = V.el('form', { class: 'pasek-zamowienie' },
      V.el('label', { for: 'pasek-ile' }, t('Liczba wiadomości')), pole, przycisk, wynik);
    formularz.addEventListener('submit', async function (ev) {
      ev.preventDefault();
      WYNIKI.delete(kontener);
      V.komunikat(wynik, null, '');
      // The text as typed: the server keeps a number within the bounds and refuses anything else
      // with its own words.
      const n = pole.value.trim();
      przycisk.disabled = true;
      try {
        const odp = await V.api('POST', '/api/przygotuj-kolejne', { n: /^-?\d+$/.test(n) ? Number(n) : n });
        const tresc = t('Zamówiono wiadomości: {n}. Przygotuję je w tle.', { n: liczba(odp && odp.n) });
        WYNIKI.set(kontener, ['sukces', tresc, null]);
        V.komunikat(wynik, 'sukces', tresc);
        if (po_zamowieniu) po_zamowieniu();
      } catch (e) {
        const zdanie = V.rodzaj_bledu(e.message);
        WYNIKI.set(kontener, ['blad', zdanie || e.message, zdanie ? e.message : null]);
        V.pokaz_blad(wynik, e.message);
      } finally {
        przycisk.disabled = false;
      }
    });
    return formularz;
  }

  // Draws the bar of record rekord into kontener; po_zamowieniu (optional) runs after an accepted
  // order. A focused order button keeps the focus, and the last order's outcome stays shown.
  V.pasek_wzbogacania = function (kontener, rekord, po_zamowieniu) {
    const r = rekord && typeof rekord === 'object' ? rekord : {};
    const [zdanie, rada] = stan(r);
    const dzieci = [V.el('p', { class: 'pasek-stan', 'data-klucz': 'stan' }, zdanie)];
    if (rada) dzieci.push(V.el('p', { class: 'wskazowka', 'data-klucz': 'rada' }, rada));
    const fokus = kontener.contains(document.activeElement) && document.activeElement.matches('button');
    dzieci.push(liczniki(r), ...porcja(r), zamowienie(r, kontener, po_zamowieniu));
    kontener.replaceChildren(...dzieci);
    if (fokus) kontener.querySelector('.pasek-zamowienie button').focus();
    return kontener;
  };
})();
