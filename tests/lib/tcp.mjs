// Loopback TCP for tests: a free port, and a peer that plays the far end.
//
//   const peer = await TcpPeer.start();    // listens on 127.0.0.1:peer.port
//   await peer.write('pong');              // to the newest connection
//   peer.received; peer.count; peer.text() // everything any connection sent
//   peer.socket; peer.sockets              // the newest connection; all of them
//   await peer.stop();
import net from 'node:net';

/** A port on 127.0.0.1 that nothing listens on (at the moment of asking). */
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
