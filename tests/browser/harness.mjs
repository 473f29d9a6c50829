// What the browser tests share: a kiv server on a free port with its own TMPDIR, Debian's
// chromium driven headless with a fresh profile, and a tally printed as "N passed, N failed".
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const chromiumPath = process.env.KIV_CHROMIUM || '/usr/bin/chromium';

// Starts `kiv <sub> 127.0.0.1:0` and resolves once it prints its address.
export function startServer(kiv, sub, env = {}) {
  const tmp = mkdtempSync(join(tmpdir(), 'kiv-browser-'));
  const proc = spawn(kiv, [sub, '127.0.0.1:0'], {
    env: { ...process.env, TMPDIR: tmp, LANG: 'fr_FR.UTF-8', LC_ALL: '', LC_MESSAGES: '', ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`kiv ${sub} printed no address`)), 15000);
    proc.on('exit', (code) => reject(new Error(`kiv ${sub} exited with ${code}`)));
    proc.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^(http:\/\/127\.0\.0\.1:\d+)\n/);
      if (!m) return;
      clearTimeout(timer);
      resolve({
        url: m[1] + '/',
        proc,
        tmp,
        // The kiv-* entries left in its TMPDIR: each is the fault of some request.
        leftovers: () => readdirSync(tmp).filter((n) => n.startsWith('kiv-')),
        stop: () =>
          new Promise((done) => {
            proc.removeAllListeners('exit');
            proc.on('exit', () => {
              rmSync(tmp, { recursive: true, force: true });
              done();
            });
            proc.kill('SIGTERM');
          }),
      });
    });
  });
}

// A headless chromium with an empty profile; every console error and failed page is recorded.
export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), 'kiv-browser-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-quic',
      '--no-first-run',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const page = context.pages()[0] || (await context.newPage());
  const consoleErrors = [];
  page.on('console', (m) => {
    if (m.type() === 'error') consoleErrors.push(m.text());
  });
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  const requests = [];
  page.on('request', (r) => requests.push(`${r.method()} ${new URL(r.url()).pathname}`));
  return {
    context,
    page,
    consoleErrors,
    requests,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Checks that go on after a failure, printed one line each and summed at the end.
export class Checks {
  constructor(name) {
    this.name = name;
    this.passed = 0;
    this.failed = 0;
  }
  ok(cond, what) {
    if (cond) {
      this.passed++;
    } else {
      this.failed++;
      console.log(`FAIL ${this.name}: ${what}`);
    }
    return !!cond;
  }
  eq(got, want, what) {
    const same = JSON.stringify(got) === JSON.stringify(want);
    return this.ok(same, `${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
  }
  // Runs one step; a throw counts as one failure and the next step still runs.
  async step(what, fn) {
    try {
      await fn();
    } catch (e) {
      this.failed++;
      console.log(`FAIL ${this.name}: ${what}: ${e && e.stack ? e.stack : e}`);
    }
  }
  // Prints the closing line and gives the exit status.
  done() {
    console.log(`${this.passed} passed, ${this.failed} failed`);
    return this.failed === 0 ? 0 : 1;
  }
}

// Runs main(checks, kiv) with the kiv binary from argv, then exits with the tally.
export async function run(name, main) {
  const kiv = process.argv[2];
  const checks = new Checks(name);
  if (!kiv) {
    console.log('usage: node <test>.mjs <path to kiv>');
    process.exit(2);
  }
  await checks.step('test', () => main(checks, kiv));
  process.exit(checks.done());
}
