// velantor-harness driven over its JSON lines: one request per line on stdin,
// one answer or event per line on stdout, log lines on stderr.
//
//   const h = await Harness.start({ env: { VELANTOR_EXTRA_SERIAL_PORTS: side.path } });
//   const answer = await h.call('plugin:serialport|open', { path, baudRate: 9600 }); // {ok} or {err}
//   await h.ok('get_exe_path');            // the value; fails the test on an error answer
//   await h.err('get_log_path', { dirname: '..' });  // the error; fails on success
//   await h.until(() => h.named('socket://connect').length > 0, 'the connect event');
//   await h.line('Close all serial ports');  // a line the harness wrote to stderr
//   page.setShell(h.shell());              // the page's code over the harness
//   assert.deepEqual(await h.stop(), { code: 0, signal: null });
//
// Each harness runs a copy of the binary in a fresh folder of its own (`dir`,
// the base folder for everything resolved beside the executable; `p(...)`
// joins inside it) with its working folder elsewhere (`cwd`), so a test sees
// what is resolved where. `files` are written into `dir` before the start.
// stop() ends stdin and waits for the harness to end by itself (killing it
// after the time limit), then removes its folders.
import { spawn } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { bins, childEnv } from './env.mjs';
import { track } from './processes.mjs';

export const ANSWER_LIMIT_MS = 30_000;
const STDERR_KEEP = 4 << 20;

/** Promises that settle when a check holds, re-checked whenever `signal()` is called. */
export class Waiters {
  constructor(limitMs = ANSWER_LIMIT_MS) {
    this.limitMs = limitMs;
    this.list = new Set();
  }

  signal() {
    for (const w of [...this.list]) w();
  }

  /** Resolves with the check's value once it is truthy; `what` (text or function) names it in the failure. */
  until(check, what = 'condition', limitMs = this.limitMs) {
    const first = check();
    if (first) return Promise.resolve(first);
    return new Promise((resolve, reject) => {
      const w = () => {
        const v = check();
        if (!v) return;
        clearTimeout(timer);
        this.list.delete(w);
        resolve(v);
      };
      const timer = setTimeout(() => {
        this.list.delete(w);
        reject(new Error(`timed out after ${limitMs} ms waiting for ${typeof what === 'function' ? what() : what}`));
      }, limitMs);
      this.list.add(w);
    });
  }
}

