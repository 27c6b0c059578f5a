// A small HTTP proxy for tests: it answers CONNECT (the tunnel an https
// request through a proxy uses) to 127.0.0.1 only, records each target and
// carries the bytes through unchanged, so the TLS session stays end to end.
// `refuse` (a status, e.g. 403) makes it refuse every tunnel with that answer
// (also settable later: `proxy.refuse = 403`).
import http from 'node:http';
import net from 'node:net';

export async function startFakeProxy({ refuse = 0 } = {}) {
  const tunnels = [];
  const state = { refuse };
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    res.writeHead(405, { 'Content-Type': 'text/plain' });
    res.end('only CONNECT');
  });
  server.on('connect', (req, client, head) => {
    tunnels.push(req.url);
    const [host, port] = [req.url.slice(0, req.url.lastIndexOf(':')), Number(req.url.slice(req.url.lastIndexOf(':') + 1))];
    if (state.refuse) {
      client.end(`HTTP/1.1 ${state.refuse} Refused\r\n\r\n`);
      return;
    }
    if (host !== '127.0.0.1' && host !== 'localhost') {
      client.end('HTTP/1.1 403 Forbidden\r\n\r\n');
      return;
    }
    const upstream = net.connect(port, '127.0.0.1', () => {
      client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      if (head?.length) upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
    for (const s of [client, upstream]) {
      sockets.add(s);
      s.on('close', () => sockets.delete(s));
      s.on('error', () => { client.destroy(); upstream.destroy(); });
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    get refuse() { return state.refuse; },
    set refuse(status) { state.refuse = status; },
    host: '127.0.0.1',
    port: server.address().port,
    tunnels,
    close: () => new Promise((resolve) => {
      for (const s of sockets) s.destroy();
      server.close(() => resolve());
    }),
  };
}
