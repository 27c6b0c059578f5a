// The platform service through velantor-harness against the fake platform
// (HTTPS with a test CA made here): what reaches the platform, what comes
// back, the proxy, the time limit, and that verification is never off.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { requires } from '../lib/env.mjs';
import { Harness } from '../lib/harness.mjs';
import { makeTestCa, makeUntrustedCert } from '../../tools/fakes/testca.mjs';
import { startFakePlatform, PATHS } from '../../tools/fakes/platform.mjs';
import { startFakeProxy } from '../../tools/fakes/proxy.mjs';

const skip = requires('harness');
const SECRET_PASSWORD = 'pw-Zq81!x';

let ca;
let platform;
let proxy;
let h;

before(async () => {
  if (skip) return;
  ca = makeTestCa();
  platform = await startFakePlatform({
    cert: ca.cert,
    key: ca.key,
    accounts: { ops: SECRET_PASSWORD },
    devices: [{ devId: 'DEV-1', imei: '861234567890123', iccId: '8986001' }],
    relay: { ip: '127.0.0.1', port: 9100 },
  });
  proxy = await startFakeProxy();
  h = await Harness.start({ env: { VELANTOR_TEST_CA_FILE: ca.caFile } });
});

after(async () => {
  await h?.stop();
  await platform?.close();
  await proxy?.close();
  ca?.cleanup();
});

const request = (args, extra) => h.call('plugin:platform|request', args, extra);

test('a JSON body goes out as JSON, the answer comes back as status and text; the token only in its header', { skip }, async () => {
  const login = await request({
    method: 'POST',
    url: `${platform.url}${PATHS.login}`,
    headers: { Accept: 'application/json, text/plain, */*', 'Content-Type': 'application/json' },
    body: { username: 'ops', password: SECRET_PASSWORD },
    proxy: null,
    timeout: 60000,
  });
  assert.equal(login.ok.status, 200);
  const token = JSON.parse(login.ok.body).token;
  assert.ok(token);
  const seen = platform.calls(PATHS.login)[0];
  assert.deepEqual(seen.body, { username: 'ops', password: SECRET_PASSWORD });
  assert.equal(seen.headers['content-type'], 'application/json');
  assert.equal(seen.headers.authorization, undefined);

  const search = await request({
    method: 'GET',
    url: `${platform.url}${PATHS.vagueDev}?pageNum=1&pageSize=100&param=DEV`,
    headers: { Authorization: token },
  });
  assert.equal(search.ok.status, 200);
  assert.deepEqual(JSON.parse(search.ok.body).rows, [{ devId: 'DEV-1', imei: '861234567890123' }]);
  assert.equal(platform.calls(PATHS.vagueDev).at(-1).headers.authorization, token);

  // A failed status is an answer too: its body is the page's to judge.
  const missing = await request({ method: 'GET', url: `${platform.url}/v1/api/nothing` });
  assert.deepEqual(missing.ok, { status: 404, body: '' });
  const expired = await request({ method: 'GET', url: `${platform.url}${PATHS.askCommunicate}?imei=1`, headers: { Authorization: 'old' } });
  assert.equal(expired.ok.status, 401);
  assert.equal(JSON.parse(expired.ok.body).code, 401);

  // The log names method and path, never the query, a header or the body.
  await h.until(() => h.stderr.includes(`Platform answer: 200 for GET ${PATHS.vagueDev}\n`), 'the answer in the log');
  assert.ok(!h.stderr.includes(token), 'the token reached the log');
  assert.ok(!h.stderr.includes(SECRET_PASSWORD), 'the password reached the log');
  assert.ok(!h.stderr.includes('param=DEV'), 'the query reached the log');
});

test('the proxy of a request carries it through a tunnel; TLS stays end to end', { skip }, async () => {
  const before = proxy.tunnels.length;
  const a = await request({ method: 'GET', url: `${platform.url}${PATHS.closeCommunicate}?imei=1&port=2`, proxy: { host: '127.0.0.1', port: proxy.port } });
  assert.equal(a.ok.status, 401);
  assert.deepEqual(proxy.tunnels.slice(before), [`127.0.0.1:${platform.port}`]);
  // Without a proxy the next request goes direct.
  await request({ method: 'GET', url: `${platform.url}${PATHS.closeCommunicate}` });
  assert.equal(proxy.tunnels.length, before + 1);
});

test('requests that may not go out are refused before anything is sent', { skip }, async () => {
  const sent = platform.requests.length;
  const cases = [
    [{ method: 'GET', url: `http://127.0.0.1:${platform.port}${PATHS.vagueDev}` }, 'only https addresses are allowed'],
    [{ method: 'GET', url: 'ftp://127.0.0.1/x' }, 'only https addresses are allowed'],
    [{ method: 'PATCH', url: `${platform.url}/x` }, 'invalid argument method'],
    [{ method: 'GET', url: `${platform.url}/x`, headers: { Authorization: 'a\r\nX-Evil: 1' } }, 'control characters'],
    [{ method: 'GET', url: `${platform.url}/x`, headers: { 'Bad Name': 'v' } }, 'a header name may hold'],
    [{ method: 'GET', url: `${platform.url}/x`, proxy: { host: 'a@b', port: 1 } }, 'invalid argument proxy'],
    [{ method: 'GET', url: `${platform.url}/x`, proxy: { host: 'p', port: 0 } }, 'the port must be'],
    [{ method: 'GET', url: `${platform.url}/x`, timeout: 60001 }, 'invalid argument timeout'],
    [{ url: `${platform.url}/x` }, 'missing required key method'],
  ];
  for (const [args, text] of cases) {
    const a = await request(args);
    assert.equal(a.err?.kind, 'refused', JSON.stringify(args));
    assert.ok(a.err.message.includes(text), `${a.err.message} for ${JSON.stringify(args)}`);
  }
  assert.equal(platform.requests.length, sent);
  // Only the application's own pages may call it.
  const remote = await request({ method: 'GET', url: `${platform.url}/x` }, { local: false });
  assert.match(String(remote.err), /not allowed from a remote page/);
});

test('a platform that does not answer in time, or is not trusted, gives no answer', { skip }, async () => {
  platform.delay(PATHS.vagueDev, 3000);
  const started = Date.now();
  const slow = await request({ method: 'GET', url: `${platform.url}${PATHS.vagueDev}`, timeout: 500 });
  platform.delay(PATHS.vagueDev, 0);
  assert.equal(slow.err?.kind, 'timeout');
  assert.ok(Date.now() - started < 2500, 'the time limit held');

  // The same platform for a harness that does not trust the test CA.
  const plain = await Harness.start();
  try {
    const a = await plain.call('plugin:platform|request', { method: 'GET', url: `${platform.url}${PATHS.vagueDev}` });
    assert.equal(a.err?.kind, 'tls', JSON.stringify(a));
  } finally {
    await plain.stop();
  }
  // A certificate for the right names that the CA did not sign.
  const rogue = await startFakePlatform(makeUntrustedCert());
  try {
    const a = await request({ method: 'GET', url: `${rogue.url}${PATHS.vagueDev}` });
    assert.equal(a.err?.kind, 'tls', JSON.stringify(a));
    assert.equal(rogue.requests.length, 0);
  } finally {
    await rogue.close();
  }
});