export class Harness {
  /**
   * Options: env (added to this process's environment), files ({relative
   * path: content} written beside the executable), cwd (default: a fresh empty
   * folder), keepEvents (default true: keep every event in `events`; turn it
   * off for long runs that only listen), binary (the harness to copy; default:
   * the build's).
   */
  static async start({ env = {}, files = {}, cwd, keepEvents = true, binary } = {}) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-h-'));
    for (const [rel, content] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
      fs.writeFileSync(path.join(dir, rel), content);
    }
    const bin = path.join(dir, 'velantor-harness');
    fs.copyFileSync(binary ?? bins.harness, bin);
    fs.chmodSync(bin, 0o755);
    const ownCwd = cwd ? null : fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-cwd-'));
    const child = spawn(bin, [], { cwd: cwd ?? ownCwd, stdio: ['pipe', 'pipe', 'pipe'], env: childEnv(env) });
    track(child);
    const h = new Harness(dir, cwd ?? ownCwd, ownCwd, child, keepEvents);
    await new Promise((resolve, reject) => {
      child.once('spawn', resolve);
      child.once('error', reject);
    });
    return h;
  }

  constructor(dir, cwd, ownCwd, child, keepEvents) {
    this.dir = dir;
    this.cwd = cwd;
    this.ownCwd = ownCwd;
    this.child = child;
    this.keepEvents = keepEvents;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Map();
    /** Every event so far, in order: {event, payload}. */
    this.events = [];
    this.stderr = '';
    this.waiters = new Waiters();
    this.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    child.stdin.on('error', () => {}); // a harness that ended is reported by stop()
    child.stderr.on('data', (d) => {
      this.stderr += d;
      if (this.stderr.length > STDERR_KEEP * 2) this.stderr = this.stderr.slice(-STDERR_KEEP);
      this.waiters.signal();
    });
    readline.createInterface({ input: child.stdout }).on('line', (line) => this.#onLine(line));
  }

  #onLine(line) {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      this.stderr += `[not JSON on stdout] ${line}\n`;
      return;
    }
    if ('id' in msg) {
      const w = this.pending.get(msg.id);
      if (w) {
        this.pending.delete(msg.id);
        w(msg, line);
      }
    } else if ('event' in msg) {
      const e = { event: msg.event, payload: msg.payload };
      if (this.keepEvents) this.events.push(e);
      for (const h of [...(this.listeners.get(msg.event) ?? [])]) h(e);
    }
    this.waiters.signal();
  }

  /**
   * Sends one request; resolves with the answer line as an object ({id, ok}
   * or {id, err}) whose `raw` (not enumerable) is the line as sent. `extra`
   * adds fields to the request (e.g. {window: 'logs'} or {local: false});
   * `args` undefined sends no args at all.
   */
  call(cmd, args = {}, extra = {}) {
    const id = this.nextId++;
    const req = { id, window: 'main', cmd, ...extra };
    if (args !== undefined) req.args = args;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`no answer to ${cmd} within ${ANSWER_LIMIT_MS} ms\nharness stderr:\n${this.stderr.slice(-4000)}`));
      }, ANSWER_LIMIT_MS);
      this.pending.set(id, (msg, line) => {
        clearTimeout(timer);
        Object.defineProperty(msg, 'raw', { value: line, enumerable: false });
        resolve(msg);
      });
      this.child.stdin.write(JSON.stringify(req) + '\n');
    });
  }

  /** The answer's value; an error answer fails the test. */
  async ok(cmd, args) {
    const a = await this.call(cmd, args);
    assert.ok('ok' in a, `${cmd} ${JSON.stringify(args)} failed: ${JSON.stringify(a.err)}`);
    return a.ok;
  }

  /** The answer's error; a success fails the test. */
  async err(cmd, args) {
    const a = await this.call(cmd, args);
    assert.ok('err' in a, `${cmd} ${JSON.stringify(args)} succeeded: ${JSON.stringify(a.ok)}`);
    return a.err;
  }

  /** Like the page's invoke: resolves with the value, rejects with the error. */
  async invoke(cmd, args = {}) {
    const a = await this.call(cmd, args);
    if ('err' in a) throw a.err;
    return a.ok;
  }

  /** Calls `handler({event, payload})` for every later event `name`; returns the unlisten function. */
  listen(name, handler) {
    let set = this.listeners.get(name);
    if (!set) this.listeners.set(name, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  }

  /** The kept events named `name`. */
  named(name) {
    return this.events.filter((e) => e.event === name);
  }

  /** The bytes of the kept events `name` whose payloads are byte arrays, in order. */
  bytesOf(name) {
    return Buffer.from(this.named(name).flatMap((e) => e.payload));
  }

  /** Waits for `count` bytes in events `name`; gives all of them. */
  async receive(name, count) {
    await this.until(() => this.bytesOf(name).length >= count, () => `${count} bytes in ${name} events, got ${this.bytesOf(name).length}`);
    return this.bytesOf(name);
  }

  /** Resolves once `check()` is truthy, re-checked on every line the harness writes. */
  until(check, what) {
    return this.waiters.until(check, what);
  }

  /** Waits until the harness wrote the stderr line `text` at least `times` times. */
  line(text, times = 1) {
    const count = () => this.stderr.split('\n').filter((l) => l === text).length;
    return this.until(() => count() >= times, () => `"${text}" x${times} in the harness output:\n${this.stderr.slice(-4000)}`);
  }

  /** A path inside the harness's own folder. */
  p(...parts) {
    return path.join(this.dir, ...parts);
  }

  /** The page's view of the shell (window.__KORBI__) over this harness. */
  shell(label = 'main') {
    return {
      label,
      invoke: (cmd, args) => this.invoke(cmd, args),
      listen: (event, handler) => this.listen(event, handler),
      emit: (event, payload) => this.invoke('plugin:event|emit', { event, payload }),
      emitTo: (target, event, payload) => this.invoke('plugin:event|emit_to', { target, event, payload }),
    };
  }

  /** Ends input and waits for the harness to end; gives {code, signal}, or null when it had to be killed. */
  async stop() {
    this.child.stdin.end();
    let timer;
    const limit = new Promise((resolve) => (timer = setTimeout(() => resolve(null), ANSWER_LIMIT_MS)));
    const result = await Promise.race([this.exited, limit]);
    clearTimeout(timer);
    if (result === null) {
      this.child.kill('SIGKILL');
      await this.exited;
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
    if (this.ownCwd) fs.rmSync(this.ownCwd, { recursive: true, force: true });
    return result;
  }
}
