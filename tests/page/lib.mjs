// Helpers of the page-client integration tests: the page's serial-port and
// TCP clients bundled for node, pseudo-terminals driven from the far side,
// and a loopback TCP peer.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';
import { harnessBin, repo } from '../device/lib.mjs';

export { Harness, waitFor } from '../device/lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = path.join(repo, 'page');

/** Why the tests cannot run here, or false. */
export function missing() {
  if (!fs.existsSync(harnessBin)) return `${harnessBin} not found: build it, or point VELANTOR_BUILD_DIR at a build folder`;
  if (!fs.existsSync(path.join(pageDir, 'node_modules', 'vite'))) return 'page/node_modules is missing: run npm ci in page/';
  if (spawnSync('python3', ['-c', 'import pty'], { stdio: 'ignore' }).status !== 0) return 'python3 is needed for pseudo-terminals';
  return false;
}

/** Bundles page/tests/clients/nodeEntry.ts with the page's own resolution and loads it. */
export async function loadClients() {
  const require = createRequire(path.join(pageDir, 'package.json'));
  const { build } = await import(pathToFileURL(require.resolve('vite')).href);
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-clients-'));
  await build({
    configFile: false,
    root: pageDir,
    logLevel: 'error',
    resolve: { alias: { '@': path.join(pageDir, 'src') } },
    ssr: { noExternal: true },
    build: {
      ssr: path.join(pageDir, 'tests', 'clients', 'nodeEntry.ts'),
      outDir,
      emptyOutDir: true,
      minify: false,
      rollupOptions: { output: { format: 'es', entryFileNames: 'clients.mjs', inlineDynamicImports: true } },
    },
  });
  const mod = await import(pathToFileURL(path.join(outDir, 'clients.mjs')).href);
  fs.rmSync(outDir, { recursive: true, force: true });
  return mod;
}

/** Collects bytes as they arrive and waits for a given amount. */
export class ByteSink {
  constructor() {
    this.bytes = [];
  }

  push(chunk) {
    for (const b of chunk) this.bytes.push(b);
  }

  text() {
    return Buffer.from(this.bytes).toString('latin1');
  }
}

/** The far side of a pseudo-terminal (ptyside.py). */
export class PtySide {
  static async start() {
    const child = spawn('python3', [path.join(here, 'ptyside.py')], { stdio: ['pipe', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const side = new PtySide(child);
    side.path = await new Promise((resolve, reject) => {
      side.onPath = resolve;
      child.once('exit', (code) => reject(new Error(`ptyside ended (${code}): ${stderr}`)));
    });
    return side;
  }

  constructor(child) {
    this.child = child;
    this.received = new ByteSink();
    this.waiting = [];
    this.exited = new Promise((resolve) => child.on('exit', resolve));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const msg = JSON.parse(line);
      if (msg.path) this.onPath(msg.path);
      else if (msg.read) this.received.push(msg.read);
      else this.waiting.shift()?.(msg);
    });
  }

  /** Writes bytes (or a latin1 text) into the line, as the device would. */
  write(data) {
    const bytes = typeof data === 'string' ? [...Buffer.from(data, 'latin1')] : [...data];
    return this.command({ write: bytes });
  }

  hangup() {
    return this.command({ hangup: true });
  }

  command(cmd) {
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.child.stdin.write(JSON.stringify(cmd) + '\n');
    });
  }

  async stop() {
    this.child.stdin.end();
    const t = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(t);
  }
}

/** A loopback TCP peer that takes one connection at a time. */
export class TcpPeer {
  static async start() {
    const peer = new TcpPeer();
    await new Promise((resolve, reject) => {
      peer.server.once('error', reject);
      peer.server.listen(0, '127.0.0.1', resolve);
    });
    peer.port = peer.server.address().port;
    return peer;
  }

  constructor() {
    this.sockets = [];
    this.received = new ByteSink();
    this.server = net.createServer((socket) => {
      this.sockets.push(socket);
      socket.on('data', (d) => this.received.push(d));
      socket.on('error', () => {});
    });
  }

  get socket() {
    return this.sockets.at(-1);
  }

  write(data) {
    const buf = typeof data === 'string' ? Buffer.from(data, 'latin1') : Buffer.from(data);
    return new Promise((resolve, reject) => this.socket.write(buf, (e) => (e ? reject(e) : resolve())));
  }

  async stop() {
    for (const s of this.sockets) s.destroy();
    await new Promise((resolve) => this.server.close(resolve));
  }
}
