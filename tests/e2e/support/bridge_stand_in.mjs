// Serves the built page and speaks the program's bridge protocol (POST /ipc/NAME with a
// Bearer key, GET /events as text/event-stream), so a test can send the exact events it
// needs and read back every command the page called.
import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const PAGE_DIR = fileURLToPath(new URL('../../../ui/dist/', import.meta.url));
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.mp3': 'audio/mpeg',
};

function read_body(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    request.on('error', reject);
  });
}

function send_json(response, status, value) {
  response.writeHead(status, { 'Content-Type': 'application/json' });
  response.end(JSON.stringify(value));
}

// Only files inside the page folder are served; anything else is 404.
async function serve_file(response, url_path) {
  const relative = decodeURIComponent(url_path === '/' ? '/index.html' : url_path);
  const file = path.resolve(PAGE_DIR, `.${relative}`);
  if (!file.startsWith(PAGE_DIR)) return send_json(response, 404, 'not found');
  try {
    const bytes = await readFile(file);
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    response.end(bytes);
  } catch {
    send_json(response, 404, 'not found');
  }
}

// replies: command name -> (args) => JSON value, or a thrown text for a refusal.
export async function start_bridge_stand_in({ label, replies = {} }) {
  await readFile(path.join(PAGE_DIR, 'index.html')).catch(() => {
    throw new Error(`bridge stand-in: ${PAGE_DIR}index.html is missing; build the page first`);
  });
  const key = randomBytes(32).toString('hex');
  const calls = [];
  const streams = new Set();

  const server = createServer(async (request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const authorised = request.headers.authorization === `Bearer ${key}`;
    if (url.pathname.startsWith('/ipc/') && request.method === 'POST') {
      if (!authorised) return send_json(response, 401, 'unauthorized');
      const name = decodeURIComponent(url.pathname.slice('/ipc/'.length));
      const text = await read_body(request);
      const args = text ? JSON.parse(text) : {};
      calls.push({ name, args });
      const reply = replies[name];
      if (!reply) return send_json(response, 400, `Command ${name} not found`);
      try {
        return send_json(response, 200, (await reply(args)) ?? null);
      } catch (error) {
        return send_json(response, 400, String(error));
      }
    }
    if (url.pathname === '/events' && request.method === 'GET') {
      if (!authorised) return send_json(response, 401, 'unauthorized');
      response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      response.flushHeaders();
      streams.add(response);
      request.on('close', () => streams.delete(response));
      return;
    }
    if (request.method === 'GET') return serve_file(response, url.pathname);
    send_json(response, 405, 'method not allowed');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();

  return {
    url: `http://127.0.0.1:${port}/#label=${label}&key=${key}`,
    calls,
    // The commands called so far under one name, as their argument objects.
    calls_of(name) {
      return calls.filter((call) => call.name === name).map((call) => call.args);
    },
    stream_count() {
      return streams.size;
    },
    emit(name, payload) {
      const frame = `event: ${name}\ndata: ${JSON.stringify(payload)}\n\n`;
      for (const stream of streams) stream.write(frame);
    },
    async close() {
      for (const stream of streams) stream.end();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
