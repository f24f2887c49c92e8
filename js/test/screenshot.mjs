// screenshot.mjs - takes the README's picture of examples/web/index.html
// with headless Chromium: node test/screenshot.mjs [FILE]
// (default: examples/web/screenshot.png).

import {join} from 'node:path';

import {chromium} from './chromium.mjs';
import {repository, serve} from './server.mjs';

const file = process.argv[2] ?? join(repository, 'examples', 'web', 'screenshot.png');
const server = await serve();
try {
  await chromium(['--window-size=900,760', '--hide-scrollbars', '--virtual-time-budget=5000',
                  `--screenshot=${file}`], `${server.url}/examples/web/index.html`);
  console.log(file);
} finally {
  server.close();
}
