// A loopback stand-in for the model-hosting site: every path answers a body of the asked
// size; a body can be held half-way until the test lets it go, so a download's progress
// is seen for sure.
import { createServer } from 'node:http';

const CHUNK = Buffer.alloc(1 << 20, 0x5a);

export async function start_model_server(sizes) {
  const requests = [];
  const holds = new Map();
  const server = createServer(async (request, response) => {
    requests.push(request.url);
    const file = request.url.split('/').pop();
    const size = sizes[file];
    if (!size) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Length': size, 'Content-Type': 'application/octet-stream' });
    let sent = 0;
    const hold = holds.get(file);
    while (sent < size) {
      if (hold && sent >= size / 2) await hold.released;
      const piece = CHUNK.subarray(0, Math.min(CHUNK.length, size - sent));
      sent += piece.length;
      if (!response.write(piece)) await new Promise((resolve) => response.once('drain', resolve));
    }
    response.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    site: `http://127.0.0.1:${server.address().port}/mirror`,
    requests,
    // Holds the body of `file` half-way; the returned function lets it go on.
    hold(file) {
      let release;
      const released = new Promise((resolve) => (release = resolve));
      holds.set(file, { released, release });
      return release;
    },
    close: () =>
      new Promise((resolve) => {
        for (const { release } of holds.values()) release();
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}
