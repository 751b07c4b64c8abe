// The tests' own web server, on the loopback interface: it serves the page's
// folder as scripts/lib/web serve does (the precompressed copies where the
// browser takes them, the files named by their content as never changing),
// records every request, and can misbehave in the ways a table server can.
// Every answer carries the policy of the served index.html, as scripts/lib/web serve's do.
// Its folder can be replaced (a new release published), the files it
// serves held back until a test lets them go, or answered 404 as a host
// being updated does; the module's type can be another a host sends.
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { TABLE, product } from './product.mjs';

export { TABLE };
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.css': 'text/css', '.js': 'text/javascript',
  '.wasm': 'application/wasm', '.webmanifest': 'application/manifest+json',
  '.png': 'image/png', '.TXT': 'text/plain', '': 'application/octet-stream',
};

// table: one of
//   {body}                 served whole
//   {status}               that status with an HTML page
//   {status, body}         that status with that body
//   {trickle: body}        the body a few bytes a second, never ending
//   {cut: body}            half the body, no length, then the connection closed
//   {cutWithLength: body}  the full length announced, half the body, then closed
//   {stall: true}          headers never sent
// A name that carries its content's digest (page.0123456789abcdef.css).
export const CONTENT_NAMED = /\.[0-9a-f]{16}\.[a-z]+$/;

// The Content-Security-Policy in the meta element of a folder's index.html.
const policies = new Map();
function policy(folder) {
  if (!policies.has(folder)) {
    const page = fs.readFileSync(path.join(folder, 'index.html'), 'utf8');
    const found = page.match(/<meta http-equiv="Content-Security-Policy" content="([^"]*)">/);
    if (!found) throw new Error(`${folder}/index.html carries no Content-Security-Policy`);
    const value = found[1].replaceAll('&#39;', "'").replaceAll('&quot;', '"').replaceAll('&amp;', '&');
    policies.set(folder, `${value}; ${product.web_framing}`);
  }
  return policies.get(folder);
}

// Every port a server of this test process has had. A server on one of them
// again has an earlier test's origin, and with it the service worker and the
// caches the browser keeps for that origin: in Firefox a new server's page,
// framed, was answered by an old test's worker and never asked for.
const usedPorts = new Set();

// Listens on a loopback port no server of this process has had; the ports
// it is given again stay held until then, so that none comes back twice.
async function listenOnNewPort(makeServer) {
  const held = [];
  try {
    for (;;) {
      const candidate = makeServer();
      await new Promise((resolve) => candidate.listen(0, '127.0.0.1', resolve));
      const { port } = candidate.address();
      if (!usedPorts.has(port)) {
        usedPorts.add(port);
        return candidate;
      }
      held.push(candidate);
    }
  } finally {
    await Promise.all(held.map((probe) => new Promise((resolve) => probe.close(resolve))));
  }
}

