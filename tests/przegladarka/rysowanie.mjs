// The text that headless Chromium draws for each HTML fragment of a JSON list (the file named
// first): the drawn characters of the fragment's one line from left to right, those drawn as
// nothing left out. Prints the texts as a JSON list.
import fs from 'node:fs';
import { uruchom_chromium } from './pomoc.mjs';

const fragmenty = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const przegladarka = await uruchom_chromium({ gl: false });
try {
  const strona = await przegladarka.newPage({ viewport: { width: 3000, height: 400 } });
  await strona.setContent('<!doctype html><meta charset="utf-8"><body></body>');
  const teksty = await strona.evaluate((lista) => lista.map((html) => {
    const d = document.createElement('div');
    d.innerHTML = html;
    document.body.appendChild(d);
    const znaki = [];
    const w = document.createTreeWalker(d, NodeFilter.SHOW_TEXT);
    for (let n = w.nextNode(); n; n = w.nextNode()) {
      let i = 0;
      for (const z of n.data) {
        const r = document.createRange();
        r.setStart(n, i);
        r.setEnd(n, i + z.length);
        const k = r.getBoundingClientRect();
        if (k.width > 0) znaki.push({ z, x: k.left });
        i += z.length;
      }
    }
    d.remove();
    znaki.sort((a, b) => a.x - b.x);
    return znaki.map((k) => k.z).join('');
  }), fragmenty);
  console.log(JSON.stringify(teksty));
} finally {
  await przegladarka.close();
}
