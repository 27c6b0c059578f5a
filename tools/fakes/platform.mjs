// A fake of the maker's platform for tests: HTTPS on 127.0.0.1 with a
// certificate from a test CA, answering the platform operations the remote
// mode calls (login, device login, relay request and release, device search)
// with envelopes like the real service's. Every request is recorded; tests
// script expired logins, errors and slow answers.
import https from 'node:https';
import { randomBytes } from 'node:crypto';

const API = '/v1/api';
export const PATHS = {
  login: `${API}/login`,
  devLogin: `${API}/devLogin`,
  askCommunicate: `${API}/zarn/device/askCommunicate`,
  closeCommunicate: `${API}/zarn/device/closeCommunicate`,
  vagueDev: `${API}/zarn/device/vagueDev`,
};

function readBody(req, limit = 1 << 20) {
  return new Promise((resolve, reject) => {
    const parts = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > limit) { reject(new Error('body too large')); req.destroy(); return; }
      parts.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', reject);
  });
}

/**
 * Starts the platform. Options:
 *   cert, key       the server certificate (PEM), e.g. from makeTestCa()
 *   accounts        {username: password}
 *   devices         [{devId, imei, iccId, ...other row fields}]
 *   relay           {ip, port}: the relay named for every device (settable later with setRelay)
 * Returns the controller: url, requests, and the scripting calls below.
 */
export async function startFakePlatform({ cert, key, accounts = {}, devices = [], relay = null } = {}) {
  const tokens = new Set();
  const issued = [];
  const requests = [];
  // Scripted answers by path: a queue of {status, body, delayMs, raw} used once each.
  const scripted = new Map();
  const delays = new Map();
  let relayAddr = relay;
  const waiters = [];

  const state = {
    url: '',
    requests,
    /** Tokens handed out so far that still count. */
    tokens,
    /** Every token ever handed out. */
    issued,
    setRelay(r) { relayAddr = r; },
    /** Every login given so far expires: later calls answer HTTP 401 {code: 401}. */
    expireTokens() { tokens.clear(); },
    /** The next request to `path` gets this answer instead ({status, body, raw, delayMs}). */
    script(path, answer) {
      if (!scripted.has(path)) scripted.set(path, []);
      scripted.get(path).push(answer);
    },
    /** Every request to `path` waits `ms` first (0: none). */
    delay(path, ms) { if (ms) delays.set(path, ms); else delays.delete(path); },
    /** Requests to `path` (optionally matching `pred`) recorded so far. */
    calls(path, pred = () => true) { return requests.filter((r) => r.path === path && pred(r)); },
    /** Resolves with the first request to `path` matching `pred`, waiting up to `ms`. */
    waitFor(path, pred = () => true, ms = 15000) {
      const found = requests.find((r) => r.path === path && pred(r));
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const w = { path, pred, resolve };
        waiters.push(w);
        setTimeout(() => {
          const i = waiters.indexOf(w);
          if (i >= 0) { waiters.splice(i, 1); reject(new Error(`no request to ${path} within ${ms} ms`)); }
        }, ms).unref();
      });
    },
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(() => resolve()); }),
  };

  function record(entry) {
    requests.push(entry);
    for (const w of [...waiters]) {
      if (w.path === entry.path && w.pred(entry)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(entry);
      }
    }
  }

  function send(res, status, body) {
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    res.writeHead(status, { 'Content-Type': typeof body === 'string' ? 'text/plain' : 'application/json' });
    res.end(text);
  }

  function authorised(req) {
    const t = req.headers.authorization;
    return typeof t === 'string' && tokens.has(t);
  }

  function newToken() {
    const t = randomBytes(18).toString('base64url');
    tokens.add(t);
    issued.push(t);
    return t;
  }

  async function handle(req, res) {
    const url = new URL(req.url, 'https://platform.test');
    const text = await readBody(req).catch(() => '');
    let body = null;
    try { body = text ? JSON.parse(text) : null; } catch { body = text; }
    const entry = {
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: { ...req.headers },
      body,
      at: Date.now(),
    };
    record(entry);
    const wait = delays.get(url.pathname);
    if (wait) await new Promise((r) => setTimeout(r, wait));
    const queue = scripted.get(url.pathname);
    if (queue && queue.length) {
      const a = queue.shift();
      if (a.delayMs) await new Promise((r) => setTimeout(r, a.delayMs));
      if (a.hangUp) { req.socket.destroy(); return; }
      if (a.raw !== undefined) { res.writeHead(a.status ?? 200, { 'Content-Type': 'text/plain' }); res.end(a.raw); return; }
      send(res, a.status ?? 200, a.body ?? {});
      return;
    }
    const q = entry.query;
    switch (url.pathname) {
      case PATHS.login: {
        if (req.method !== 'POST') return send(res, 405, { code: 405, msg: 'method not allowed' });
        const u = body?.username;
        if (typeof u === 'string' && accounts[u] !== undefined && accounts[u] === body?.password) {
          return send(res, 200, { code: 200, msg: '操作成功', token: newToken() });
        }
        return send(res, 200, { code: 500, msg: '用户不存在/密码错误' });
      }
      case PATHS.devLogin: {
        if (req.method !== 'POST') return send(res, 405, { code: 405, msg: 'method not allowed' });
        const d = devices.find((x) => x.devId === body?.deviceId && x.iccId === body?.iccId);
        if (!d) return send(res, 200, { code: 500, msg: '设备不存在或ICCID错误' });
        const answer = { code: 200, msg: '操作成功', token: newToken(), imei: d.imei };
        if (relayAddr) Object.assign(answer, { ip: relayAddr.ip, port: relayAddr.port });
        return send(res, 200, answer);
      }
      case PATHS.askCommunicate: {
        if (!authorised(req)) return send(res, 401, { code: 401, msg: '认证失败，无法访问系统资源' });
        const d = devices.find((x) => x.imei === q.imei);
        if (!d) return send(res, 200, { code: 500, msg: '设备不在线' });
        if (!relayAddr) return send(res, 200, { code: 200, msg: '操作成功', data: {} });
        return send(res, 200, { code: 200, msg: '操作成功', data: { ip: relayAddr.ip, port: relayAddr.port } });
      }
      case PATHS.closeCommunicate: {
        if (!authorised(req)) return send(res, 401, { code: 401, msg: '认证失败，无法访问系统资源' });
        return send(res, 200, { code: 200, msg: '操作成功' });
      }
      case PATHS.vagueDev: {
        if (!authorised(req)) return send(res, 401, { code: 401, msg: '认证失败，无法访问系统资源' });
        const p = String(q.param ?? '');
        const rows = devices
          .filter((d) => !p || d.devId.includes(p) || d.imei.includes(p))
          .map(({ iccId, ...row }) => row);
        return send(res, 200, { code: 200, msg: '查询成功', total: rows.length, rows });
      }
      default:
        return send(res, 404, '');
    }
  }

  const server = https.createServer({ cert, key }, (req, res) => {
    handle(req, res).catch((e) => { try { send(res, 500, { code: 500, msg: String(e) }); } catch { /* gone */ } });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  state.port = server.address().port;
  state.url = `https://127.0.0.1:${state.port}`;
  return state;
}
