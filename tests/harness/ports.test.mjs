// The loopback ports the tests hand out stay as they were handed out: a
// refused port stays refused, whatever other tests bind meanwhile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { requires } from '../lib/env.mjs';
import { RefusedPort } from '../lib/tcp.mjs';

const skip = requires('python3');

function listenOn(port) {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.once('error', (e) => resolve(e.code));
    srv.listen(port, '127.0.0.1', () => srv.close(() => resolve('listening')));
  });
}

function connectTo(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => {
      s.destroy();
      resolve('connected');
    });
    s.once('error', (e) => resolve(e.code));
  });
}

test('a refused port cannot be taken by another listener while it is held, and refuses every connection', { skip }, async () => {
  const refused = await RefusedPort.start();
  try {
    assert.equal(await listenOn(refused.port), 'EADDRINUSE');
    for (let i = 0; i < 3; i++) assert.equal(await connectTo(refused.port), 'ECONNREFUSED');
  } finally {
    await refused.stop();
  }
});
