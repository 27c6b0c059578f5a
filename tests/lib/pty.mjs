// The far side of a pseudo-terminal: the test plays the device on a line
// that the serial port service opens by its path (needs python3; see
// ptyside.py).
//
//   const side = await PtySide.start();
//   const h = await Harness.start({ env: { VELANTOR_EXTRA_SERIAL_PORTS: side.path } });
//   await side.write('*shake:OK*');        // bytes (array, Buffer) or a latin1 text, into the line
//   const got = await side.receive(8);     // waits for 8 bytes from the service; all bytes so far
//   side.received; side.count; side.text() // everything the service wrote so far
//   await side.hangup();                   // the device goes away
//   await side.pause(); await side.resume(); // stop reading the line (nobody takes its bytes), and go on
//   await side.stop();
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { Waiters } from './harness.mjs';
import { track } from './processes.mjs';

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), 'ptyside.py');

export class PtySide {
  static async start() {
    const child = track(spawn('python3', [script], { stdio: ['pipe', 'pipe', 'pipe'] }));
    const side = new PtySide(child);
    await side.waiters.until(
      () => side.path !== null || side.ended,
      () => `the pseudo-terminal's path (stderr: ${side.stderr})`,
    );
    if (side.path === null) throw new Error(`ptyside.py ended before giving a terminal: ${side.stderr}`);
    return side;
  }

  constructor(child) {
    this.child = child;
    this.path = null;
    this.ended = false;
    this.chunks = [];
    this.count = 0;
    this.stderr = '';
    this.answers = [];
    this.waiters = new Waiters();
    this.exited = new Promise((resolve) =>
      child.on('exit', (code) => {
        this.ended = true;
        for (const a of this.answers.splice(0)) a.reject(new Error(`ptyside.py ended (${code}): ${this.stderr}`));
        this.waiters.signal();
        resolve(code);
      }),
    );
    child.stdin.on('error', () => {});
    child.stderr.on('data', (d) => (this.stderr += d));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const msg = JSON.parse(line);
      if (msg.path) this.path = msg.path;
      else if (msg.read) {
        this.chunks.push(Buffer.from(msg.read));
        this.count += msg.read.length;
      } else this.answers.shift()?.resolve(msg);
      this.waiters.signal();
    });
  }

  /** Everything the service wrote into the line so far. */
  get received() {
    if (this.chunks.length > 1) this.chunks = [Buffer.concat(this.chunks)];
    return this.chunks[0] ?? Buffer.alloc(0);
  }

  /** The same, as a latin1 text. */
  text() {
    return this.received.toString('latin1');
  }

  /** Waits until `count` bytes came in all told; gives all of them. */
  async receive(count) {
    await this.waiters.until(() => this.count >= count, () => `${count} bytes on ${this.path}, got ${this.count}`);
    return this.received;
  }

  /** Writes bytes (or a latin1 text) into the line, as the device would; resolves once written. */
  write(data) {
    const bytes = typeof data === 'string' ? [...Buffer.from(data, 'latin1')] : [...data];
    return this.#command({ write: bytes });
  }

  /** Stops reading the line: what the service writes stays queued, as on a line nobody reads. */
  pause() {
    return this.#command({ pause: true });
  }

  /** Reads the line again. */
  resume() {
    return this.#command({ resume: true });
  }

  /** Closes both sides of the terminal: the device is gone. */
  hangup() {
    return this.#command({ hangup: true });
  }

  #command(cmd) {
    if (this.ended) return Promise.reject(new Error(`ptyside.py has ended: ${this.stderr}`));
    return new Promise((resolve, reject) => {
      this.answers.push({ resolve, reject });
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
