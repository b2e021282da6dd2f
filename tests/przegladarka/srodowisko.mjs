// The built program started on a free loopback port with its own data folders, an account set
// up through the API, and headless Chromium holding that account's session, for the browser
// tests of the panel views.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { chromium } from 'playwright-core';

const port_wolny = () => new Promise((ok, zle) => {
  const s = net.createServer().once('error', zle);
  s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => ok(p)); });
});

async function gotowy(adres, proces) {
  for (const koniec = Date.now() + 60000; Date.now() < koniec;) {
    if (proces.exitCode !== null) throw new Error(`start ended with ${proces.exitCode}`);
    const odp = await fetch(adres + 'api/konto').catch(() => null);
    if (odp && odp.ok) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the panel did not answer within 60 s');
}

// Sets the account up through the API and returns the session token from its cookie.
async function konto(adres, email) {
  const odp = await fetch(adres + 'api/konto/aktywuj', {
    method: 'POST',
    body: JSON.stringify({ email: email, haslo: 'Haslo-panelu-123' }),
  });
  assert.equal(odp.status, 200, await odp.text());
  const m = /vm_sesja=([^;]+)/.exec(odp.headers.get('set-cookie') || '');
  assert.ok(m, 'set-up answers with the session cookie');
  return m[1];
}

// Runs test(srodowisko) with {adres, dane, strona, bledy} and always cleans up: the browser
// closed, the program stopped, its folders removed. bledy collects script errors of the page.
export async function z_panelem(start, email, test) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'valmo-panel-'));
  const dane = path.join(tmp, 'lad', 'Valmo', 'dane');
  const port = await port_wolny();
  const adres = `http://127.0.0.1:${port}/`;
  const proces = spawn(start, [String(port), '--bez-przegladarki'], {
    env: { ...process.env, LOCALAPPDATA: path.join(tmp, 'lad'), XDG_CONFIG_HOME: path.join(tmp, 'konfiguracja') },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  let przegladarka = null;
  try {
    await gotowy(adres, proces);
    const token = await konto(adres, email);
    const chromium_exe = execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser']).toString().trim();
    przegladarka = await chromium.launch({
      executablePath: chromium_exe,
      headless: true,
      chromiumSandbox: !(process.getuid && process.getuid() === 0),
      args: ['--disable-background-networking', '--disable-component-update', '--no-first-run'],
    });
    const kontekst = await przegladarka.newContext();
    await kontekst.addCookies([{ name: 'vm_sesja', value: token, url: adres }]);
    const strona = await kontekst.newPage();
    const bledy = [];
    strona.on('console', (m) => {
      if (m.type() === 'error' && !/status of 4\d\d/.test(m.text())) bledy.push(m.text());
    });
    strona.on('pageerror', (e) => bledy.push(String(e)));
    await strona.addInitScript(() => window.localStorage.setItem('vm_jezyk', 'pl'));
    await test({ adres, dane, strona, bledy });
  } finally {
    if (przegladarka) await przegladarka.close();
    proces.kill('SIGTERM');
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}
