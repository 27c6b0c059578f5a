// The secret store service through velantor-harness: on a real Secret
// Service (gnome-keyring on a private bus) secrets outlive the process;
// without a session bus the service says it is unavailable.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { requires } from '../lib/env.mjs';
import { Harness } from '../lib/harness.mjs';
import { Keyring } from '../lib/keyring.mjs';

const skip = requires('harness', 'keyring');
const KEY = 'socket_login_credentials_account';
const SECRET = 'pässwörd-\u4e2d文-42';

test('a secret kept by one run is read by the next, replaced and removed', { skip }, async () => {
  const keyring = await Keyring.start();
  try {
    const first = await Harness.start({ env: keyring.env });
    assert.equal(await first.ok('plugin:secrets|get', { key: KEY }), null);
    assert.equal(await first.ok('plugin:secrets|set', { key: KEY, value: SECRET }), null);
    await first.stop();

    const second = await Harness.start({ env: keyring.env });
    try {
      assert.equal(await second.ok('plugin:secrets|get', { key: KEY }), SECRET);
      assert.equal(await second.ok('plugin:secrets|get', { key: 'socket_login_credentials_device' }), null);
      await second.ok('plugin:secrets|set', { key: KEY, value: 'other' });
      assert.equal(await second.ok('plugin:secrets|get', { key: KEY }), 'other');
      assert.equal(await second.ok('plugin:secrets|delete', { key: KEY }), true);
      assert.equal(await second.ok('plugin:secrets|get', { key: KEY }), null);
      assert.ok(!second.stderr.includes(SECRET), 'a secret reached the log');
    } finally {
      await second.stop();
    }
  } finally {
    await keyring.stop();
  }
});

test('without a session bus nothing is kept and the page is told why', { skip: requires('harness') }, async () => {
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-nobus-'));
  const h = await Harness.start({ env: { DBUS_SESSION_BUS_ADDRESS: '', XDG_RUNTIME_DIR: runtime } });
  try {
    for (const [cmd, args] of [['get', { key: KEY }], ['set', { key: KEY, value: SECRET }], ['delete', { key: KEY }]]) {
      assert.equal(await h.err(`plugin:secrets|${cmd}`, args), 'secret store unavailable: no desktop session bus');
    }
  } finally {
    await h.stop();
    fs.rmSync(runtime, { recursive: true, force: true });
  }
});
