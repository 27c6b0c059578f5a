// The application's own commands as the page meets them: through a real
// velantor-harness process, over the JSON lines, with node's own AES-256-GCM
// as the independent check of the encrypted format. What each command does
// in detail (argument checks, refusals, log lines) is tested natively in
// tests/src/cmds_test.cpp; here: what only a real process and the wire show.
//
// Run: node --test tests/harness/
// A non-default key is given to the tests through $VELANTOR_DATA_ENCRYPTION_KEY.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { requires } from '../lib/env.mjs';
import { Harness } from '../lib/harness.mjs';

const skip = requires('harness');
const KEY = Buffer.from(process.env.VELANTOR_DATA_ENCRYPTION_KEY || 'Qm7vRt2xLp9zWc4kHn6sBd8fYj3gTe5a', 'utf8');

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

describe('application commands through the harness', { skip }, () => {
  let h;
  before(async () => {
    h = await Harness.start();
  });
  after(async () => {
    const end = await h?.stop();
    assert.deepEqual(end, { code: 0, signal: null }, `harness stderr:\n${h?.stderr}`);
  });

  test('paths are those of the running executable, not of the working folder', async () => {
    assert.equal(await h.ok('get_exe_path'), h.p('velantor-harness'));
    assert.equal(await h.ok('get_portable_flag'), false);
    assert.equal(await h.ok('get_config_path'), h.p('config.json'));
    assert.equal(await h.ok('get_log_path'), h.p('logs'));
    assert.equal(await h.ok('get_log_path', { dirname: 'device' }), h.p('logs', 'device'));
    assert.notEqual(h.cwd, h.dir);
  });

  test('errors reach the page as texts, unknown names as the shell\'s refusal', async () => {
    const cases = [
      ['encrypt_aes_gcm', { data: [1, 256] }, 'invalid args `data` for command `encrypt_aes_gcm`: invalid value: integer `256`, expected u8'],
      // A JSON array as the whole payload is the bytes form.
      ['get_log_path', [1, 2], 'invalid args `dirname` for command `get_log_path`: command get_log_path expected a value for key dirname but the IPC call used a bytes payload'],
      ['get_log_path', { dirname: '..' }, 'Invalid log folder name "..": expected a single folder name inside the logs folder'],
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

    // Nothing sealed is an empty array on the wire, not null.
    const empty = await h.call('encrypt_aes_gcm', { data: [] });
    assert.equal(empty.ok.length, 28);
    const back = await h.call('decrypt_aes_gcm', { data: empty.ok });
    assert.ok(back.raw.endsWith('"ok":[]}'), back.raw);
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
    for (const [i, a] of (await Promise.all(damaged)).entries()) assert.equal(a.err, 'file decrypt failed', `byte ${i}`);
    const cut = h.p('cut.dat');
    fs.writeFileSync(cut, raw.subarray(0, raw.length - 1));
    assert.equal(await h.err('get_encrypted_file', { filePath: cut }), 'file decrypt failed');
  });

  test('encrypt_file answers the file sealed under the key and leaves it as it was', async () => {
    const file = h.p('plain.bin');
    fs.writeFileSync(file, bytes(77));
    const sealed = Buffer.from(await h.ok('encrypt_file', { filePath: file, key: 'k' }));
    assert.deepEqual(open(sealed), bytes(77));
    assert.deepEqual(fs.readFileSync(file), bytes(77));
  });

  test('a relative filePath is resolved beside the executable, not in the working folder', async () => {
    fs.mkdirSync(h.p('resources'), { recursive: true });
    const plain = bytes(64, 9);
    fs.writeFileSync(h.p('resources', 'customized-version.dat'), seal(plain));
    // The same relative path in the working folder must not be the one read.
    fs.mkdirSync(path.join(h.cwd, 'resources'), { recursive: true });
    fs.writeFileSync(path.join(h.cwd, 'resources', 'customized-version.dat'), seal(bytes(3)));
    assert.deepEqual(Buffer.from(await h.ok('get_encrypted_file', { filePath: 'resources/customized-version.dat' })), plain);
    // And the logo is read from the resources beside the executable too.
    fs.writeFileSync(h.p('resources', 'logo.enc'), seal(bytes(200, 5)));
    fs.writeFileSync(path.join(h.cwd, 'resources', 'logo.enc'), seal(bytes(4)));
    assert.deepEqual(Buffer.from(await h.ok('get_encrypt_logo')), bytes(200, 5));
  });
});

describe('portable marker', { skip }, () => {
  test('get_portable_flag is true with .config/PORTABLE beside the executable at start-up', async () => {
    const h = await Harness.start({ files: { '.config/PORTABLE': '' } });
    try {
      assert.equal(await h.ok('get_portable_flag'), true);
    } finally {
      assert.deepEqual(await h.stop(), { code: 0, signal: null });
    }
  });
});
