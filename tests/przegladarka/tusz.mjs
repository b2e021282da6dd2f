// What headless Chromium draws, judged by the ink of screenshots (the width of a character alone
// cannot tell a blank from a glyph). The JSON file named first holds one of the lists below;
// the answer goes to the file named second as a JSON list.
//   {"siatka": [code points]}: each code point alone in a cell of its own; the list of those
//     drawn with no ink at all;
//   {"wiersze": [{"x", "czysty", "spacja", "przed", "znak"}]}: the mail's HTML part of an item
//     with the code point `znak` after the text `przed` (x), of the plain item and of the item
//     with a space there, side by side in a row of their own; prints for each row "nic" when x
//     draws the plain item's ink, "odstep" when it draws the spaced item's ink with the gap as
//     wide as the code point, and "znak" otherwise.
// The screenshots are decoded in the page itself; nothing but the browser is needed.
import fs from 'node:fs';
import { uruchom_chromium } from './pomoc.mjs';

const wejscie = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const przegladarka = await uruchom_chromium({ gl: false });

const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// A page that decodes screenshots: window.ciemnosc(b64) gives the darkness of a pixel (255 less
// its green channel) through a function (x, y), and the width of the picture.
async function dekoder() {
  const strona = await przegladarka.newPage();
  await strona.evaluate(() => {
    window.ciemnosc = async (b64) => {
      const plik = await (await fetch('data:image/png;base64,' + b64)).blob();
      const obraz = await createImageBitmap(plik);
      const plotno = new OffscreenCanvas(obraz.width, obraz.height);
      const k = plotno.getContext('2d', { willReadFrequently: true });
      k.drawImage(obraz, 0, 0);
      const d = k.getImageData(0, 0, obraz.width, obraz.height).data;
      const w = obraz.width, c = new Uint8Array(w * obraz.height);
      for (let i = 0; i < c.length; i++) c[i] = 255 - d[i * 4 + 1];
      const piksel = (x, y) => (x < 0 || x >= w ? 0 : c[y * w + x]);
      return { piksel, szer: w };
    };
  });
  return strona;
}

async function siatka(punkty) {
  const KOM = 26, W = 80, H = 60, N = W * H;
  const strona = await przegladarka.newPage({ viewport: { width: KOM * W, height: KOM * H } });
  const dek = await dekoder();
  const bez = [];
  for (let od = 0; od < punkty.length; od += N) {
    const czesc = punkty.slice(od, od + N);
    await strona.setContent('<!doctype html><meta charset="utf-8"><style>body{margin:0}' +
      `.k{display:inline-block;width:${KOM}px;height:${KOM}px;overflow:hidden;vertical-align:top;` +
      'text-align:center;white-space:pre;font:18px/26px Arial,sans-serif;color:#000}' +
      `</style><div style="width:${KOM * W}px;font-size:0">` +
      czesc.map((p) => '<span class=k>' + esc(String.fromCodePoint(p)) + '</span>').join('') + '</div>');
    const png = await strona.screenshot({ clip: { x: 0, y: 0, width: KOM * W, height: KOM * Math.ceil(czesc.length / W) } });
    const puste = await dek.evaluate(async ({ b64, KOM, W, n }) => {
      const { piksel } = await window.ciemnosc(b64);
      const w = [];
      for (let i = 0; i < n; i++) {
        const x0 = (i % W) * KOM, y0 = Math.floor(i / W) * KOM;
        let tusz = false;
        for (let y = y0; y < y0 + KOM && !tusz; y++)
          for (let x = x0; x < x0 + KOM && !tusz; x++) tusz = piksel(x, y) >= 40;
        if (!tusz) w.push(i);
      }
      return w;
    }, { b64: png.toString('base64'), KOM, W, n: czesc.length });
    for (const i of puste) bez.push(czesc[i]);
  }
  return bez;
}

