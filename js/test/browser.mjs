// browser.mjs - the table of checks in headless Chromium: the ES module for
// browsers, loaded from a local server on 127.0.0.1. Prints the page's
// result, ending in "N passed, N failed"; exits 1 unless all passed.
//
// Usage: node test/browser.mjs   (npm run test:browser; needs chromium)

import {launchChromium} from './chromium.mjs';
import {serve} from './server.mjs';

// The page posts its result to the server when its checks are done (or
// cannot run): the DOM that --dump-dom takes after the load event could
// still say "running" on a busy machine, as the module's WebAssembly
// compiles off the page's thread.
const kTimeoutMs = 120000;

export async function runInBrowser() {
  let report;
  const reported = new Promise((resolve) => { report = resolve; });
  const server = await serve(report);
  const browser = launchChromium([], `${server.url}/js/test/browser.html`);
  let timer;
  try {
    const result = await Promise.race([
      reported,
      browser.exited.then((code) => `chromium exited (${code}) before the page reported\n0 passed, 1 failed`),
      new Promise((resolve) => {
        timer = setTimeout(() => resolve(`no result after ${kTimeoutMs / 1000} s\n0 passed, 1 failed`),
                           kTimeoutMs);
      }),
    ]);
    const counts = /(\d+) passed, (\d+) failed\s*$/.exec(result);
    return {result, passed: counts ? Number(counts[1]) : 0, failed: counts ? Number(counts[2]) : 1};
  } finally {
    clearTimeout(timer);
    server.close();
    await browser.stop();
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const {result, passed, failed} = await runInBrowser();
  console.log(result.trim());
  process.exit(failed === 0 && passed > 0 ? 0 : 1);
}
