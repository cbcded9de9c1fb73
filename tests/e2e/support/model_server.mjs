// A loopback stand-in for the model-hosting site: every path answers a body of the asked
// size that starts as a model file of its kind does (GGUF for ".gguf", ggml for ".bin"), so
// only a published checksum tells it from the real file; a body can be held half-way until
// the test lets it go, so a download's progress is seen for sure.
import { createServer } from 'node:http';

const CHUNK = Buffer.alloc(1 << 20, 0x5a);
// The ggml loader's magic is the uint32 0x67676d6c, stored little-endian.
const MAGIC = { gguf: Buffer.from('GGUF'), bin: Buffer.from('lmgg') };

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
    const magic = MAGIC[file.split('.').pop()] ?? Buffer.alloc(0);
    while (sent < size) {
      if (hold && sent >= size / 2) await hold.released;
      let piece = CHUNK.subarray(0, Math.min(CHUNK.length, size - sent));
      if (sent === 0) piece = Buffer.concat([magic, piece.subarray(magic.length)]);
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
