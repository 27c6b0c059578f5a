// Starts the real application under WebKitWebDriver, the way a user would
// meet it: a fresh folder holding a copy of the executable.
import { spawn } from 'node:child_process';
import { mkdtempSync, copyFileSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { remote } from 'webdriverio';

const here = path.dirname(fileURLToPath(import.meta.url));
export const buildDir = process.env.VELANTOR_BUILD_DIR || path.resolve(here, '../../build');
export const appBinary = path.join(buildDir, 'velantor');

export function makeAppDir({ config } = {}) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'velantor-e2e-'));
  copyFileSync(appBinary, path.join(dir, 'velantor'));
  if (config) writeFileSync(path.join(dir, 'config.json'), JSON.stringify(config, null, 2));
  return dir;
}

export function readLog(dir) {
  const file = path.join(dir, 'logs', 'velantor', 'Velantor.log');
  return existsSync(file) ? readFileSync(file, 'utf8') : '';
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

async function waitForPort(port, limitMs) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.end(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what} timed out after ${ms} ms`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

// Waits until `fn` returns a truthy value (polling), or fails after `ms`.
export async function eventually(fn, ms = 15000, what = 'condition') {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what} not met in ${ms} ms (last: ${last})`);
}

// A session on the application in `dir`. Returns {browser, close}.
export async function startApp(dir) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'ignore', 'pipe'] });
  let driverErr = '';
  driver.stderr.on('data', (d) => { driverErr += d; });
  try {
    await waitForPort(port, 10000);
    const browser = await withTimeout(
      remote({
        hostname: '127.0.0.1',
        port,
        logLevel: 'error',
        connectionRetryCount: 0,
        capabilities: {
          'webkitgtk:browserOptions': { binary: path.join(dir, 'velantor'), args: ['--automation'] },
        },
      }),
      30000,
      'session creation',
    );
    const close = async () => {
      try { await withTimeout(browser.deleteSession(), 10000, 'session end'); } catch { /* the app may be gone */ }
      driver.kill('SIGTERM');
    };
    return { browser, close };
  } catch (e) {
    driver.kill('SIGKILL');
    throw new Error(`${e.message}\n${driverErr}`);
  }
}

export function cleanup(dir) {
  rmSync(dir, { recursive: true, force: true });
}
