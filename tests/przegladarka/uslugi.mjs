// The panel tests that start background tasks: one local fake of every outside service (a map
// search waits until the test lets it go and then finds nothing; every other request gets an
// empty answer), the built program started against it with its own data folders, an account and
// a logged-in page in Polish, and a wait on a condition.
import http from 'node:http';

import { uslugi_pod, z_panelem } from './pomoc.mjs';

function fake_uslug() {
  let pusc;
  const zwolnienie = new Promise((ok) => { pusc = ok; });
  let zapytan = 0;
  const serwer = http.createServer(async (req, res) => {
    req.resume();
    if (!req.url.startsWith('/api/interpreter')) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('[]');
      return;
    }
    zapytan += 1;
    await zwolnienie;
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{"elements": []}');
  });
  return { serwer, pusc: () => pusc(), zapytan: () => zapytan };
}

// Runs test({adres, dane, baza, strona, bledy, uslugi}) against the program start, with uslugi.pusc() letting
// the held map searches answer and uslugi.zapytan() counting them; always cleans up. bledy
// collects script errors and dialogs.
export async function z_uslugami(start, email, test) {
  const uslugi = fake_uslug();
  await new Promise((ok) => uslugi.serwer.listen(0, '127.0.0.1', ok));
  const a = `http://127.0.0.1:${uslugi.serwer.address().port}`;
  try {
    await z_panelem(start, email, (pola) => test({ ...pola, uslugi }), uslugi_pod(a));
  } finally {
    uslugi.pusc();
    uslugi.serwer.close();
  }
}
