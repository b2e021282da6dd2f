// What the panel tests share: a free loopback port, waiting for the started program, the
// account set-up with its session token, and headless Chromium.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import net from 'node:net';

import { chromium } from 'playwright-core';

export const port_wolny = () => new Promise((ok, zle) => {
  const s = net.createServer().once('error', zle);
  s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => ok(p)); });
});

export async function gotowy(adres, proces) {
  for (const koniec = Date.now() + 60000; Date.now() < koniec;) {
    if (proces.exitCode !== null) throw new Error(`start ended with ${proces.exitCode}`);
    const odp = await fetch(adres + 'api/konto').catch(() => null);
    if (odp && odp.ok) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the panel did not answer within 60 s');
}

// Sets the account up through the API and returns the session token from its cookie.
export async function konto(adres, email) {
  const odp = await fetch(adres + 'api/konto/aktywuj', {
    method: 'POST',
    body: JSON.stringify({ email: email, haslo: 'Haslo-panelu-123' }),
  });
  assert.equal(odp.status, 200, await odp.text());
  const m = /vm_sesja=([^;]+)/.exec(odp.headers.get('set-cookie') || '');
  assert.ok(m, 'set-up answers with the session cookie');
  return m[1];
}

export async function przegladarka() {
  const exe = execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser']).toString().trim();
  return chromium.launch({
    executablePath: exe,
    headless: true,
    chromiumSandbox: !(process.getuid && process.getuid() === 0),
    args: ['--disable-background-networking', '--disable-component-update', '--no-first-run'],
  });
}

// A page with the session cookie set; bledy collects script errors and policy violations
// (4xx answers the views handle are not errors).
export async function strona_z_sesja(przegladarka, adres, token) {
  const kontekst = await przegladarka.newContext();
  await kontekst.addCookies([{ name: 'vm_sesja', value: token, url: adres }]);
  const strona = await kontekst.newPage();
  const bledy = [];
  strona.on('console', (m) => {
    if (m.type() === 'error' && !/status of 4\d\d/.test(m.text())) bledy.push(m.text());
  });
  strona.on('pageerror', (e) => bledy.push(String(e)));
  return { strona, bledy };
}
