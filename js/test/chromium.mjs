// chromium.mjs - runs Debian's chromium headless on a page of the local
// server: its DOM after the scripts ran (--dump-dom), or a screenshot.

import {execFile} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

export const chromiumBinary = process.env.CHROMIUM ?? 'chromium';

export function chromium(args, url) {
  const profile = mkdtempSync(join(tmpdir(), 'polylineencoder-chromium-'));
  const flags = ['--headless', '--disable-gpu', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', '--no-first-run',
                 `--user-data-dir=${profile}`, ...args];
  if (process.getuid && process.getuid() === 0) {
    flags.push('--no-sandbox'); // chromium refuses to run as root with its sandbox
  }
  return new Promise((resolve, reject) => {
    execFile(chromiumBinary, [...flags, url], {timeout: 120000, maxBuffer: 1 << 24},
             (error, stdout, stderr) => {
               rmSync(profile, {recursive: true, force: true});
               if (error) {
                 reject(new Error(`${chromiumBinary}: ${error.message}\n${stderr}`));
               } else {
                 resolve(stdout);
               }
             });
  });
}
