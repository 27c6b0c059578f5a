// The application's own commands, end to end through velantor-harness, with
// node's own AES-256-GCM as the independent check of the encrypted format.
//
// Run: node --test tests/harness/
// The harness is taken from $VELANTOR_BUILD_DIR (default <repo>/build); the
// tests are skipped when it has not been built. A non-default key is given
// to the tests through $VELANTOR_DATA_ENCRYPTION_KEY.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const buildDir = process.env.VELANTOR_BUILD_DIR || path.join(repo, 'build');
const harnessBin = path.join(buildDir, 'velantor-harness');
const skip = fs.existsSync(harnessBin)
  ? false
  : `velantor-harness not found at ${harnessBin}: build it first, or point VELANTOR_BUILD_DIR at a build folder`;
const KEY = Buffer.from(process.env.VELANTOR_DATA_ENCRYPTION_KEY || 'Qm7vRt2xLp9zWc4kHn6sBd8fYj3gTe5a', 'utf8');
const ANSWER_LIMIT_MS = 30_000;

// nonce(12) | ciphertext | tag(16), no associated data.
function seal(plain) {
  const nonce = crypto.randomBytes(12);
  const c = crypto.createCipheriv('aes-256-gcm', KEY, nonce);
  const body = Buffer.concat([c.update(plain), c.final()]);
  return Buffer.concat([nonce, body, c.getAuthTag()]);
}

function open(sealed) {
  sealed = Buffer.from(sealed);
  assert.ok(sealed.length >= 28, `sealed data of ${sealed.length} bytes`);
  const d = crypto.createDecipheriv('aes-256-gcm', KEY, sealed.subarray(0, 12));
  d.setAuthTag(sealed.subarray(sealed.length - 16));
  return Buffer.concat([d.update(sealed.subarray(12, sealed.length - 16)), d.final()]);
}

const bytes = (n, seed = 1) => Buffer.from(Array.from({ length: n }, (_, i) => (i * 31 + seed) & 0xff));
const arr = (buf) => [...buf];

// One harness process with a private base folder: a copy of the binary in a
// fresh temporary folder (the harness's executable path is its own).
class Harness {
  static async start({ files = {} } = {}) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-cmds-'));
    for (const [rel, content] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
      fs.writeFileSync(path.join(dir, rel), content);
    }
    const bin = path.join(dir, 'velantor-harness');
    fs.copyFileSync(harnessBin, bin);
    fs.chmodSync(bin, 0o755);
    // A working folder apart from the base folder shows what is resolved where.
    const cwd = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-cwd-'));
    const h = new Harness(dir, cwd, spawn(bin, [], { cwd, stdio: ['pipe', 'pipe', 'pipe'] }));
    return h;
  }

  constructor(dir, cwd, child) {
    this.dir = dir;
    this.cwd = cwd;
    this.child = child;
    this.nextId = 1;
    this.waiting = new Map();
    this.lines = [];
    this.stderr = '';
    child.stderr.on('data', (d) => (this.stderr += d));
    this.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      this.lines.push(line);
      const msg = JSON.parse(line);
      if (!('id' in msg)) return;
      const w = this.waiting.get(msg.id);
      if (w) {
        this.waiting.delete(msg.id);
        w({ ...msg, raw: line });
      }
    });
  }

  // Resolves with {ok} or {err} (plus the raw answer line).
  call(cmd, args = {}, extra = {}) {
    const id = this.nextId++;
    const req = { id, window: 'main', cmd, ...extra };
    if (args !== undefined) req.args = args;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiting.delete(id);
        reject(new Error(`no answer to ${cmd} within ${ANSWER_LIMIT_MS} ms`));
      }, ANSWER_LIMIT_MS);
      this.waiting.set(id, (msg) => {
        clearTimeout(timer);
        resolve(msg);
      });
      this.child.stdin.write(JSON.stringify(req) + '\n');
    });
  }

  async ok(cmd, args) {
    const a = await this.call(cmd, args);
    assert.ok('ok' in a, `${cmd} ${JSON.stringify(args)} failed: ${JSON.stringify(a.err)}`);
    return a.ok;
  }

  async err(cmd, args) {
    const a = await this.call(cmd, args);
    assert.ok('err' in a, `${cmd} ${JSON.stringify(args)} succeeded: ${JSON.stringify(a.ok)}`);
    return a.err;
  }

  p(...parts) {
    return path.join(this.dir, ...parts);
  }

  // Ends input; the harness must end by itself with code 0.
  async stop() {
    this.child.stdin.end();
    let timer;
    const limit = new Promise((resolve) => (timer = setTimeout(() => resolve(null), ANSWER_LIMIT_MS)));
    const result = await Promise.race([this.exited, limit]);
    clearTimeout(timer);
    if (result === null) this.child.kill('SIGKILL');
    fs.rmSync(this.dir, { recursive: true, force: true });
    fs.rmSync(this.cwd, { recursive: true, force: true });
    return result;
  }
}

