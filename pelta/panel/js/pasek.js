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
    return [t('Wzbogacanie czeka na nowe firmy.'), null];
  }

  function liczniki(r) {
    const t = V.t;
    const dl = V.el('dl', { class: 'liczniki' });
    [
      ['razem', t('Firmy')],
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

  // The order of further messages: a number within the bounds, the server's answer or refusal.
  function zamowienie(r) {
    const t = V.t;
    const p = r.przygotowanie || {};
    const ile = Math.min(MAX, Math.max(MIN, Math.trunc(liczba(p.ile)) || 20));
    const pole = V.el('input', { id: 'pasek-ile', type: 'number', min: MIN, max: MAX, step: 1, value: ile });
    const przycisk = V.el('button', { type: 'submit' }, t('Przygotuj kolejne wiadomości'));
    const wynik = V.el('p', { class: 'komunikat', role: 'status', 'aria-live': 'polite' });
    const formularz = V.el('form', { class: 'pasek-zamowienie' },
      V.el('label', { for: 'pasek-ile' }, t('Liczba wiadomości')), pole, przycisk, wynik);
    formularz.addEventListener('submit', async function (ev) {
      ev.preventDefault();
      wynik.textContent = '';
      // The text as typed: the server keeps a number within the bounds and refuses anything else
      // with its own words.
      const n = pole.value.trim();
      przycisk.disabled = true;
      try {
        const odp = await V.api('POST', '/api/przygotuj-kolejne', { n: /^-?\d+$/.test(n) ? Number(n) : n });
        wynik.textContent = t('Zamówiono wiadomości: {n}. Przygotuję je w tle.', { n: liczba(odp && odp.n) });
      } catch (e) {
        wynik.textContent = e.message;
      } finally {
        przycisk.disabled = false;
      }
    });
    return formularz;
  }

  V.pasek_wzbogacania = function (kontener, rekord) {
    const r = rekord && typeof rekord === 'object' ? rekord : {};
    const [zdanie, rada] = stan(r);
    const dzieci = [V.el('p', { class: 'pasek-stan', 'data-klucz': 'stan' }, zdanie)];
    if (rada) dzieci.push(V.el('p', { class: 'wskazowka', 'data-klucz': 'rada' }, rada));
    dzieci.push(liczniki(r), ...porcja(r), zamowienie(r));
    kontener.replaceChildren(...dzieci);
    return kontener;
  };
})();
