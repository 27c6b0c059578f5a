// One velantor-devsim process: the simulated device on a pseudo-terminal (the
// default) or on a loopback TCP port (`--tcp 0`). `velantor-devsim --help`
// lists its options (faults, profile, password, time limit).
//
//   const sim = await Devsim.start(['--shake-f', '1', '--password', '654321']);
//   sim.endpoint      // its terminal path, or "127.0.0.1:<port>" with --tcp
//   sim.port          // the port, with --tcp
//   sim.transcript()  // every frame it received so far: [{frame, items, auth, ...}]
//   sim.setFrames(mark) // the frames after `mark` that set something
//   await sim.stop();
//
// With '--control' the device takes control commands while it runs
// (`velantor-devsim --help` lists them): `await sim.control('unplug')` gives
// its answer line ("ok unplug"). With '--link PATH' the endpoint is PATH, a
// symbolic link that follows the terminal across an unplug and a plug.
//
// A profile object is written to a file and given with --profile. The
// transcript keeps passwords (--transcript-secrets), and the device ends by
// itself after 120 s unless `args` set another --time-limit.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { bins } from './env.mjs';
import { end, track } from './processes.mjs';

export class Devsim {
  static async start(args = [], { profile } = {}) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-devsim-'));
    const transcript = path.join(dir, 'transcript.jsonl');
    const all = ['--transcript', transcript, '--transcript-secrets'];
    if (!args.includes('--time-limit')) all.push('--time-limit', '120');
    all.push(...args);
    if (profile) {
      fs.writeFileSync(path.join(dir, 'profile.json'), JSON.stringify(profile));
      all.unshift('--profile', path.join(dir, 'profile.json'));
    }
    const controlled = args.includes('--control');
    const child = track(spawn(bins.devsim, all, { stdio: [controlled ? 'pipe' : 'ignore', 'pipe', 'pipe'] }));
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const lines = [];
    const waiting = [];
    const rl = readline.createInterface({ input: child.stdout });
    rl.on('line', (l) => {
      const w = waiting.shift();
      if (w) w(l.trim());
      else lines.push(l.trim());
    });
    const nextLine = () => (lines.length ? Promise.resolve(lines.shift()) : new Promise((resolve) => waiting.push(resolve)));
    let endpoint = await new Promise((resolve, reject) => {
      nextLine().then(resolve);
      child.once('error', reject);
      child.once('exit', (code) => reject(new Error(`velantor-devsim ended (${code}): ${stderr}`)));
    });
    const link = args.indexOf('--link');
    if (link >= 0) endpoint = args[link + 1];
    const sim = new Devsim(child, dir, transcript, endpoint);
    sim.nextLine = nextLine;
    child.stderr.on('data', (d) => (sim.stderr += d));
    sim.stderr = stderr;
    return sim;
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

  /** Sends a control command (the device runs with '--control'); gives its answer line. */
  async control(line, timeout = 10_000) {
    if (!this.child.stdin) throw new Error('velantor-devsim runs without --control');
    this.child.stdin.write(line + '\n');
    let timer;
    const answer = await Promise.race([
      this.nextLine(),
      new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`no answer to "${line}"`)), timeout))),
    ]).finally(() => clearTimeout(timer));
    if (!answer.startsWith('ok')) throw new Error(`velantor-devsim refused "${line}": ${answer}`);
    return answer;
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

  /** Frames received after the first `mark` that set something (not the heartbeat, a read or a login). */
  setFrames(mark = 0) {
    return this.transcript()
      .slice(mark)
      .filter((t) => t.items.some(([k]) => !['tool', 'getinfo', 'pwd'].includes(String(k).toLowerCase())))
      .map((t) => t.frame);
  }

  async stop() {
    await end(this.child.pid);
    await this.exited;
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}
