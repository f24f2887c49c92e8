// chromium.mjs - runs Debian's chromium headless on a page of the local
// server: until it exits (a screenshot), or until it is stopped (a page
// that reports to the server).

import {execFile, spawn} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

export const chromiumBinary = process.env.CHROMIUM ?? 'chromium';

function flagsWith(profile, args) {
  const flags = ['--headless', '--disable-gpu', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', '--no-first-run',
                 `--user-data-dir=${profile}`, ...args];
  if (process.getuid && process.getuid() === 0) {
    flags.push('--no-sandbox'); // chromium refuses to run as root with its sandbox
  }
  return flags;
}

// Runs chromium on `url` until it exits; resolves to its output.
export function chromium(args, url) {
  const profile = mkdtempSync(join(tmpdir(), 'polylineencoder-chromium-'));
  const flags = flagsWith(profile, args);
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

// Starts chromium on `url`, in a process group of its own; returns
// {exited, stop}. The caller learns from the page, not from chromium's exit.
// stop() ends every process of the group (the browser's own children, its
// network service among them, would write into the profile after the
// browser alone was killed, and its removal could fail), waits for the
// browser to exit, then removes the profile.
export function launchChromium(args, url) {
  const profile = mkdtempSync(join(tmpdir(), 'polylineencoder-chromium-'));
  const child = spawn(chromiumBinary, [...flagsWith(profile, args), url],
                      {stdio: 'ignore', detached: true});
  const exited = new Promise((resolve) => {
    child.on('exit', (code) => resolve(code));
    child.on('error', () => resolve(null));
  });
  return {
    exited,
    async stop() {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // the group is gone already
      }
      await exited;
      rmSync(profile, {recursive: true, force: true, maxRetries: 10, retryDelay: 50});
    },
  };
}
