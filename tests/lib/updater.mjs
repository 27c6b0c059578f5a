// Fixtures of the self-update: the fixed test release key (release-test-key/,
// whose secret half exists only there) and minisign signatures made with it
// (node's crypto), a test certificate authority with a certificate for the
// update host (openssl), .tar.gz packages (tar), an https update endpoint with
// a CONNECT proxy in front of it, and the application and harness that the
// main build makes with the test key and host (<build>/updater-test-bin).
//
//   const key = testReleaseKey();
//   const build = updaterBuild(key);           // {dir, app, harness}
//   const ca = makeTestCA();                   // {dir, caFile, certFile, keyFile}
//   const server = await UpdateServer.start(ca);  // https on 127.0.0.1, proxy on server.proxyPort
//   server.manifest = manifestFor('9.0.0', url, sign(key, bytes, {version: '9.0.0'}));
//   server.packages['/pkg/v.tar.gz'] = {bytes, behaviour: [...]}
//   env: { VELANTOR_TEST_CA_FILE: ca.caFile }, proxy setting: `127.0.0.1:${server.proxyPort}`
//
// The test build is compiled with the update host UPDATE_HOST; it never
// resolves: every request goes through the test proxy, which tunnels any
// CONNECT to the local https endpoint.
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildDir, repo } from './env.mjs';

const KEY_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), 'release-test-key');
// The host and the release key the test build carries (config/CMakeLists.txt reads the same file).
const TEST_SETTINGS = JSON.parse(fs.readFileSync(path.join(KEY_DIR, 'settings.json'), 'utf8'));

export const UPDATE_HOST = TEST_SETTINGS.host;
export const MANIFEST_PATHS = ['/view/velantor-windows.json', '/v3dows/tovrak-velantor.json'];
export const TARGET = `linux-${os.arch() === 'x64' ? 'x86_64' : os.arch() === 'arm64' ? 'aarch64' : os.arch()}`;

function run(cmd, args, options = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} failed (${r.status}):\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

// ---- release key and minisign signatures ---------------------------------------

/**
 * The test release key: `pubkey` is the build setting (base64 of the public
 * key file) that the test build carries, `privateKey` signs.
 */
export function testReleaseKey() {
  const pubkey = TEST_SETTINGS.pubkey;
  const publicKeyFile = Buffer.from(pubkey, 'base64').toString('utf8');
  const record = Buffer.from(publicKeyFile.split('\n')[1], 'base64');
  const keyId = record.subarray(2, 10);
  const privateKey = crypto.createPrivateKey(fs.readFileSync(path.join(KEY_DIR, 'secret.pem')));
  const raw = Buffer.from(crypto.createPublicKey(privateKey).export({ format: 'jwk' }).x, 'base64url');
  if (!raw.equals(record.subarray(10))) throw new Error(`${KEY_DIR}: the secret key does not match the public key`);
  const idText = Buffer.from(keyId).reverse().toString('hex').toUpperCase();
  return { privateKey, keyId, idText, publicKeyFile, pubkey };
}

/**
 * The text of a .minisig file over `bytes`; prehashed (BLAKE2b-512) unless
 * `legacy`. Its trusted comment vouches for `version` and `target` as a
 * release's must ("velantor <version> <target>"), unless `trusted` is given.
 */
export function sign(key, bytes, { version, target = TARGET, legacy = false, trusted } = {}) {
  if (trusted === undefined) {
    if (!version) throw new Error('sign: a release signature names its version');
    trusted = `velantor ${version} ${target}`;
  }
  const message = legacy ? bytes : crypto.createHash('blake2b512').update(bytes).digest();
  const sig = crypto.sign(null, message, key.privateKey);
  const global = crypto.sign(null, Buffer.concat([sig, Buffer.from(trusted)]), key.privateKey);
  const line = Buffer.concat([Buffer.from(legacy ? 'Ed' : 'ED'), key.keyId, sig]).toString('base64');
  return `untrusted comment: signature from the test key\n${line}\ntrusted comment: ${trusted}\n${global.toString('base64')}\n`;
}

// ---- packages -------------------------------------------------------------------

/** A .tar.gz of `files` ({name: bytes}), as tar makes it. */
export function makePackage(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-pkg-'));
  try {
    for (const [name, bytes] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(dir, 'root', name)), { recursive: true });
      fs.writeFileSync(path.join(dir, 'root', name), bytes, { mode: 0o755 });
    }
    run('tar', ['-czf', path.join(dir, 'p.tar.gz'), '-C', path.join(dir, 'root'), ...Object.keys(files)]);
    return fs.readFileSync(path.join(dir, 'p.tar.gz'));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/** A copy of `exe` that differs from it (a marker appended: an ELF file runs all the same). */
export function markedExecutable(exe, marker = `velantor-test-package-${crypto.randomUUID()}`) {
  return Buffer.concat([fs.readFileSync(exe), Buffer.from(`\n${marker}\n`)]);
}

export function manifestFor(version, url, signature, { notes = '<p>notes</p>', target = TARGET } = {}) {
  return { version, date: '2026-05-01T10:00:00Z', notes, platforms: { [target]: { url, signature } } };
}

// ---- test certificate authority -------------------------------------------------------

