// The approval queue: one card at a time (the message as it will be sent, the gateway results
// with their verdict, edit, AI rewrite, approve, reject, hold; the next card after each action)
// and the list of waiting items with batch approval. Every text from the server is set as text,
// never as markup.
(function () {
  'use strict';
  const V = window.Valmo;
  const el = V.el;
  const tekst = V.tekst;

  function prognoza(w) {
    const t = V.t;
    if (!w || typeof w !== 'object') return '';
    if (w.test) return t('Tryb testowy: mail zostanie zapisany do pliku, nie wysłany.');
    if (!w.kiedy) return t('W najbliższych dniach nie ma wolnego terminu wysyłki.');
    return t('Planowana wysyłka: {kiedy} (mail {nr} z {z} tego dnia)',
      { kiedy: tekst(w.kiedy).replace('T', ' '), nr: tekst(w.nr), z: tekst(w.z) });
  }

  function werdykt(wyniki) {
    const t = V.t;
    const lista = Array.isArray(wyniki) ? wyniki : [];
    if (lista.some(function (w) { return !w.ok; })) return t('Bramka zatrzymuje tę wiadomość.');
    if (lista.some(function (w) { return w.poziom === 'ostrzezenie'; })) {
      return t('Bramka przepuszcza tę wiadomość z ostrzeżeniami.');
    }
    return t('Bramka przepuszcza tę wiadomość.');
  }

  function bramka(wyniki) {
    const ul = el('ul', { class: 'karta-bramka' });
    (Array.isArray(wyniki) ? wyniki : []).forEach(function (w) {
      ul.appendChild(el('li', { 'data-regula': tekst(w.regula), 'data-ok': w.ok ? 'tak' : 'nie',
        'data-poziom': tekst(w.poziom) }, (w.ok ? '\u2713 ' : '\u2717 ') + tekst(w.opis)));
    });
    return ul;
  }

  async function pokaz_karte(kontener) {
    const t = V.t;
    const miejsce = el('div', { class: 'karta' });
    const komunikat = el('p', { class: 'karta-komunikat', role: 'status' });
    const pominiete = new Set();

    async function nastepna() {
      const lista = await V.api('GET', '/api/kolejka');
      const wolna = (Array.isArray(lista) ? lista : []).find(function (r) { return !pominiete.has(r.id); });
      if (!wolna) {
        miejsce.replaceChildren(el('p', { class: 'pusty' }, t('Nic nie czeka na zatwierdzenie.')));
        return;
      }
      rysuj(await V.api('GET', '/api/kolejka/' + encodeURIComponent(wolna.id)));
    }

    async function akcja(opis, dzialanie) {
      miejsce.querySelectorAll('button').forEach(function (b) { b.disabled = true; });
      try {
        const tekst_ = await dzialanie();
        komunikat.textContent = tekst_ || opis;
      } catch (e) {
        komunikat.textContent = e.message;
      } finally {
        miejsce.querySelectorAll('button').forEach(function (b) { b.disabled = false; });
      }
    }

    function rysuj(k) {
      if (!k || !k.draft) {
        miejsce.replaceChildren(el('p', { class: 'pusty' }, t('Nic nie czeka na zatwierdzenie.')));
        return;
      }
      const d = k.draft;
      const f = k.firma || {};
      const list = d.rodzaj === 'list';
      const temat = el('input', { id: 'karta-temat', type: 'text', size: 70 });
      temat.value = tekst(d.temat);
      const tresc = el('textarea', { id: 'karta-tresc', rows: 14, cols: 80 });
      tresc.value = tekst(d.tresc);
      const potwierdzam = el('input', { id: 'karta-potwierdzam', type: 'checkbox' });
      const uwaga = el('input', { id: 'karta-uwaga', type: 'text', size: 60 });
      const przycisk = function (id, napis) { return el('button', { id: id, type: 'button' }, napis); };
      const zapisz = przycisk('karta-zapisz', t('Zapisz zmiany'));
      const popraw = przycisk('karta-popraw', t('Popraw z AI'));
      const akceptuj = przycisk('karta-akceptuj', list ? t('Zatwierdź do druku') : t('Zatwierdź i wyślij'));
      const odrzuc = przycisk('karta-odrzuc', t('Odrzuć'));
      // A text the fallback template wrote can be written again by the AI.
      const z_szablonu = tekst(d.autor).indexOf('szablon') === 0;
      const ai = z_szablonu ? przycisk('karta-ai', t('Napisz z AI')) : null;
      const wstrzymaj = przycisk('karta-wstrzymaj', t('Wstrzymaj'));
      const wyniki_bramki = el('div', { class: 'karta-wyniki' },
        el('p', { class: 'karta-werdykt' }, werdykt(k.bramka)), bramka(k.bramka));

      function cialo() {
        const c = { temat: temat.value, tresc: tresc.value };
        if (list) c.do_adres = tekst(d.do_adres);
        else c.do_email = tekst(d.do_email);
        return c;
      }

      zapisz.addEventListener('click', function () {
        akcja(t('Zapisano zmiany.'), async function () {
          const o = await V.api('POST', '/api/draft/' + d.id, cialo());
          wyniki_bramki.replaceChildren(el('p', { class: 'karta-werdykt' }, werdykt(o.bramka)), bramka(o.bramka));
          return t('Zapisano zmiany.');
        });
      });
      popraw.addEventListener('click', function () {
        akcja('', async function () {
          rysuj(await V.api('POST', '/api/draft/' + d.id + '/popraw', { uwaga: uwaga.value }));
          return t('Tekst poprawiony.');
        });
      });
      if (ai) {
        ai.addEventListener('click', function () {
          akcja('', async function () {
            rysuj(await V.api('POST', '/api/draft/' + d.id + '/ai', {}));
            return t('Tekst poprawiony.');
          });
        });
      }
      akceptuj.addEventListener('click', function () {
        akcja('', async function () {
          await V.api('POST', '/api/draft/' + d.id, cialo());
          // The answer comes only once the server took the mail, which may take minutes.
          if (!list) komunikat.textContent = t('Wysyłanie maila… To może potrwać kilka minut.');
          const o = await V.api('POST', '/api/draft/' + d.id + '/akceptuj', { potwierdzam: potwierdzam.checked === true });
          if (o.do_potwierdzenia) return t('Potwierdź ostrzeżenia bramki, aby wysłać.');
          if (!o.wyslano && !o.do_druku) {
            rysuj(Object.assign({}, k, { bramka: o.bramka }));
            return t('Bramka zatrzymała tę wiadomość.');
          }
          await nastepna();
          return o.do_druku ? t('List czeka na druk.') : tekst(o.opis) || t('Wysłano.');
        });
      });
      odrzuc.addEventListener('click', function () {
        akcja('', async function () {
          await V.api('POST', '/api/draft/' + d.id + '/odrzuc', {});
          await nastepna();
          return t('Odrzucono.');
        });
      });
      wstrzymaj.addEventListener('click', function () {
        akcja('', async function () {
          await V.api('POST', '/api/draft/' + d.id + '/wstrzymaj', {});
          pominiete.add(d.id);
          await nastepna();
          return t('Wstrzymano. Pozycja czeka w kolejce.');
        });
      });

      miejsce.replaceChildren(
        el('p', { class: 'karta-pozostalo' }, t('Czeka na zatwierdzenie: {n}', { n: tekst(k.pozostalo) })),
        el('p', { class: 'karta-firma' }, tekst(f.nazwa)),
        el('p', { class: 'karta-adresat' }, list ? tekst(d.do_adres) : tekst(d.do_email)),
        el('p', {}, el('label', { for: 'karta-temat' }, t('Temat')), el('br', {}), temat),
        el('p', {}, el('label', { for: 'karta-tresc' }, t('Treść')), el('br', {}), tresc),
        wyniki_bramki,
        el('p', { class: 'karta-prognoza' }, prognoza(k.wysylka)),
        el('p', {}, potwierdzam, ' ', el('label', { for: 'karta-potwierdzam' }, t('Potwierdzam ostrzeżenia bramki'))),
        el('p', {}, el('label', { for: 'karta-uwaga' }, t('Polecenie dla AI')), ' ', uwaga, ' ', popraw, ai ? ' ' : null, ai),
        el('p', {}, zapisz, ' ', akceptuj, ' ', wstrzymaj, ' ', odrzuc));
    }

    kontener.append(el('h1', {}, t('Kolejka do zatwierdzenia')), komunikat, miejsce);
    await nastepna();
  }

  function wynik_zbiorczy(o) {
    const t = V.t;
    const p = el('div', { class: 'zbiorczo-wynik' },
      el('p', {}, t('Zaplanowano: {a}. Zapisano testowo: {b}. Do druku: {c}.',
        { a: tekst(o.zaplanowane), b: tekst(o.wyslane_test), c: tekst(o.do_druku) })));
    const lista = function (pozycje, pole) {
      const ul = el('ul', {});
      (Array.isArray(pozycje) ? pozycje : []).forEach(function (z) {
        ul.appendChild(el('li', { 'data-id': tekst(z.id) },
          tekst(z.firma) + ': ' + (Array.isArray(z[pole]) ? z[pole].map(tekst).join('; ') : '')));
      });
      return ul;
    };
    if (o.zatrzymane && o.zatrzymane.length) {
      p.append(el('p', {}, t('Zatrzymane przez bramkę:')), lista(o.zatrzymane, 'powody'));
    }
    if (o.do_potwierdzenia && o.do_potwierdzenia.length) {
      p.append(el('p', {}, t('Czekają na potwierdzenie ostrzeżeń:')), lista(o.do_potwierdzenia, 'ostrzezenia'));
    }
    return p;
  }

  async function pokaz_liste(kontener) {
    const t = V.t;
    const miejsce = el('div', { class: 'kolejka-lista' });
    const wynik = el('div', { class: 'zbiorczo', role: 'status' });
    const prognoza_ = el('p', { class: 'kolejka-prognoza' });
    const potwierdzam = el('input', { id: 'zbiorczo-potwierdzam', type: 'checkbox' });
    const zatwierdz = el('button', { id: 'zbiorczo-akceptuj', type: 'button' }, t('Zatwierdź zaznaczone'));

    async function odswiez() {
      const lista = await V.api('GET', '/api/kolejka/lista');
      const nast = await V.api('GET', '/api/kolejka/nastepny');
      prognoza_.textContent = nast && nast.draft ? prognoza(nast.wysylka) : '';
      if (!Array.isArray(lista) || !lista.length) {
        miejsce.replaceChildren(el('p', { class: 'pusty' }, t('Nic nie czeka na zatwierdzenie.')));
        return;
      }
      const cialo = el('tbody', {});
      lista.forEach(function (r) {
        const wybor = el('input', { type: 'checkbox', class: 'kolejka-wybor', value: tekst(r.id) });
        const stan = r.blokada ? t('zatrzymuje') : (r.ostrzezenie ? t('ostrzeżenie') : t('przepuszcza'));
        cialo.appendChild(el('tr', { 'data-id': tekst(r.id) },
          el('td', {}, wybor),
          el('td', { class: 'nazwa' }, tekst(r.nazwa)),
          el('td', { class: 'do' }, tekst(r.do)),
          el('td', { class: 'temat' }, tekst(r.temat)),
          el('td', { class: 'ocena' }, tekst(r.ocena)),
          el('td', { class: 'bramka' }, stan)));
      });
      miejsce.replaceChildren(el('table', { class: 'kolejka' },
        el('thead', {}, el('tr', {},
          el('th', { scope: 'col' }, ''),
          el('th', { scope: 'col' }, t('Firma')),
          el('th', { scope: 'col' }, t('Adresat')),
          el('th', { scope: 'col' }, t('Temat')),
          el('th', { scope: 'col' }, t('Ocena')),
          el('th', { scope: 'col' }, t('Bramka')))),
        cialo));
    }

    zatwierdz.addEventListener('click', async function () {
      const ids = Array.from(miejsce.querySelectorAll('.kolejka-wybor:checked')).map(function (c) { return Number(c.value); });
      zatwierdz.disabled = true;
      try {
        const o = await V.api('POST', '/api/drafty/akceptuj', { ids: ids, potwierdzam: potwierdzam.checked === true });
        wynik.replaceChildren(wynik_zbiorczy(o));
        await odswiez();
      } catch (e) {
        wynik.replaceChildren(el('p', { class: 'komunikat' }, e.message));
      } finally {
        zatwierdz.disabled = false;
      }
    });

    kontener.append(el('h1', {}, t('Wszystkie czekające')), prognoza_, miejsce,
      el('p', {}, potwierdzam, ' ', el('label', { for: 'zbiorczo-potwierdzam' }, t('Potwierdzam ostrzeżenia bramki')),
        ' ', zatwierdz),
      wynik);
    await odswiez();
  }

  V.zarejestruj_widok({ id: 'kolejka', tytul: 'Kolejka do zatwierdzenia', kolejnosc: 400, pokaz: pokaz_karte });
  V.zarejestruj_widok({ id: 'kolejka-lista', tytul: 'Wszystkie czekające', kolejnosc: 410, pokaz: pokaz_liste });
})();
