// The real application for end-to-end tests: a copy of `velantor` in a fresh
// folder (its settings and logs live beside it), driven through
// WebKitWebDriver, and every process it took ended by PID when the test is
// done, whether it passed or not.
//
// What belongs to a copy: the driver, the application (also once restarted
// from an installed file), its web and network processes, its own D-Bus
// session bus and what that bus started. Everything started for it carries
// VELANTOR_E2E_DIR=<its folder> in its environment, which orphans keep:
// close() ends all of them and waits for them before it removes the folder.
//
//   import { App, withApp } from '../lib/app.mjs';
//   const skip = requires('app', 'webdriver', 'display');
//
// Starting the application costs seconds of CPU: an end-to-end file keeps one
// session for all its tests. A suite that needs another device plugs a
// simulated one in under the running session (list its --link path in
// VELANTOR_EXTRA_SERIAL_PORTS at the start, with allPortScan), and state one
// suite leaves is reset through the page as a user would (e.g. the title
// bar's mode switch and back, which forgets the device). A file starts a
// second copy only for what is read once at start (settings, log level).
//
//   // One session shared by the steps of a flow:
//   let app;
//   before(async () => { app = await App.start({ config: { locale: 'en' } }); await app.ready(); });
//   after(() => app?.close());
//
//   // Or one test:
//   await withApp({ devsim: ['--shake-f', '1', '--password', '654321'] }, async (app) => { ... });
//
// Options of App.start:
//   config   object written as config.json beside the executable
//   files    {relative path: content} written beside the executable
//   env      added to the environment (a value of undefined removes a variable)
//   args     extra command-line arguments of the application
//   devsim   a simulated device: its arguments (array), or {args, profile};
//            on a pseudo-terminal it is listed to the application through
//            VELANTOR_EXTRA_SERIAL_PORTS and config.allPortScan is set true,
//            so the port scan finds it (with '--tcp', '0' it listens on
//            127.0.0.1:app.devsim.port instead)
//   webdriver  true (default): start through WebKitWebDriver, `app.browser`
//            is the webdriverio session; false: start the program directly
//            (`app.process`), e.g. to test exit codes or a second copy
//   detached true, with webdriver false: the program leads a process group
//            of its own, so that a test can signal the whole group
//   launch   false: only prepare the folder (then `app.spawn()` copies)
//   binary   the executable to copy (default: the build's velantor)
//   keep     true: close() keeps the folder (for a look after a failure);
//            default: kept when VELANTOR_KEEP_TEST_DIRS is set
//
// What a test reads:
//   app.dir, app.exe, app.browser, app.devsim (see devsim.mjs)
//   app.log()            the application log (logs/velantor/Velantor.log), '' before it exists
//   app.logTail(n)       its last n lines (default 40), as one text
//   app.logLines()       its lines
//   app.config()         config.json as an object, or null
//   await app.ready()    waits until the current window's page is loaded
//   await app.call(cmd, args)  a command from the current window's page: {ok} or {err}
//   await app.windows(n) waits for n window handles and gives them
//   app.pids()           PIDs of running copies of this folder's executable
//   app.spawn(args, {env})  starts another copy directly (tracked, ended by close());
//                        `child.ended` gives its exit code
//
// Native file dialogs: under --automation only, with the environment variable
// VELANTOR_TEST_DIALOG_ANSWERS naming a file (pass it in `env`), every open or
// save dialog takes the first line of that file as its answer (a JSON path,
// list of paths, or null for a cancelled dialog) instead of showing itself;
// an empty file answers null. Each dialog's request is appended as a JSON line
// {kind, args} to the same name plus ".asked".
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import readline from 'node:readline';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { bins, childEnv, e2eDir, waitFor, withTimeout } from './env.mjs';
import { Devsim } from './devsim.mjs';
import { alive, belongingTo, endAll, listeningPorts, pidsRunning, track, untrack } from './processes.mjs';

const SESSION_LIMIT_MS = 30_000;

let webdriverio;
async function remote(options) {
  if (!webdriverio) {
    const require = createRequire(path.join(e2eDir, 'package.json'));
    webdriverio = await import(pathToFileURL(require.resolve('webdriverio')).href);
  }
  return webdriverio.remote(options);
}

/**
 * A private D-Bus session bus for one copy. Without one, the first copy on a
 * display launches a bus of its own that later copies on that display share:
 * ending it with the first copy would take it from the others.
 */