/** A CA and a certificate for UPDATE_HOST signed by it, in a fresh folder. */
export function makeTestCA() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-ca-'));
  const p = (f) => path.join(dir, f);
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
    '-subj', '/CN=Velantor test CA', '-keyout', p('ca.key'), '-out', p('ca.pem'),
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  run('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-subj', `/CN=${UPDATE_HOST}`, '-keyout', p('server.key'), '-out', p('server.csr')]);
  fs.writeFileSync(p('ext.cnf'), `subjectAltName=DNS:${UPDATE_HOST}\nextendedKeyUsage=serverAuth\n`);
  run('openssl', ['x509', '-req', '-in', p('server.csr'), '-CA', p('ca.pem'), '-CAkey', p('ca.key'), '-CAcreateserial',
    '-days', '2', '-out', p('server.pem'), '-extfile', p('ext.cnf')]);
  return { dir, caFile: p('ca.pem'), certFile: p('server.pem'), keyFile: p('server.key'), remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// ---- the update endpoint -----------------------------------------------------------------

/**
 * An https endpoint for UPDATE_HOST and an http CONNECT proxy that tunnels
 * every request to it. `manifests[path]` is served as JSON (a number: that
 * status); `packages[path] = {bytes, behaviours}` serves the bytes, taking one
 * behaviour per request from the list (the last one stays): 'ok', 'slow'
 * (four parts over about two seconds), 'stall' (the headers and a few bytes,
 * then nothing), 'tamper' (one byte flipped).
 */
export class UpdateServer {
  static async start(ca) {
    const s = new UpdateServer(ca);
    await new Promise((resolve) => s.https.listen(0, '127.0.0.1', resolve));
    await new Promise((resolve) => s.proxy.listen(0, '127.0.0.1', resolve));
    s.port = s.https.address().port;
    s.proxyPort = s.proxy.address().port;
    return s;
  }

  constructor(ca) {
    this.manifests = {};
    this.packages = {};
    this.requests = [];   // {path, time}
    this.tunnels = [];    // CONNECT targets the proxy saw
    this.sockets = new Set();
    this.https = https.createServer({ cert: fs.readFileSync(ca.certFile), key: fs.readFileSync(ca.keyFile) }, (req, res) =>
      this.#serve(req, res),
    );
    this.https.on('connection', (c) => this.#keep(c));
    this.proxy = http.createServer((req, res) => {
      res.writeHead(405);
      res.end();
    });
    this.proxy.on('connection', (c) => this.#keep(c));
    this.proxy.on('connect', (req, client, head) => {
      this.tunnels.push(req.url);
      const upstream = net.connect(this.port, '127.0.0.1', () => {
        client.write('HTTP/1.1 200 Connection established\r\n\r\n');
        if (head.length) upstream.write(head);
        upstream.pipe(client);
        client.pipe(upstream);
      });
      this.#keep(upstream);
      upstream.on('error', () => client.destroy());
      client.on('error', () => upstream.destroy());
    });
  }

  #keep(socket) {
    this.sockets.add(socket);
    socket.on('close', () => this.sockets.delete(socket));
  }

  requestsOf(p) {
    return this.requests.filter((r) => r.path === p);
  }

  #serve(req, res) {
    const p = req.url.split('?')[0];
    this.requests.push({ path: p, time: Date.now() });
    if (p in this.manifests) {
      const m = this.manifests[p];
      if (typeof m === 'number') {
        res.writeHead(m);
        return res.end();
      }
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify(m));
    }
    const pkg = this.packages[p];
    if (!pkg) {
      res.writeHead(404);
      return res.end();
    }
    // Counted per package record: a new record starts its list afresh.
    const n = pkg.served ?? 0;
    pkg.served = n + 1;
    const behaviours = pkg.behaviours ?? ['ok'];
    const behaviour = behaviours[Math.min(n, behaviours.length - 1)];
    let bytes = pkg.bytes;
    if (behaviour === 'tamper') {
      bytes = Buffer.from(bytes);
      bytes[bytes.length >> 1] ^= 0x01;
    }
    res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': bytes.length });
    if (behaviour === 'stall') {
      res.write(bytes.subarray(0, 16));
      return; // and nothing more: the client gives up
    }
    if (behaviour === 'slow') {
      const part = Math.ceil(bytes.length / 4);
      let i = 0;
      const next = () => {
        if (res.destroyed) return;
        res.write(bytes.subarray(i * part, (i + 1) * part));
        i += 1;
        if (i < 4) setTimeout(next, 600);
        else res.end();
      };
      return next();
    }
    res.end(bytes);
  }

  async stop() {
    for (const s of this.sockets) s.destroy();
    await Promise.all([
      new Promise((r) => this.https.close(r)),
      new Promise((r) => this.proxy.close(r)),
    ]);
  }
}

// ---- the build with the test key -------------------------------------------------------------

/**
 * `velantor` and `velantor-harness` as the main build makes them with the test
 * key and UPDATE_HOST (targets velantor-updater-test and
 * velantor-harness-updater-test, when BUILD_TESTING is on), in <build>/updater-test-bin.
 */
export function updaterBuild(key) {
  if (key.pubkey !== TEST_SETTINGS.pubkey) throw new Error('the test build carries only the test release key (testReleaseKey())');
  const dir = path.join(buildDir, 'updater-test-bin');
  const build = { dir, app: path.join(dir, 'velantor'), harness: path.join(dir, 'velantor-harness') };
  for (const f of [build.app, build.harness])
    if (!fs.existsSync(f)) throw new Error(`${f} is missing: build the main build with BUILD_TESTING on (scripts/setup.sh does)`);
  return build;
}