// A loopback port no server of this process has had, for a server run as a
// child process, which cannot be handed a socket.
export async function freePort() {
  const probe = await listenOnNewPort(() => net.createServer());
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

export async function startServer(folder) {
  const server = {
    folder,
    table: { body: fs.readFileSync(path.join(folder, TABLE)) },
    refuse: false,
    requests: [],
    // (name) => a promise to wait for before answering, or null
    hold: () => null,
    // name -> HTML: pages of the tests' own beside the page's, sent with
    // no policy
    pages: {},
    // (name) => whether to answer 404 for a file that is there
    missing: () => false,
    // name -> the bytes to send instead of the file's
    bodies: {},
    // The module's Content-Type; null sends none.
    wasmType: 'application/wasm',
    // Whether the policy is sent (its frame-ancestors with it).
    sendPolicy: true,
  };
  const trickles = new Set();
  const sockets = new Set();
  async function handle(request, response) {
    server.requests.push({ method: request.method, url: request.url, host: request.headers.host });
    // A folder is its index.html (the page at /, or a copy at /a/).
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname).replace(/^\/+/, '')
      .replace(/(^|\/)$/, '$1index.html');
    if (name === TABLE) return serveTable(server.table, response);
    if (Object.hasOwn(server.pages, name)) {
      response.writeHead(200, { 'Content-Type': TYPES['.html'] });
      return response.end(server.pages[name]);
    }
    const CSP = server.sendPolicy ? { 'Content-Security-Policy': policy(server.folder) } : {};
    const root = server.folder;
    const file = path.join(root, name);
    const held = server.hold(name);
    if (held) await held;
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()
        || server.missing(name)) {
      response.writeHead(404, { 'Content-Type': 'text/html', ...CSP });
      return response.end('<!DOCTYPE html><title>404</title><h1>Not found</h1>\n');
    }
    const accepted = String(request.headers['accept-encoding'] ?? '').split(/\s*,\s*/).map((coding) => coding.split(';')[0]);
    const replaced = Object.hasOwn(server.bodies, name) ? server.bodies[name] : null;
    const encoding = replaced ? undefined : ['br', 'gzip'].find((coding) => accepted.includes(coding)
      && fs.existsSync(`${file}.${coding === 'br' ? 'br' : 'gz'}`));
    const body = replaced ?? fs.readFileSync(encoding ? `${file}.${encoding === 'br' ? 'br' : 'gz'}` : file);
    const type = path.extname(file) === '.wasm' ? server.wasmType : TYPES[path.extname(file)] ?? TYPES[''];
    response.writeHead(200, {
      ...(type === null ? {} : { 'Content-Type': type }),
      'Content-Length': body.length,
      ...(encoding ? { 'Content-Encoding': encoding } : {}),
      Vary: 'Accept-Encoding',
      ...CSP,
      'X-Content-Type-Options': 'nosniff',
      'Cache-Control': CONTENT_NAMED.test(name) ? 'public, max-age=31536000, immutable' : 'no-cache',
    });
    response.end(request.method === 'HEAD' ? undefined : body);
  }
  const http_ = await listenOnNewPort(() => http.createServer(handle));
  http_.on('connection', (socket) => {
    if (server.refuse) { socket.destroy(); return; }
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  function serveTable(table, response) {
    const headers = { 'Content-Type': 'text/plain', 'Cache-Control': 'no-cache' };
    if (table.body) {
      response.writeHead(table.status ?? 200, { ...headers, 'Content-Length': table.body.length });
      response.end(table.body);
    } else if (table.trickle) {
      // Each part answers within the time to the answer; the whole never ends.
      response.writeHead(200, headers);
      let at = 0;
      const timer = setInterval(() => {
        if (at >= table.trickle.length || response.destroyed) { clearInterval(timer); trickles.delete(timer); return; }
        response.write(table.trickle.subarray(at, at + 16));
        at += 16;
      }, 500);
      trickles.add(timer);
    } else if (table.status) {
      response.writeHead(table.status, { 'Content-Type': 'text/html' });
      response.end(`<!DOCTYPE html><title>${table.status}</title><h1>Error ${table.status}</h1>\n`);
    } else if (table.cut || table.cutWithLength) {
      const body = table.cut || table.cutWithLength;
      // In the middle of a row, well before the rows the bands read end;
      // written raw, so that no chunked framing tells the browser it is cut.
      const half = body.indexOf('\t', body.length >> 1);
      const socket = response.socket;
      response.detachSocket(socket);
      const length = table.cut ? '' : `Content-Length: ${body.length}\r\n`;
      socket.write(`HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n${length}Connection: close\r\n\r\n`);
      socket.end(body.subarray(0, half));
    } else if (table.stall) {
      // Holds the request open; stop() ends it.
    }
  }
  server.port = http_.address().port;
  server.origin = `http://127.0.0.1:${server.port}`;
  server.url = `${server.origin}/`;
  // Cuts every connection and refuses new ones: the network is gone.
  server.goOffline = () => {
    server.refuse = true;
    for (const timer of trickles) clearInterval(timer);
    for (const socket of sockets) socket.destroy();
  };
  server.stop = () => new Promise((resolve) => {
    server.goOffline();
    http_.close(() => resolve());
  });
  return server;
}
