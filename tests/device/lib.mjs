// Helpers of the device-link integration tests and benchmarks: the page's
// device link bundled for node, the JSON-lines harness as its shell, and
// simulated devices.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const buildDir = process.env.VELANTOR_BUILD_DIR || path.join(repo, 'build');
export const harnessBin = path.join(buildDir, 'velantor-harness');
export const devsimBin = path.join(buildDir, 'velantor-devsim');
const pageDir = path.join(repo, 'page');

/** Why the tests cannot run here, or false. */
export function missing() {
  for (const bin of [harnessBin, devsimBin]) {
    if (!fs.existsSync(bin)) return `${bin} not found: build it, or point VELANTOR_BUILD_DIR at a build folder`;
  }
  if (!fs.existsSync(path.join(pageDir, 'node_modules', 'vite'))) return 'page/node_modules is missing: run npm ci in page/';
  return false;
}

/** Bundles page/tests/device/nodeEntry.ts with the page's own resolution and loads it. */
export async function loadDeviceLink() {
  const require = createRequire(path.join(pageDir, 'package.json'));
  const { build } = await import(pathToFileURL(require.resolve('vite')).href);
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-link-'));
  await build({
    configFile: false,
    root: pageDir,
    logLevel: 'error',
    resolve: { alias: { '@': path.join(pageDir, 'src') } },
    define: {
      __VUE_OPTIONS_API__: 'true',
      __VUE_PROD_DEVTOOLS__: 'false',
      __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
    },
    ssr: { noExternal: true },
    build: {
      ssr: path.join(pageDir, 'tests', 'device', 'nodeEntry.ts'),
      outDir,
      emptyOutDir: true,
      minify: false,
      rollupOptions: { output: { format: 'es', entryFileNames: 'link.mjs', inlineDynamicImports: true } },
    },
  });
  return import(pathToFileURL(path.join(outDir, 'link.mjs')).href);
}

const ANSWER_LIMIT_MS = 30_000;

/** velantor-harness in a folder of its own; `shell()` is a page shell over it. */
export class Harness {
  static start({ env = {}, files = {} } = {}) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-link-h-'));
    for (const [rel, content] of Object.entries(files)) fs.writeFileSync(path.join(dir, rel), content);
    const bin = path.join(dir, 'velantor-harness');
    fs.copyFileSync(harnessBin, bin);
    fs.chmodSync(bin, 0o755);
    const child = spawn(bin, [], { cwd: dir, stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...env } });
    return new Harness(dir, child);
  }

  constructor(dir, child) {
    this.dir = dir;
    this.child = child;
    this.nextId = 1;
    this.waiting = new Map();
    this.listeners = new Map();
    this.stderr = '';
    child.stderr.on('data', (d) => {
      this.stderr += d;
      if (this.stderr.length > 1 << 20) this.stderr = this.stderr.slice(-(1 << 19));
    });
    this.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      let msg;
      try {
        msg = JSON.parse(line);
      } catch {
        return;
      }
      if ('id' in msg) {
        const w = this.waiting.get(msg.id);
        if (!w) return;
        this.waiting.delete(msg.id);
        clearTimeout(w.timer);
        if ('err' in msg) w.reject(msg.err);
        else w.resolve(msg.ok);
        return;
      }
      if (msg.event) for (const h of [...(this.listeners.get(msg.event) ?? [])]) h({ event: msg.event, payload: msg.payload });
    });
  }

  invoke(cmd, args = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiting.delete(id);
        reject(`no answer to ${cmd} within ${ANSWER_LIMIT_MS} ms`);
      }, ANSWER_LIMIT_MS);
      this.waiting.set(id, { resolve, reject, timer });
      this.child.stdin.write(JSON.stringify({ id, window: 'main', cmd, args }) + '\n');
    });
  }

  listen(event, handler) {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  }

  /** The page's view of the shell (window.__KORBI__). */
  shell() {
    return {
      label: 'main',
      invoke: (cmd, args) => this.invoke(cmd, args),
      listen: (event, handler) => this.listen(event, handler),
      emit: (event, payload) => this.invoke('plugin:event|emit', { event, payload }),
      emitTo: (target, event, payload) => this.invoke('plugin:event|emit_to', { target, event, payload }),
    };
  }

  async stop() {
    this.child.stdin.end();
    const t = setTimeout(() => this.child.kill('SIGKILL'), 10_000);
    const r = await this.exited;
    clearTimeout(t);
    fs.rmSync(this.dir, { recursive: true, force: true });
    return r;
  }
}

/** One velantor-devsim process; `endpoint` is its pty path or "127.0.0.1:<port>". */
export class Devsim {
  static async start(args = [], { profile } = {}) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-devsim-'));
    const transcript = path.join(dir, 'transcript.jsonl');
    const all = ['--transcript', transcript, '--transcript-secrets', '--time-limit', '120', ...args];
    if (profile) {
      fs.writeFileSync(path.join(dir, 'profile.json'), JSON.stringify(profile));
      all.unshift('--profile', path.join(dir, 'profile.json'));
    }
    const child = spawn(devsimBin, all, { stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const endpoint = await new Promise((resolve, reject) => {
      const rl = readline.createInterface({ input: child.stdout });
      rl.once('line', (l) => resolve(l.trim()));
      child.once('exit', (code) => reject(new Error(`devsim ended (${code}): ${stderr}`)));
    });
    return new Devsim(child, dir, transcript, endpoint);
  }

  constructor(child, dir, transcript, endpoint) {
    this.child = child;
    this.dir = dir;
    this.transcriptPath = transcript;
    this.endpoint = endpoint;
    this.exited = new Promise((resolve) => child.on('exit', resolve));
  }

  get port() {
    return Number(this.endpoint.split(':')[1]);
  }

  /** Every frame the device received so far. */
  transcript() {
    if (!fs.existsSync(this.transcriptPath)) return [];
    return fs
      .readFileSync(this.transcriptPath, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l));
  }

  async stop() {
    if (this.child.exitCode === null) process.kill(this.child.pid, 'SIGTERM');
    await this.exited;
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

/** Waits until `check` gives something truthy. */
export async function waitFor(check, { timeout = 20_000, every = 20 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, every));
  }
}
