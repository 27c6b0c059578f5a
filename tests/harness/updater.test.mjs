// The updater service over the wire: the harness built with the test release
// key, an https update endpoint with a test certificate authority behind a
// CONNECT proxy, packages signed here. What the parts do on their own
// (signatures, versions, archive entries) is tested natively in
// tests/update/updater_test.cpp; here: TLS, the proxy, the manifests' order,
// progress events, cancellation and the installed file.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo, requires } from '../lib/env.mjs';
import { Harness } from '../lib/harness.mjs';
import {
  MANIFEST_PATHS, TARGET, UPDATE_HOST, UpdateServer, makePackage, markedExecutable, testReleaseKey, makeTestCA,
  manifestFor, sign, updaterBuild,
} from '../lib/updater.mjs';
import { startFakeProxy } from '../../tools/fakes/proxy.mjs';

const skip = requires('harness');
const PKG = '/pkg/velantor-99.0.0.tar.gz';
const URL = `https://${UPDATE_HOST}${PKG}`;

describe('the updater service through the harness', { skip, timeout: 30 * 60_000 }, () => {
  let key, build, ca, server, proxy, executable, pkg;

  before(async () => {
    key = testReleaseKey();
    build = updaterBuild(key);
    ca = makeTestCA();
    server = await UpdateServer.start(ca);
    proxy = `127.0.0.1:${server.proxyPort}`;
    // A program for this machine (only such a file replaces the executable).
    executable = markedExecutable('/bin/true');
    pkg = makePackage({ velantor: executable, 'README.txt': 'notes' });
    // The first manifest is down: the second answers.
    server.manifests[MANIFEST_PATHS[0]] = 503;
    server.manifests[MANIFEST_PATHS[1]] = manifestFor('99.0.0', URL, sign(key, pkg, { version: '99.0.0' }), { notes: '<b>new</b>' });
  }, { timeout: 2 * 60_000 });

  after(async () => {
    await server?.stop();
    ca?.remove();
  });

  const start = (env = { VELANTOR_TEST_CA_FILE: ca.caFile }) => Harness.start({ binary: build.harness, env });

  test('the update host is trusted only through the test authority, never without verification', async () => {
    const h = await start({});
    try {
      const err = await h.err('plugin:updater|check', { proxy });
      assert.match(err, /certificate|SSL/i);
    } finally {
      await h.stop();
    }
  });

  test('check reads the manifests in order through the proxy; download reports progress and checks the signature', async () => {
    const h = await start();
    try {
      server.requests.length = 0;
      server.tunnels.length = 0;
      const update = await h.ok('plugin:updater|check', { proxy });
      assert.equal(update.available, true);
      assert.equal(update.currentVersion, await h.ok('plugin:app|version'));
      assert.equal(update.version, '99.0.0');
      assert.equal(update.body, '<b>new</b>');
      assert.equal(update.rawJson.version, '99.0.0');
      assert.deepEqual(server.requests.map((r) => r.path), MANIFEST_PATHS);
      assert.ok(server.tunnels.every((t) => t === `${UPDATE_HOST}:443`) && server.tunnels.length >= 1, String(server.tunnels));

      server.packages[PKG] = { bytes: pkg, behaviours: ['tamper', 'ok'] };
      // Refused as not genuine, which the page tells apart from a failing network.
      const tampered = await h.err('plugin:updater|download', { rid: update.rid, attempt: 1 });
      assert.equal(tampered.kind, 'verify');
      assert.match(tampered.message, /not genuine: the signature does not match the package/);
      // Nothing was kept: there is nothing to install.
      assert.match(await h.err('plugin:updater|install', { rid: update.rid }), /no downloaded update/);

      const tunnelsBefore = server.tunnels.length;
      assert.equal(await h.ok('plugin:updater|download', { rid: update.rid, attempt: 2 }), null);
      // The download went through the proxy given at the check.
      assert.ok(server.tunnels.length > tunnelsBefore);
      const events = h.named('updater://download').map((e) => e.payload).filter((p) => p.attempt === 2);
      assert.equal(events[0].event, 'Started');
      assert.equal(events[0].data.contentLength, pkg.length);
      assert.equal(events.at(-1).event, 'Finished');
      const received = events.filter((e) => e.event === 'Progress').reduce((n, e) => n + e.data.chunkLength, 0);
      assert.equal(received, pkg.length);
      // The refused attempt said nothing after it started.
      assert.ok(!h.named('updater://download').some((e) => e.payload.attempt === 1 && e.payload.event === 'Finished'));

      // Installing replaces the harness's own executable (a copy in its folder).
      const exe = path.join(h.dir, 'velantor-harness');
      const mode = fs.statSync(exe).mode & 0o777;
      assert.equal(await h.ok('plugin:updater|install', { rid: update.rid }), null);
      assert.deepEqual(fs.readFileSync(exe), executable);
      assert.equal(fs.statSync(exe).mode & 0o777, mode);
      assert.deepEqual(fs.readdirSync(h.dir).filter((f) => f.startsWith('.velantor-update')), []);
    } finally {
      await h.stop();
    }
  });

  test('a genuine package whose "velantor" is no program for this machine is downloaded but never installed', async () => {
    const h = await start();
    const script = makePackage({ velantor: Buffer.from('#!/bin/sh\necho new velantor\n') });
    try {
      server.manifests[MANIFEST_PATHS[0]] = manifestFor('99.0.0', `https://${UPDATE_HOST}/pkg/script.tar.gz`, sign(key, script, { version: '99.0.0' }));
      server.packages['/pkg/script.tar.gz'] = { bytes: script };
      const exe = path.join(h.dir, 'velantor-harness');
      const before = fs.readFileSync(exe);
      const update = await h.ok('plugin:updater|check', { proxy });
      assert.equal(await h.ok('plugin:updater|download', { rid: update.rid }), null);
      assert.match(await h.err('plugin:updater|install', { rid: update.rid }), /the package's "velantor" is not a program for Linux \(no ELF executable\)/);
      assert.ok(fs.readFileSync(exe).equals(before), 'the executable is unchanged');
      assert.deepEqual(fs.readdirSync(h.dir).filter((f) => f.startsWith('.velantor-update')), []);
    } finally {
      server.manifests[MANIFEST_PATHS[0]] = 503;
      await h.stop();
    }
  });

  test('a new download cancels a stalled one, and closing the update cancels its download', async () => {
    const h = await start();
    try {
      const update = await h.ok('plugin:updater|check', { proxy });
      server.packages[PKG] = { bytes: pkg, behaviours: ['stall', 'ok', 'stall'] };
      const stalled = h.call('plugin:updater|download', { rid: update.rid, attempt: 1 });
      await h.until(() => h.named('updater://download').some((e) => e.payload.attempt === 1), 'the first attempt started');
      assert.equal(await h.ok('plugin:updater|download', { rid: update.rid, attempt: 2 }), null);
      assert.match((await stalled).err, /cancelled/);

      const third = h.call('plugin:updater|download', { rid: update.rid, attempt: 3 });
      await h.until(() => h.named('updater://download').some((e) => e.payload.attempt === 3), 'the third attempt started');
      assert.equal(await h.ok('plugin:resources|close', { rid: update.rid }), null);
      assert.match((await third).err, /cancelled/);
      assert.match(await h.err('plugin:updater|install', { rid: update.rid }), /not an update/);
    } finally {
      await h.stop();
    }
  });

  test('the running version is no update', async () => {
    const h = await start();
    try {
      const running = await h.ok('plugin:app|version');
      server.manifests[MANIFEST_PATHS[0]] = manifestFor(running, URL, sign(key, pkg, { version: running }));
      assert.equal(await h.ok('plugin:updater|check', { proxy }), null);
    } finally {
      server.manifests[MANIFEST_PATHS[0]] = 503;
      await h.stop();
    }
  });

  test('an old package announced as a newer version is refused: the signature names the version and target', async () => {
    const h = await start();
    try {
      const old = makePackage({ velantor: Buffer.from('#!/bin/sh\necho old velantor\n') });
      const cases = [
        ['an older version', sign(key, old, { version: '1.0.0' }), /vouches for "velantor 1\.0\.0 [^"]+", not for "velantor 99\.0\.0/],
        ['another target', sign(key, old, { version: '99.0.0', target: 'linux-other' }), /vouches for "velantor 99\.0\.0 linux-other"/],
        ["minisign's default comment", sign(key, old, { trusted: 'timestamp:0\tfile:velantor.tar.gz' }), /vouches for "timestamp:0/],
      ];
      server.packages['/pkg/old.tar.gz'] = { bytes: old };
      for (const [name, signature] of cases) {
        for (const p of MANIFEST_PATHS)
          server.manifests[p] = manifestFor('99.0.0', `https://${UPDATE_HOST}/pkg/old.tar.gz`, signature);
        const err = await h.err('plugin:updater|check', { proxy });
        assert.match(err, /release 99\.0\.0 is not genuine/, name);
        assert.match(err, cases.find((c) => c[0] === name)[2], name);
      }
      assert.equal(server.requestsOf('/pkg/old.tar.gz').length, 0, 'nothing was downloaded');

      // The first manifest rolls back, the second is genuine: the genuine one is offered and installs.
      server.manifests[MANIFEST_PATHS[0]] = manifestFor('99.0.0', `https://${UPDATE_HOST}/pkg/old.tar.gz`, cases[0][1]);
      server.manifests[MANIFEST_PATHS[1]] = manifestFor('99.0.0', URL, sign(key, pkg, { version: '99.0.0' }));
      server.packages[PKG] = { bytes: pkg };
      const update = await h.ok('plugin:updater|check', { proxy });
      assert.equal(update.version, '99.0.0');
      assert.equal(await h.ok('plugin:updater|download', { rid: update.rid }), null);
      assert.equal(await h.ok('plugin:updater|install', { rid: update.rid }), null);
      assert.deepEqual(fs.readFileSync(path.join(h.dir, 'velantor-harness')), executable);
    } finally {
      server.manifests[MANIFEST_PATHS[0]] = 503;
      server.manifests[MANIFEST_PATHS[1]] = manifestFor('99.0.0', URL, sign(key, pkg, { version: '99.0.0' }), { notes: '<b>new</b>' });
      await h.stop();
    }
  });

  test('a proxy that refuses the tunnel is named with its answer', async () => {
    const refusing = await startFakeProxy({ refuse: 403 });
    const h = await start();
    try {
      const err = await h.err('plugin:updater|check', { proxy: `127.0.0.1:${refusing.port}` });
      assert.match(err, /CONNECT tunnel failed, response 403/);
      assert.doesNotMatch(err, /status 0/);
      assert.ok(refusing.tunnels.length >= 1, 'the proxy was asked');
    } finally {
      await h.stop();
      await refusing.close();
    }
  });

  test('the release tool lists a package only with a signature that vouches for its version and target', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-release-'));
    try {
      const tool = (args) => spawnSync(process.execPath, [path.join(repo, 'tools/release/velantor-release.mjs'), ...args], { encoding: 'utf8' });
      const comment = tool(['comment', '--version', '1.2.0', '--target', TARGET]);
      assert.equal(comment.stdout, `velantor 1.2.0 ${TARGET}\n`);
      const args = (file) => ['manifest', '--version', '1.2.0', '--target', TARGET, '--url', 'https://u.example/p.tar.gz', '--signature', file];
      fs.writeFileSync(path.join(dir, 'good.minisig'), sign(key, pkg, { version: '1.2.0' }));
      fs.writeFileSync(path.join(dir, 'old.minisig'), sign(key, pkg, { version: '1.1.0' }));
      const good = tool(args(path.join(dir, 'good.minisig')));
      assert.equal(good.status, 0, good.stderr);
      assert.equal(JSON.parse(good.stdout).platforms[TARGET].url, 'https://u.example/p.tar.gz');
      const old = tool(args(path.join(dir, 'old.minisig')));
      assert.equal(old.status, 2);
      assert.match(old.stderr, /vouches for "velantor 1\.1\.0 [^"]+", not for "velantor 1\.2\.0/);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('the updater service of a build without a release key', { skip }, () => {
  test('says that it does not check for updates instead of answering that there is none', async () => {
    const h = await Harness.start({});
    try {
      const err = await h.err('plugin:updater|check', {});
      assert.equal(err.kind, 'disabled');
      assert.match(err.message, /does not check for updates/);
    } finally {
      await h.stop();
    }
  });
});