async function sessionBus(env) {
  const bus = track(spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'], env: childEnv(env) }));
  const address = await withTimeout(
    new Promise((resolve, reject) => {
      readline.createInterface({ input: bus.stdout }).once('line', (l) => resolve(l.trim()));
      bus.once('error', reject);
      bus.once('exit', (code) => reject(new Error(`dbus-daemon ended (${code})`)));
    }),
    10_000,
    'the session bus',
  );
  return { bus, address };
}


export class App {
  static async start(options = {}) {
    const app = new App(options);
    try {
      await app.#start();
    } catch (e) {
      await app.close();
      throw e;
    }
    return app;
  }

  constructor({ config, files = {}, env = {}, args = [], devsim, webdriver = true, detached = false, launch = true, binary, keep } = {}) {
    this.options = { config, files, env, args, devsim, webdriver, detached, launch, binary };
    this.keep = keep ?? !!process.env.VELANTOR_KEEP_TEST_DIRS;
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-e2e-'));
    this.marker = `VELANTOR_E2E_DIR=${this.dir}`;
    this.exe = path.join(this.dir, 'velantor');
    this.browser = null;
    this.devsim = null;
    this.process = null;
    this.children = [];
    this.driverErr = '';
    this.closed = false;
  }

  async #start() {
    const { config, files, env, args, devsim, webdriver, detached, launch, binary } = this.options;
    fs.copyFileSync(binary ?? bins.app, this.exe);
    fs.chmodSync(this.exe, 0o755);
    for (const [rel, content] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(this.dir, rel)), { recursive: true });
      fs.writeFileSync(path.join(this.dir, rel), content);
    }
    let settings = config;
    // Web storage of its own: WebKit keeps it under the user's data folder,
    // which every copy of the application on the machine would share.
    this.env = { XDG_DATA_HOME: path.join(this.dir, 'data'), ...env, VELANTOR_E2E_DIR: this.dir };
    if (launch && !('DBUS_SESSION_BUS_ADDRESS' in env)) {
      const { bus, address } = await sessionBus(this.env);
      this.bus = bus;
      this.env.DBUS_SESSION_BUS_ADDRESS = address;
    }
    if (devsim) {
      const spec = Array.isArray(devsim) ? { args: devsim } : devsim;
      this.devsim = await Devsim.start(spec.args ?? [], { profile: spec.profile });
      if (!this.devsim.endpoint.includes(':')) {
        const listed = [this.env.VELANTOR_EXTRA_SERIAL_PORTS, this.devsim.endpoint].filter(Boolean).join(':');
        this.env.VELANTOR_EXTRA_SERIAL_PORTS = listed;
        settings = { ...(config ?? {}), allPortScan: true };
      }
    }
    if (settings) fs.writeFileSync(path.join(this.dir, 'config.json'), JSON.stringify(settings, null, 2));
    if (!launch) return;
    if (webdriver) await this.#session(args);
    else this.process = this.spawn(args, { detached });
  }

  async #session(args) {
    // The driver takes a port the system gives it, and this learns which:
    // a port found free here could be taken by another test before the
    // driver binds it.
    this.driver = track(spawn('WebKitWebDriver', ['--port=0'], { stdio: ['ignore', 'ignore', 'pipe'], env: childEnv(this.env) }));
    this.driver.stderr.on('data', (d) => (this.driverErr += d));
    try {
      const port = await waitFor(
        () => {
          if (this.driver.exitCode !== null || this.driver.signalCode !== null) throw new Error(`WebKitWebDriver ended (${this.driver.exitCode ?? this.driver.signalCode})`);
          return listeningPorts(this.driver.pid)[0];
        },
        { timeout: 10_000, every: 25, what: 'WebKitWebDriver listening' },
      );
      this.browser = await withTimeout(
        remote({
          hostname: '127.0.0.1',
          port,
          logLevel: 'error',
          connectionRetryCount: 0,
          capabilities: { 'webkitgtk:browserOptions': { binary: this.exe, args: ['--automation', ...args] } },
        }),
        SESSION_LIMIT_MS,
        'WebDriver session creation',
      );
    } catch (e) {
      throw new Error(`${e.message}\nWebKitWebDriver: ${this.driverErr}\napplication log:\n${this.log()}`);
    }
    // The driver started the application: know it by its PID from now on.
    const pids = this.pids();
    if (pids.length === 0) throw new Error(`the session runs, but no process of ${this.exe} was found`);
    for (const pid of pids) track(pid);
  }

  /**
   * Starts a copy of the executable directly, in its folder; ended by
   * close(). `child.ended` resolves with its exit code (or signal name).
   */
  spawn(args = [], { env = {}, stdio = 'ignore', detached = false } = {}) {
    const child = track(spawn(this.exe, args, { cwd: this.dir, stdio, detached, env: childEnv({ ...this.env, ...env }) }));
    child.ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
    this.children.push(child);
    return child;
  }

  get logPath() {
    return path.join(this.dir, 'logs', 'velantor', 'Velantor.log');
  }

  log() {
    try {
      return fs.readFileSync(this.logPath, 'utf8');
    } catch {
      return '';
    }
  }

  logLines() {
    return this.log().split('\n').filter(Boolean);
  }

  /** The last `lines` lines of the application log, as one text. */
  logTail(lines = 40) {
    const all = this.logLines();
    return all.length ? all.slice(-lines).join('\n') : '(no application log)';
  }

  config() {
    try {
      return JSON.parse(fs.readFileSync(path.join(this.dir, 'config.json'), 'utf8'));
    } catch {
      return null;
    }
  }

  pids() {
    return pidsRunning(this.exe);
  }

  /** Waits until the current window's page is loaded and has its bridge. */
  async ready(timeout = 20_000) {
    await this.browser.waitUntil(
      () => this.browser.execute(() => !!window.__KORBI__ && document.readyState === 'complete'),
      { timeout, timeoutMsg: `page not ready in ${timeout} ms\napplication log:\n${this.log().slice(-4000)}` },
    );
  }

  /** Calls a command from the current window's page: {ok: value} or {err: error}. */
  call(cmd, args = {}) {
    return this.browser.executeAsync(
      (c, a, done) => {
        window.__KORBI__.invoke(c, a).then(
          (v) => done({ ok: v === undefined ? null : v }),
          (e) => done({ err: e instanceof Error ? String(e) : e }),
        );
      },
      cmd,
      args,
    );
  }

  /** Waits until there are `count` windows; gives their handles. */
  windows(count, timeout = 20_000) {
    return waitFor(
      async () => {
        const all = await this.browser.getWindowHandles();
        return all.length === count && all;
      },
      { timeout, every: 100, what: `${count} windows` },
    );
  }

  /** Every running process of this copy (see the top of this file). */
  processes() {
    const roots = [this.driver?.pid, this.bus?.pid, ...this.children.map((c) => c.pid)].filter(Boolean);
    return belongingTo({ dir: this.dir, marker: this.marker, roots });
  }

  /**
   * Ends every process of this copy, looking again until a look finds none
   * (one may start another while it ends); gives those that would not end.
   */
  async #endProcesses() {
    let left = [];
    for (let round = 0; round < 5; round++) {
      const pids = this.processes();
      if (pids.length === 0) return [];
      left = await endAll(pids);
      for (const pid of pids) untrack(pid);
    }
    return left.filter(alive);
  }

  /**
   * Ends the session and every process of this copy, waits for them, then
   * removes its folder (unless kept). A process that writes into the folder
   * while it is removed is looked for and ended again.
   */
  async close() {
    if (this.closed) return;
    this.closed = true;
    if (this.browser) {
      try {
        await withTimeout(this.browser.deleteSession(), 10_000, 'session end');
      } catch {
        /* the application may be gone already */
      }
    }
    let left = await this.#endProcesses();
    if (this.devsim) await this.devsim.stop();
    if (!this.keep) {
      for (let round = 0; ; round++) {
        try {
          fs.rmSync(this.dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 50 });
          break;
        } catch (e) {
          if (round >= 3) throw new Error(`${this.dir} could not be removed: ${e.message}; processes of it: ${this.processes().join(', ') || 'none'}`);
          left = await this.#endProcesses();
        }
      }
    }
    if (left.length) throw new Error(`processes of ${this.dir} would not end: ${left.join(', ')}`);
  }
}

/** Starts the application, runs `fn(app)`, and always closes it. */
export async function withApp(options, fn) {
  const app = await App.start(options);
  try {
    return await fn(app);
  } finally {
    await app.close();
  }
}