// Judges each row of a screenshot of three columns (the fragment with the code point, the plain
// one, the one with a space), inside the page that decodes it. "nic": the row draws the plain
// fragment's ink, each pixel within the shading a shift of part of a pixel gives. "odstep": the
// row draws the spaced fragment's ink before the code point, no ink where the code point stands
// and the spaced fragment's ink after the space from where the code point ends.
function ocen({ b64, szer, wys, skala, miejsca }) {
  return (async () => {
    const { piksel } = await window.ciemnosc(b64);
    // Columns [od, do) of column a of row i drawn as columns shifted by `o` of column b.
    const jak = (i, a, b, od, do_, o) => {
      for (let x = od; x < do_; x++)
        for (let y = i * wys; y < (i + 1) * wys; y++)
          if (Math.abs(piksel(a * szer + x, y) - piksel(b * szer + x + o, y)) > 150) return false;
      return true;
    };
    const pusto = (i, od, do_) => {
      for (let x = od; x < do_; x++)
        for (let y = i * wys; y < (i + 1) * wys; y++) if (piksel(x, y) >= 40) return false;
      return true;
    };
    return miejsca.map((m, i) => {
      if (jak(i, 0, 1, 0, szer, 0)) return 'nic';
      const [xa, xe, sa, se] = m.map((v) => v * skala);
      const przed = Math.floor(Math.min(xa, sa)), znak = [Math.ceil(xa), Math.floor(xe)];
      if (xe - xa < 0.5 || !jak(i, 0, 2, 0, przed, 0) || !pusto(i, znak[0], znak[1])) return 'znak';
      return jak(i, 0, 2, Math.ceil(xe), szer, Math.round(se - xe)) ? 'odstep' : 'znak';
    });
  })();
}

// Where the code point stands in the first column of each row and the space in the third, in
// CSS pixels from the cell's left: [start, end, space start, space end]. A code point the parser
// dropped stands nowhere (its start is its end).
function zmierz(wiersze) {
  return [...document.querySelectorAll('.w')].map((w, i) => {
    const [x, , spacja] = w.querySelectorAll('.k');
    const gdzie = (kom, przed, znak) => {
      const lewo = kom.getBoundingClientRect().left;
      const p = kom.querySelector('p');
      const t = document.createTreeWalker(p, NodeFilter.SHOW_TEXT).nextNode();
      const koniec = (n) => {
        if (n === 0 || !t) return 0;
        const r = document.createRange();
        r.setStart(t, 0);
        r.setEnd(t, Math.min(n, t.data.length));
        return r.getBoundingClientRect().right - lewo;
      };
      const a = koniec(przed.length);
      const jest = t && t.data.substr(przed.length, znak.length) === znak;
      return [a, jest ? koniec(przed.length + znak.length) : a];
    };
    return [...gdzie(x, wiersze[i].przed, wiersze[i].znak), ...gdzie(spacja, wiersze[i].przed, ' ')];
  });
}

async function wiersze(lista) {
  const SKALA = 2, WYS = 24, SZER = 150, N = 300;
  const strona = await przegladarka.newPage({ viewport: { width: 3 * SZER, height: WYS * N }, deviceScaleFactor: SKALA });
  const dek = await dekoder();
  const wynik = [];
  for (let od = 0; od < lista.length; od += N) {
    const czesc = lista.slice(od, od + N);
    await strona.setContent('<!doctype html><meta charset="utf-8"><style>body{margin:0}p{margin:0}' +
      `.w{display:flex;height:${WYS}px}.k{width:${SZER}px;height:${WYS}px;overflow:hidden;` +
      `white-space:nowrap;flex:none}</style>` +
      czesc.map((w) => '<div class=w>' + [w.x, w.czysty, w.spacja].map((f) => '<div class=k>' + f + '</div>').join('') + '</div>').join(''));
    const miejsca = await strona.evaluate(zmierz, czesc.map((w) => ({ przed: w.przed, znak: w.znak })));
    const png = await strona.screenshot({ clip: { x: 0, y: 0, width: 3 * SZER, height: WYS * czesc.length } });
    wynik.push(...await dek.evaluate(ocen, { b64: png.toString('base64'), szer: SZER * SKALA, wys: WYS * SKALA, skala: SKALA, miejsca }));
  }
  return wynik;
}

try {
  const wynik = wejscie.siatka ? await siatka(wejscie.siatka) : await wiersze(wejscie.wiersze);
  fs.writeFileSync(process.argv[3], JSON.stringify(wynik));
} finally {
  await przegladarka.close();
}
