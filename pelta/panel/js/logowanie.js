// The login page: account set-up while the installation has no account, login otherwise.
// Refusals are the server's own texts, shown as text.
(function () {
  'use strict';
  const V = window.Valmo;
  const $ = function (id) { return document.getElementById(id); };
  let tryb = null;  // 'zakladanie' or 'logowanie'
  let zajety = false;

  function pokaz_komunikat(tekst) {
    $('komunikat').textContent = tekst || '';
    $('komunikat').hidden = !tekst;
  }

  function opisz_tryb() {
    const zakladanie = tryb === 'zakladanie';
    $('tytul').textContent = V.t(zakladanie ? 'Załóż konto' : 'Zaloguj się');
    $('wyslij').textContent = zajety ? V.t('Proszę czekać…') : V.t(zakladanie ? 'Załóż konto' : 'Zaloguj się');
    $('tytul').hidden = false;
    $('wstep').hidden = !zakladanie;
    $('wskazowka').hidden = !zakladanie;
    $('pole-powtorz').hidden = !zakladanie;
    $('haslo').autocomplete = zakladanie ? 'new-password' : 'current-password';
    $('formularz').hidden = false;
    document.body.dataset.tryb = tryb;
  }

  async function odczytaj_stan() {
    try {
      const stan = await V.api('GET', '/api/konto');
      if (stan.zalogowany) { window.location.replace('/'); return; }
      tryb = stan.aktywowane ? 'logowanie' : 'zakladanie';
      opisz_tryb();
      $('email').focus();
    } catch (e) {
      pokaz_komunikat(e.message);
    }
  }

  async function wyslij(zdarzenie) {
    zdarzenie.preventDefault();
    if (zajety || !tryb) return;
    pokaz_komunikat('');
    const email = $('email').value;
    const haslo = $('haslo').value;
    if (tryb === 'zakladanie' && haslo !== $('powtorz').value) {
      pokaz_komunikat(V.t('Hasła nie są takie same.'));
      return;
    }
    zajety = true;
    $('wyslij').disabled = true;
    opisz_tryb();
    try {
      await V.api('POST', tryb === 'zakladanie' ? '/api/konto/aktywuj' : '/api/konto/zaloguj', { email: email, haslo: haslo });
      window.location.replace('/');
      return;
    } catch (e) {
      pokaz_komunikat(e.message);
      $('haslo').value = '';
      $('powtorz').value = '';
      $('haslo').focus();
    } finally {
      zajety = false;
      $('wyslij').disabled = false;
    }
    // A set-up refused because an account appeared meanwhile turns the form into the login.
    if (tryb === 'zakladanie') {
      try {
        const stan = await V.api('GET', '/api/konto');
        if (stan.aktywowane) tryb = 'logowanie';
      } catch (e) { /* the refusal text is already shown */ }
    }
    opisz_tryb();
  }

  document.addEventListener('DOMContentLoaded', function () {
    V.przelacznik($('jezyk'));
    V.przetlumacz(document);
    $('formularz').addEventListener('submit', wyslij);
    document.addEventListener('valmo:jezyk', function () {
      pokaz_komunikat('');  // it was in the previous language
      if (tryb) opisz_tryb();
    });
    odczytaj_stan();
  });
})();
