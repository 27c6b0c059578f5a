// Loopback TCP for tests: a port that refuses connections, and a peer that
// plays the far end.
//
//   const peer = await TcpPeer.start();    // listens on 127.0.0.1:peer.port
//   await peer.write('pong');              // to the newest connection
//   peer.received; peer.count; peer.text() // everything any connection sent
//   peer.socket; peer.sockets              // the newest connection; all of them
//   await peer.stop();
//
//   const refused = await RefusedPort.start();  // connecting to refused.port is refused
//   await refused.stop();
//
// A port that is only free at the moment of asking (freePort) can be taken
// by any other test before it is used: hand out ports that are held instead
// (listen on port 0 and read the port back, or RefusedPort).
import { spawn } from 'node:child_process';
import net from 'node:net';
import readline from 'node:readline';
import { end, track } from './processes.mjs';

// A socket bound without listening: a connection to its port is refused, and
// no other socket can bind the port while it is held (no SO_REUSEADDR). Node
// cannot bind a TCP socket without listening, so python3 holds it, until its
// input ends.
const HOLD = `
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.bind(('127.0.0.1', 0))
print(s.getsockname()[1], flush=True)
sys.stdin.read()
`;

/** A loopback port held so that connecting to it is refused (needs python3). */
export class RefusedPort {
  static async start() {
    const child = track(spawn('python3', ['-c', HOLD], { stdio: ['pipe', 'pipe', 'pipe'] }));
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const line = await new Promise((resolve, reject) => {
      readline.createInterface({ input: child.stdout }).once('line', resolve);
      child.once('error', reject);
      child.once('exit', (code) => reject(new Error(`python3 holding a port ended (${code}): ${stderr}`)));
    });
    return new RefusedPort(child, Number(line));
  }

  constructor(child, port) {
    this.child = child;
    this.port = port;
  }

  async stop() {
    this.child.stdin.end();
    await end(this.child.pid);
  }
}

/**
 * A port on 127.0.0.1 that nothing listens on at the moment of asking, and
 * that anything may take right after: prefer RefusedPort or a listener on
 * port 0.
 */
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

/** A loopback TCP peer: keeps every connection, records what they send; `echo` sends it back. */
export class TcpPeer {
  static async start({ echo = false } = {}) {
    const peer = new TcpPeer(echo);
    await new Promise((resolve, reject) => {
      peer.server.once('error', reject);
      peer.server.listen(0, '127.0.0.1', resolve);
    });
    peer.port = peer.server.address().port;
    return peer;
  }

  constructor(echo) {
    this.sockets = [];
    this.chunks = [];
    this.count = 0;
    this.server = net.createServer((socket) => {
      this.sockets.push(socket);
      socket.on('data', (d) => {
        this.chunks.push(d);
        this.count += d.length;
        if (echo) socket.write(d);
      });
      socket.on('error', () => {});
    });
  }

  /** The newest connection. */
  get socket() {
    return this.sockets.at(-1);
  }

  /** Everything received so far. */
  get received() {
    if (this.chunks.length > 1) this.chunks = [Buffer.concat(this.chunks)];
    return this.chunks[0] ?? Buffer.alloc(0);
  }

  text() {
    return this.received.toString('latin1');
  }

  write(data) {
    const buf = typeof data === 'string' ? Buffer.from(data, 'latin1') : Buffer.from(data);
    return new Promise((resolve, reject) => this.socket.write(buf, (e) => (e ? reject(e) : resolve())));
  }

  async stop() {
    for (const s of this.sockets) s.destroy();
    await new Promise((resolve) => this.server.close(resolve));
  }
}
