// A desktop secret store of the test's own: a private D-Bus session bus with
// gnome-keyring's Secret Service on it, its keyring unlocked, its files in a
// fresh folder. Nothing of the machine's own session is touched.
//
//   const keyring = await Keyring.start();
//   await Harness.start({ env: keyring.env });   // or App.start({ env: keyring.env })
//   await keyring.stop();
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { waitFor } from './env.mjs';
import { end, track } from './processes.mjs';

function nameOwned(address, name) {
  const r = spawnSync(
    'dbus-send',
    ['--bus=' + address, '--dest=org.freedesktop.DBus', '--type=method_call', '--print-reply', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner', `string:${name}`],
    { encoding: 'utf8' },
  );
  return r.status === 0 && /boolean true/.test(r.stdout);
}

export class Keyring {
  static async start() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-keyring-'));
    fs.chmodSync(dir, 0o700);
    const bus = track(spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] }));
    const address = await new Promise((resolve, reject) => {
      readline.createInterface({ input: bus.stdout }).once('line', (l) => resolve(l.trim()));
      bus.once('error', reject);
      bus.once('exit', (code) => reject(new Error(`dbus-daemon ended (${code})`)));
    });
    const env = { DBUS_SESSION_BUS_ADDRESS: address, HOME: dir, XDG_DATA_HOME: dir, XDG_RUNTIME_DIR: dir };
    const daemon = track(
      spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
        env: { ...process.env, ...env },
        stdio: ['pipe', 'ignore', 'ignore'],
      }),
    );
    daemon.stdin.end('velantor-test-keyring');
    const keyring = new Keyring(dir, bus, daemon, env);
    try {
      await waitFor(() => nameOwned(address, 'org.freedesktop.secrets'), {
        timeout: 15_000,
        every: 100,
        what: 'the Secret Service on the private bus',
      });
    } catch (e) {
      await keyring.stop();
      throw e;
    }
    return keyring;
  }

  constructor(dir, bus, daemon, env) {
    this.dir = dir;
    this.bus = bus;
    this.daemon = daemon;
    /** Environment for a program that should use this secret store. */
    this.env = env;
  }

  async stop() {
    await end(this.daemon.pid);
    await end(this.bus.pid);
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}