describe('application commands through the harness', { skip }, () => {
  let h;
  before(async () => {
    h = await Harness.start();
  });
  after(async () => {
    const end = await h.stop();
    assert.deepEqual(end, { code: 0, signal: null }, `harness stderr:\n${h.stderr}`);
  });

  test('paths, portable flag and window commands', async () => {
    assert.equal(await h.ok('get_exe_path'), h.p('velantor-harness'));
    assert.equal(await h.ok('get_portable_flag'), false);
    assert.equal(await h.ok('get_config_path'), h.p('config.json'));
    assert.equal(await h.ok('get_log_path'), h.p('logs'));
    assert.equal(await h.ok('get_log_path', { dirname: null }), h.p('logs'));
    const device = await h.ok('get_log_path', { dirname: 'device' });
    assert.ok(device.endsWith('/logs/device'), device);
    assert.equal(device, h.p('logs', 'device'));
    assert.equal(await h.ok('open_devtools'), null);
    assert.equal(await h.ok('open_devtools', { label: 'nowhere' }), null);
    assert.equal(await h.ok('close_splashscreen'), null);
    assert.equal(await h.ok('create_log_window'), null);
    assert.equal(await h.ok('create_log_window'), null);
  });

  test('a log folder name must be a single plain name', async () => {
    for (const name of ['', '.', '..', '../x', '/etc', 'a/b']) {
      const e = await h.err('get_log_path', { dirname: name });
      assert.equal(e, `Invalid log folder name ${JSON.stringify(name)}: expected a single folder name inside the logs folder`);
    }
  });

  test('argument errors', async () => {
    const cases = [
      ['decrypt_file', { filePath: 'x' }, 'invalid args `key` for command `decrypt_file`: command decrypt_file missing required key key'],
      ['save_data_to_encrypted_file', {}, 'invalid args `data` for command `save_data_to_encrypted_file`: command save_data_to_encrypted_file missing required key data'],
      ['save_data_to_encrypted_file', { data: [] }, 'invalid args `filePath` for command `save_data_to_encrypted_file`: command save_data_to_encrypted_file missing required key filePath'],
      ['encrypt_aes_gcm', { data: 'abc' }, 'invalid args `data` for command `encrypt_aes_gcm`: invalid type: string "abc", expected a sequence'],
      ['encrypt_aes_gcm', { data: null }, 'invalid args `data` for command `encrypt_aes_gcm`: invalid type: null, expected a sequence'],
      ['encrypt_aes_gcm', { data: [1, 256] }, 'invalid args `data` for command `encrypt_aes_gcm`: invalid value: integer `256`, expected u8'],
      ['get_encrypted_file', { filePath: null }, 'invalid args `filePath` for command `get_encrypted_file`: invalid type: null, expected a string'],
      ['encrypt_file', { filePath: 1, key: 2 }, 'invalid args `filePath` for command `encrypt_file`: invalid type: integer `1`, expected a string'],
      ['open_devtools', { label: 5 }, 'invalid args `label` for command `open_devtools`: invalid type: integer `5`, expected a string'],
      ['get_log_path', [1, 2], 'invalid args `dirname` for command `get_log_path`: command get_log_path expected a value for key dirname but the IPC call used a bytes payload'],
      // Names are compared exactly.
      ['Get_exe_path', {}, 'Command Get_exe_path not found'],
      ['get_exe_path ', {}, 'Command get_exe_path  not found'],
    ];
    const answers = await Promise.all(cases.map(([cmd, args]) => h.call(cmd, args)));
    answers.forEach((a, i) => assert.deepEqual({ err: a.err }, { err: cases[i][2] }, `${cases[i][0]} ${JSON.stringify(cases[i][1])}`));
  });

  test('only the application\'s own pages may call its commands', async () => {
    const a = await h.call('get_exe_path', {}, { local: false });
    assert.equal(a.err, 'Command get_exe_path is only available to the application\'s own pages');
  });

  test('encrypt_aes_gcm and decrypt_aes_gcm agree with an independent AES-256-GCM', async () => {
    const plain = bytes(1000);
    const sealed = Buffer.from(await h.ok('encrypt_aes_gcm', { data: arr(plain) }));
    assert.equal(sealed.length, plain.length + 28);
    assert.deepEqual(open(sealed), plain);
    assert.deepEqual(Buffer.from(await h.ok('decrypt_aes_gcm', { data: arr(seal(plain)) })), plain);

    const empty = await h.call('encrypt_aes_gcm', { data: [] });
    assert.equal(empty.ok.length, 28);
    const back = await h.call('decrypt_aes_gcm', { data: empty.ok });
    assert.ok(back.raw.endsWith('"ok":[]}'), back.raw);

    assert.equal(await h.err('decrypt_aes_gcm', { data: arr(bytes(27)) }), 'Decryption failed');
    const bad = Buffer.from(sealed);
    bad[bad.length - 1] ^= 1;
    assert.equal(await h.err('decrypt_aes_gcm', { data: arr(bad) }), 'Decryption failed');
  });

  test('a saved file is nonce|ciphertext|tag under the key, and any damaged byte is refused', async () => {
    const plain = Buffer.from('branding: 品牌 ✓');
    const file = h.p('customized-version.dat');
    assert.equal(await h.ok('save_data_to_encrypted_file', { data: arr(plain), filePath: file }), null);
    const raw = fs.readFileSync(file);
    assert.equal(raw.length, plain.length + 28);
    assert.deepEqual(open(raw), plain);
    assert.deepEqual(Buffer.from(await h.ok('get_encrypted_file', { filePath: file })), plain);
    assert.deepEqual(Buffer.from(await h.ok('decrypt_file', { filePath: file, key: 'ignored' })), plain);

    // Every byte position, nonce and tag included.
    const damaged = [];
    for (let i = 0; i < raw.length; i++) {
      const copy = Buffer.from(raw);
      copy[i] ^= 0x40;
      const p = h.p(`damaged-${i}.dat`);
      fs.writeFileSync(p, copy);
      damaged.push(h.call('get_encrypted_file', { filePath: p }));
    }
    for (const [i, a] of (await Promise.all(damaged)).entries())
      assert.equal(a.err, 'file decrypt failed', `byte ${i}`);
    const cut = h.p('cut.dat');
    fs.writeFileSync(cut, raw.subarray(0, raw.length - 1));
    assert.equal(await h.err('get_encrypted_file', { filePath: cut }), 'file decrypt failed');

    // A second save replaces the file; nothing else is left in the folder.
    assert.equal(await h.ok('save_data_to_encrypted_file', { data: [7], filePath: file }), null);
    assert.deepEqual(open(fs.readFileSync(file)), Buffer.from([7]));
    assert.deepEqual(fs.readdirSync(h.dir).filter((n) => n.includes('customized')), ['customized-version.dat']);

    const nowhere = h.p('no', 'such', 'folder', 'f.dat');
    assert.equal(await h.err('save_data_to_encrypted_file', { data: [1], filePath: nowhere }), `Failed to write encrypted data to file: ${nowhere}`);
  });

  test('a relative filePath is resolved beside the executable', async () => {
    fs.mkdirSync(h.p('resources'), { recursive: true });
    const plain = bytes(64, 9);
    fs.writeFileSync(h.p('resources', 'customized-version.dat'), seal(plain));
    // The same relative path in the working folder must not be the one read.
    fs.mkdirSync(path.join(h.cwd, 'resources'), { recursive: true });
    fs.writeFileSync(path.join(h.cwd, 'resources', 'customized-version.dat'), seal(bytes(3)));
    assert.deepEqual(Buffer.from(await h.ok('get_encrypted_file', { filePath: 'resources/customized-version.dat' })), plain);
    assert.equal(await h.err('get_encrypted_file', { filePath: 'resources' }), `File not found or is not a file at resolved path: ${JSON.stringify(h.p('resources'))}`);
    assert.equal(await h.err('get_encrypted_file', { filePath: 'resources/none.dat' }), `File not found or is not a file at resolved path: ${JSON.stringify(h.p('resources', 'none.dat'))}`);
  });

  test('logo from resources only', async () => {
    fs.mkdirSync(h.p('resources'), { recursive: true });
    fs.writeFileSync(h.p('resources', 'logo.enc'), seal(bytes(200, 5)));
    fs.writeFileSync(h.p('outside.enc'), seal(bytes(4)));
    assert.deepEqual(Buffer.from(await h.ok('get_encrypt_logo')), bytes(200, 5));
    assert.deepEqual(Buffer.from(await h.ok('get_encrypt_logo', { filename: 'logo.enc' })), bytes(200, 5));
    for (const filename of ['../outside.enc', h.p('outside.enc'), '', '..'])
      assert.equal(await h.err('get_encrypt_logo', { filename }), 'logo file not found', filename);
    assert.equal(await h.err('get_encrypt_logo', { filename: 'missing.enc' }), 'logo file decrypt failed');
  });

  test('encrypt_file and decrypt_file', async () => {
    const file = h.p('plain.bin');
    fs.writeFileSync(file, bytes(77));
    const sealed = Buffer.from(await h.ok('encrypt_file', { filePath: file, key: 'k' }));
    assert.equal(sealed.length, 77 + 28);
    assert.deepEqual(open(sealed), bytes(77));
    assert.deepEqual(fs.readFileSync(file), bytes(77), 'the file is left as it was');
    assert.equal(await h.err('encrypt_file', { filePath: h.p('none'), key: 'k' }), 'File encryption failed');
    assert.equal(await h.err('decrypt_file', { filePath: file, key: 'k' }), 'File decryption failed');
  });
});

describe('portable marker', { skip }, () => {
  test('get_portable_flag is true with .config/PORTABLE beside the executable', async () => {
    const h = await Harness.start({ files: { '.config/PORTABLE': '' } });
    try {
      assert.equal(await h.ok('get_portable_flag'), true);
    } finally {
      assert.deepEqual(await h.stop(), { code: 0, signal: null });
    }
  });
});
