// A fake of the platform's relay for tests: TCP on 127.0.0.1. A connection
// first sends the device's IMEI (nothing before or after it); the relay then
// connects to that device's own endpoint (a velantor-devsim started with
// --tcp) and carries bytes both ways unchanged. Tests can drop every
// connection, or keep the connections while carrying nothing, to see the
// application notice and reconnect.
import net from 'node:net';

/**
 * Starts the relay. `devices` maps an IMEI to {host, port} of the device.
 * Returns {ip, port, greetings, connections(), drop(), stall(on), close()}.
 */
export async function startFakeRelay({ devices = {} } = {}) {
  const links = new Set();
  const greetings = [];
  let stalled = false;

  const server = net.createServer((client) => {
    let buffered = Buffer.alloc(0);
    let device = null;
    const link = { client, device: null, imei: null };
    links.add(link);
    const end = () => {
      links.delete(link);
      client.destroy();
      link.device?.destroy();
    };
    client.on('error', end);
    client.on('close', end);
    client.on('data', (chunk) => {
      if (device) {
        if (!stalled) device.write(chunk);
        return;
      }
      buffered = Buffer.concat([buffered, chunk]);
      const text = buffered.toString('latin1');
      // The greeting is the IMEI alone: whatever comes before the first frame.
      const imei = Object.keys(devices).find((k) => text.startsWith(k));
      if (!imei) {
        if (buffered.length > 64 || text.includes('*')) end();
        return;
      }
      greetings.push(imei);
      link.imei = imei;
      const rest = buffered.subarray(Buffer.byteLength(imei, 'latin1'));
      buffered = Buffer.alloc(0);
      const target = devices[imei];
      device = net.connect(target.port, target.host ?? '127.0.0.1');
      link.device = device;
      device.on('data', (d) => { if (!stalled && !client.destroyed) client.write(d); });
      device.on('error', end);
      device.on('close', end);
      if (rest.length) device.write(rest);
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    ip: '127.0.0.1',
    port: server.address().port,
    greetings,
    /** The open relayed connections, as {imei}. */
    connections: () => [...links].map((l) => ({ imei: l.imei })),
    /** Closes every relayed connection, both sides. */
    drop() { for (const l of [...links]) { links.delete(l); l.client.destroy(); l.device?.destroy(); } },
    /** While on, bytes are swallowed in both directions; the connections stay open. */
    stall(on = true) { stalled = on; },
    close: () => new Promise((resolve) => {
      for (const l of [...links]) { l.client.destroy(); l.device?.destroy(); }
      server.close(() => resolve());
    }),
  };
}
