// browser.mjs - the table of checks in headless Chromium: the ES module for
// browsers, loaded from a local server on 127.0.0.1. Prints the page's
// result, ending in "N passed, N failed"; exits 1 unless all passed.
//
// Usage: node test/browser.mjs   (npm run test:browser; needs chromium)

import {chromium} from './chromium.mjs';
import {serve} from './server.mjs';

export async function runInBrowser() {
  const server = await serve();
  try {
    // Time for the checks (a million points among them) before the DOM is taken.
    const dom = await chromium(['--virtual-time-budget=60000', '--dump-dom'],
                               `${server.url}/js/test/browser.html`);
    const text = /<pre id="result">([\s\S]*?)<\/pre>/.exec(dom);
    const result = text === null ? dom : text[1].replace(/&lt;/g, '<').replace(/&gt;/g, '>')
                                                 .replace(/&quot;/g, '"').replace(/&amp;/g, '&');
    const counts = /(\d+) passed, (\d+) failed\s*$/.exec(result);
    return {result, passed: counts ? Number(counts[1]) : 0, failed: counts ? Number(counts[2]) : 1};
  } finally {
    server.close();
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const {result, passed, failed} = await runInBrowser();
  console.log(result.trim());
  process.exit(failed === 0 && passed > 0 ? 0 : 1);
}
