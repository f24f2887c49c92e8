// The browser test (browser.mjs) as a test of the suite; skipped where no
// chromium is installed.

import {execFileSync} from 'node:child_process';
import {strict as assert} from 'node:assert';
import {test} from 'node:test';

import {runInBrowser} from './browser.mjs';
import {chromiumBinary} from './chromium.mjs';

let found = true;
try {
  execFileSync(chromiumBinary, ['--version'], {stdio: 'ignore'});
} catch {
  found = false;
}

test('the checks in headless Chromium', {skip: found ? false : `no ${chromiumBinary}`}, async () => {
  const {result, passed, failed} = await runInBrowser();
  assert.ok(passed > 0 && failed === 0, result);
});
