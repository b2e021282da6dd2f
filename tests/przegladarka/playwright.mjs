// playwright-core for the panel tests. When it is not installed (npm ci in this folder), the
// test exits with 77, which CTest reports as skipped, as the socket load test does without ab.
let modul;
try {
  modul = await import('playwright-core');
} catch (e) {
  if (e.code !== 'ERR_MODULE_NOT_FOUND' || !String(e.message).includes('playwright-core')) throw e;
  console.log('playwright-core is not installed (npm ci in tests/przegladarka): skipped');
  process.exit(77);
}

export const { chromium } = modul;
