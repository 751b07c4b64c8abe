// The page in Chromium, Firefox and WebKit, served on the loopback interface
// by the tests' own server. The pictures are compared, pixel for pixel, with
// those of the native reference tool (palette_picture), which runs the same
// drawing run on the same tables.
//
// Environment: PALETTES_SITE (the staged page, default build-web/site),
// PALETTES_SITE_A and PALETTES_SITE_B (the same page staged as two other
// releases whose files have the same sizes, defaults build-web/site-a and
// build-web/site-b), PALETTE_PICTURE (default build/tools/palette_picture),
// PALETTES_ENGINES (default all three), PALETTES_WEB_SCREENSHOT (where the
// Chromium test puts the page's screenshot; default
// build-web/screenshot-web.png).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { KnownDevices } from 'puppeteer-core';
import { ENGINES, launch, waitForState } from './engines.mjs';
import { HEIGHT, TABLE, WIDTH, headerPolicy, pagePolicy, product } from './product.mjs';
import { CONTENT_NAMED, freePort, startServer } from './server.mjs';

const root = path.resolve(import.meta.dirname, '..', '..');
const site = path.resolve(root, process.env.PALETTES_SITE ?? 'build-web/site');
const siteA = path.resolve(root, process.env.PALETTES_SITE_A ?? 'build-web/site-a');
const siteB = path.resolve(root, process.env.PALETTES_SITE_B ?? 'build-web/site-b');
const pictureTool = path.resolve(root, process.env.PALETTE_PICTURE ?? 'build/tools/palette_picture');
const screenshot = path.resolve(root, process.env.PALETTES_WEB_SCREENSHOT ?? 'build-web/screenshot-web.png');
const engines = (process.env.PALETTES_ENGINES ?? ENGINES.join(',')).split(',');

const bundled = fs.readFileSync(path.join(site, TABLE));
// A second table: the bundled one with X and Z swapped, so that bands 3 and 4
// change colour.
const second = Buffer.from(bundled.toString('latin1').split('\n').map((line, i) => {
  if (i < 3) return line;
  const cells = line.split('\t');
  if (cells.length !== 4) return line;
  const end = cells[3].endsWith('\r') ? '\r' : '';
  return [cells[0], cells[3].replace('\r', ''), cells[2], cells[1] + end].join('\t');
}).join('\n'), 'latin1');
assert.notDeepEqual(second, bundled);

// The reference tool's picture for a table (or none) as RGBA, alpha 255.
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'palettes-reference-'));
function reference(table) {
  const folder = fs.mkdtempSync(path.join(scratch, 'table-'));
  if (table) fs.writeFileSync(path.join(folder, TABLE), table);
  const out = path.join(folder, 'picture.ppm');
  try {
    execFileSync(pictureTool, [folder, out], { stdio: ['ignore', 'ignore', 'pipe'], timeout: 60000 });
  } catch (error) {
    if (table) throw error;  // without a table the tool reports the error and exits 1
  }
  const ppm = fs.readFileSync(out);
  const header = `P6\n${WIDTH} ${HEIGHT}\n255\n`;
  assert.equal(ppm.subarray(0, header.length).toString('latin1'), header, `the reference is a ${WIDTH} x ${HEIGHT} PPM`);
  const rgb = ppm.subarray(header.length);
  const rgba = Buffer.alloc(WIDTH * HEIGHT * 4);
  for (let i = 0; i < WIDTH * HEIGHT; i += 1) {
    rgb.copy(rgba, i * 4, i * 3, i * 3 + 3);
    rgba[i * 4 + 3] = 255;
  }
  return rgba;
}
const pictures = {};
before(() => {
  pictures.bundled = reference(bundled);
  pictures.second = reference(second);
  pictures.none = reference(null);
});
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

function assertSamePicture(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: size`);
  let differing = 0;
  let first = -1;
  for (let i = 0; i < actual.length; i += 4) {
    if (actual.readUInt32BE(i) !== expected.readUInt32BE(i)) {
      differing += 1;
      if (first < 0) first = i / 4;
    }
  }
  assert.equal(differing, 0, `${what}: ${differing} pixels differ, the first at x ${first % WIDTH}, y ${Math.floor(first / WIDTH)}`
    + (first < 0 ? '' : `: ${actual.subarray(first * 4, first * 4 + 4).toString('hex')} instead of ${expected.subarray(first * 4, first * 4 + 4).toString('hex')}`));
}

const CANVAS = `(() => {
  const data = document.getElementById('image').getContext('2d').getImageData(0, 0, ${WIDTH}, ${HEIGHT}).data;
  let text = '';
  for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
  return btoa(text);
})()`;
async function canvas(page) {
  return Buffer.from(await page.run(CANVAS), 'base64');
}
async function open(page, server) {
  await page.goto(server.url);
  await waitForState(page, ['ready']);
}
async function reload(page) {
  await page.reload();
  await waitForState(page, ['ready']);
}
async function startAndWait(page) {
  await page.click('#start');
  return waitForState(page, ['ready', 'error', 'ended']);
}
const table = (page) => page.run('document.documentElement.dataset.table');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A release: its name (index.html's data-release) and the files of the page
// (the table, the licence, the worker and the compressed copies aside).
function release(folder) {
  const name = fs.readFileSync(path.join(folder, 'index.html'), 'latin1').match(/data-release="([0-9a-f]+)"/)[1];
  const files = fs.readdirSync(folder, { recursive: true }).map(String)
    .filter((file) => file === 'index.html' || CONTENT_NAMED.test(file)).map((file) => `/${file}`);
  return { name, files };
}
// The paths of everything this document loaded from origin, itself included
// (but the server's worker, which the page reads to learn the release there).
const LOADED = `[location.href, ...performance.getEntriesByType('resource').map((entry) => entry.name)]
  .map((name) => new URL(name)).filter((url) => url.origin === location.origin)
  .map((url) => url.pathname === '/' ? '/index.html' : url.pathname)
  .filter((file) => file !== '/service-worker.js')`;
// The name of the cache a release's worker keeps its files in, at a folder.
const pageCache = (name, folder = '/') => `palettes-page-${name} ${folder}`;
// Waits until the page shows release name, ready; the page may reload itself
// on the way (an evaluation in a document going away fails).
async function waitForRelease(page, name, ms = 30000) {
  const end = Date.now() + ms;
  let seen;
  while (Date.now() < end) {
    seen = await page.run(`[document.documentElement.dataset.release, document.documentElement.dataset.state]`)
      .catch((error) => String(error.message));
    if (Array.isArray(seen) && seen[0] === name && seen[1] === 'ready') return;
    await sleep(100);
  }
  const workers = await page.run(`navigator.serviceWorker.getRegistration().then((r) => [r?.installing?.scriptURL,
    r?.waiting?.scriptURL, r?.active?.scriptURL, navigator.serviceWorker.controller?.scriptURL])`).catch((error) => error.message);
  throw new Error(`the page did not become release ${name}, ready: ${JSON.stringify(seen)}; `
    + `the workers installing, waiting, active, in control: ${JSON.stringify(workers)}`
    + (page.messages ? `; the page logged: ${JSON.stringify(page.messages.slice(-10))}` : ''));
}


// A release copied over a served folder file by file, every file given the
// same time, as unpacking a zip with fixed times does: a host that derives
// its validators from times and sizes sees index.html and the worker as
// unchanged where the releases' sizes are equal.
const ZIP_TIME = new Date('2026-01-01T00:00:00Z');
function copyRelease(from, to) {
  for (const name of fs.readdirSync(from, { recursive: true }).map(String)) {
    const source = path.join(from, name);
    if (!fs.statSync(source).isFile()) continue;
    fs.mkdirSync(path.dirname(path.join(to, name)), { recursive: true });
    fs.copyFileSync(source, path.join(to, name));
    fs.utimesSync(path.join(to, name), ZIP_TIME, ZIP_TIME);
  }
}
// A server run as a child process, once it answers at url.
async function startChild(what, command, args, url, options = {}) {
  let errors = '';
  const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'pipe'], ...options });
  child.stderr.on('data', (data) => { errors += data; });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  for (let i = 0; ; i += 1) {
    if (child.exitCode !== null || i === 100) {
      child.kill();
      throw new Error(`${what} did not start: ${errors}`);
    }
    if (await fetch(url, { signal: AbortSignal.timeout(1000) }).then(() => true, () => false)) break;
    await sleep(100);
  }
  return { url, stop: async () => { child.kill(); await ended; } };
}
// python3 -m http.server on the loopback interface, serving a folder: it
// sends Last-Modified and answers If-Modified-Since with 304.
async function startPythonServer(folder) {
  const port = await freePort();
  return startChild('http.server', 'python3', ['-m', 'http.server', '--bind', '127.0.0.1', '--directory', folder, String(port)],
    `http://127.0.0.1:${port}/`);
}
// nginx as Debian installs it, with its defaults (Last-Modified, and an ETag
// of the file's time and size) and its types, serving a folder.
async function startNginx(folder) {
  const prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'palettes-nginx-'));
  const port = await freePort();
  const temp = ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map((kind) => `${kind}_temp_path ${prefix}/${kind};`).join(' ');
  fs.writeFileSync(path.join(prefix, 'nginx.conf'), `worker_processes 1; daemon off; pid ${prefix}/nginx.pid;
error_log stderr;
events { worker_connections 64; }
http { include /etc/nginx/mime.types; default_type application/octet-stream; access_log off; ${temp}
  server { listen 127.0.0.1:${port}; root ${folder}; } }
`);
  const server = await startChild('nginx', '/usr/sbin/nginx', ['-p', prefix, '-e', 'stderr', '-c', path.join(prefix, 'nginx.conf')],
    `http://127.0.0.1:${port}/`);
  return { url: server.url, stop: async () => { await server.stop(); fs.rmSync(prefix, { recursive: true, force: true }); } };
}
// npx serve (web/tests/package-lock.json's), with its defaults, serving a
// folder; it asks no registry for a newer version of itself.
async function startNpxServe(folder) {
  const port = await freePort();
  return startChild('serve', path.join(import.meta.dirname, 'node_modules', '.bin', 'serve'),
    ['--no-clipboard', '--no-request-logging', '--listen', `tcp://127.0.0.1:${port}`, folder], `http://127.0.0.1:${port}/`,
    { env: { ...process.env, NO_UPDATE_CHECK: '1' } });
}
// Waits for release name, reloading the page once more if it has not come
// after the first reload: a visitor reloads at most twice.
async function reloadUntilRelease(page, name) {
  await page.reload();
  try {
    await waitForRelease(page, name, 20000);
  } catch (error) {
    await page.reload();
    await waitForRelease(page, name, 20000);
  }
}
const START_BOX = `(() => { const box = document.getElementById('start').getBoundingClientRect();
  return [box.left, box.top, box.width, box.height]; })()`;
const WORKER_ACTIVE = 'navigator.serviceWorker.ready.then((registration) => !!registration.active)';

// What a person on a small screen meets, measured in the page: no sideways
// scrolling, the whole picture on screen in its 4 : 1 shape, Start and exit
// of at least 44 x 44, no visible text under 12 px, and the scaling that
// suits the screen's device pixels.
const SMALL_SCREEN = `(() => {
  const rect = (element) => element.getBoundingClientRect();
  const image = document.getElementById('image');
  const picture = rect(image);
  const small = [];
  for (const element of document.querySelectorAll('body *')) {
    const text = [...element.childNodes].some((node) => node.nodeType === 3 && node.textContent.trim() !== '');
    const shown = element.getClientRects().length > 0 && rect(element).width > 1;
    const size = parseFloat(getComputedStyle(element).fontSize);
    if (text && shown && size < 12) small.push(element.className + ' ' + size + ' px');
  }
  return {
    sideways: document.documentElement.scrollWidth - innerWidth,
    picture: [picture.left >= 0, picture.top >= 0, picture.right <= innerWidth, picture.bottom <= innerHeight,
      Math.abs(picture.width / picture.height - 4) < 0.01],
    buttons: ['start', 'exit'].map((id) => rect(document.getElementById(id)))
      .every((box) => box.width >= 44 && box.height >= 44),
    small,
    smooth: image.classList.contains('smooth') === (picture.width * devicePixelRatio < ${WIDTH}),
  };
})()`;
const FITS = { sideways: 0, picture: [true, true, true, true, true], buttons: true, small: [], smooth: true };
const BOX = `(() => { const box = document.getElementById('box');
  return { open: box.open, caption: document.getElementById('box-caption').textContent,
           message: document.getElementById('box-message').textContent, focus: document.activeElement.id }; })()`;

for (const engine of engines) {
  describe(engine, { timeout: 300000 }, () => {
    let page;
    const servers = [];
    // A server, so an origin, for each test: its own service worker and
    // Cache Storage, as in a fresh profile.
    async function serve() {
      const server = await startServer(site);
      servers.push(server);
      return server;
    }
    before(async () => { page = await launch(engine); }, { timeout: 90000 });
    after(async () => {
      await page?.close();
      for (const server of servers) await server.stop();
    }, { timeout: 30000 });

    test('draws the bundled table as the Linux program does, asking no other origin', { timeout: 60000 }, async () => {
      const server = await serve();
      await open(page, server);
      assert.equal(await page.run('document.title'), 'PaletteForm');
      // As wide as the window and wider, with a mouse: the window's layout, to the pixel.
      assert.deepEqual(await page.run(`['start', 'exit', 'image'].map((id) => {
        const box = document.getElementById(id).getBoundingClientRect();
        return [box.left, box.top, box.width, box.height]; })
        .concat([getComputedStyle(document.querySelector('.credit')).fontSize, innerWidth >= ${WIDTH + 4}])`),
      [[7, 7, 65, 26], [78, 7, 66, 26], [0, 39, WIDTH, HEIGHT], '9px', true]);
      assert.equal(await table(page), 'fetched');
      assert.equal(await startAndWait(page), 'ready');
      assertSamePicture(await canvas(page), pictures.bundled, 'the bundled table');
      // Everything the page loaded, as the page and the browser record it,
      // and every request the server saw, came from its own origin.
      const loaded = await page.run(`performance.getEntries().map((entry) => entry.name)
        .filter((name) => /^[a-z]+:/.test(name))`);
      const asked = [...loaded, ...(page.requests ?? [])].filter((url) => !url.startsWith('data:'));
      assert.ok(asked.length >= 5, `the page's own requests are recorded: ${asked}`);
      assert.deepEqual(asked.filter((url) => new URL(url).origin !== server.origin), []);
      assert.deepEqual(server.requests.filter((request) => request.host !== `127.0.0.1:${server.port}`), []);
      if (engine === 'chromium') {
        // What Chromium requires before it offers to install the page.
        const session = await page.page.createCDPSession();
        const { installabilityErrors } = await session.send('Page.getInstallabilityErrors');
        assert.deepEqual(installabilityErrors, []);
        const shot = await page.page.screenshot({ clip: { x: 0, y: 0, width: WIDTH + 4, height: 39 + HEIGHT + 6 } });
        fs.mkdirSync(path.dirname(screenshot), { recursive: true });
        fs.writeFileSync(screenshot, shot);
      }
    });

    test('draws a second table served beside the page', { timeout: 60000 }, async () => {
      const server = await serve();
      server.table = { body: second };
      await open(page, server);
      assert.equal(await table(page), 'fetched');
      assert.equal(await startAndWait(page), 'ready');
      assertSamePicture(await canvas(page), pictures.second, 'the second table');
    });

    test('without a table: "File not found." at band 3, bands 1-2 drawn, 3-4 white; the page stays usable', { timeout: 60000 }, async () => {
      const server = await serve();
      server.table = { status: 404 };
      await open(page, server);
      assert.equal(await table(page), 'none');
      assert.equal(await startAndWait(page), 'error');
      assert.deepEqual(await page.run(BOX), { open: true, caption: 'palettes', message: 'File not found.', focus: 'box-ok' });
      const picture = await canvas(page);
      assertSamePicture(picture, pictures.none, 'without a table');
      assert.ok(picture.subarray(100 * WIDTH * 4).every((byte) => byte === 255), 'bands 3 and 4 are white');
      assert.ok(picture.subarray(0, 100 * WIDTH * 4).some((byte) => byte !== 255), 'bands 1 and 2 are drawn');
      await page.click('#box-ok');
      await waitForState(page, ['ready']);
      assert.equal((await page.run(BOX)).open, false);
      assert.equal(await startAndWait(page), 'error', 'Start works again after the box');
      await page.click('#box-ok');
      await waitForState(page, ['ready']);
    });

    test('a table cut short, refused or not served leaves the last whole table', { timeout: 90000 }, async () => {
      const server = await serve();
      server.table = { body: second };
      await open(page, server);
      assert.equal(await table(page), 'fetched');
      const cases = [
        ['no length, the connection closed in a row', { cut: bundled }],
        ['the length announced, the connection closed early', { cutWithLength: bundled }],
        ['an error status with an HTML page', { status: 500 }],
        ['a body that is no table', { body: Buffer.from('<!DOCTYPE html><p>Moved</p>\n') }],
        ['a partial answer (206) holding a whole table', { status: 206, body: bundled }],
        ['a body over 1 MiB', { body: Buffer.concat([bundled, Buffer.alloc(product.download_max_bytes, '0\t0\t0\t0\r\n')]) }],
      ];
      for (const [what, served] of cases) {
        server.table = served;
        await reload(page).catch((error) => { throw new Error(`${what}: ${error.message}`); });
        assert.equal(await table(page), 'kept', `${what}; Cache Storage holds ${await page.run(`(async () =>
          JSON.stringify(await Promise.all((await caches.keys()).map(async (name) =>
            [name, (await (await caches.open(name)).keys()).map((request) => request.url)]))))()`)}`);
        assert.equal(await startAndWait(page), 'ready', what);
        assertSamePicture(await canvas(page), pictures.second, what);
      }
    });

    test('a server that stalls: "Start" is offered after 5 s, with the last whole table', { timeout: 60000 }, async () => {
      const server = await serve();
      server.table = { body: second };
      await open(page, server);
      server.table = { stall: true };
      await page.reload();
      const began = Date.now();
      // While the fetch waits, a status line says so.
      const STATUS = `[document.getElementById('status').textContent, document.getElementById('status').getAttribute('role'),
        document.documentElement.dataset.state]`;
      let fetching;
      for (let i = 0; i < 100; i += 1) {
        fetching = await page.run(STATUS);
        if (fetching[0] !== '' || fetching[2] !== 'loading') break;
        await sleep(50);
      }
      assert.deepEqual(fetching, ['Fetching the table\u2026', 'status', 'loading']);
      await waitForState(page, ['ready'], 20000);
      assert.deepEqual(await page.run(STATUS), ['', 'status', 'ready'], 'the status line is empty once the fetch is done');
      const waited = Date.now() - began;
      // After the 5 s to the answer, well before the 15 s in all.
      assert.ok(waited >= product.download_answer_ms - 1000 && waited < product.download_total_ms - 1000,
        `offered after ${waited} ms`);
      assert.equal(await table(page), 'kept', `what Cache Storage holds: ${await page.run(`(async () =>
        JSON.stringify(await Promise.all((await caches.keys()).map(async (name) =>
          [name, (await (await caches.open(name)).keys()).length]))))()`)}`);
      assert.equal(await startAndWait(page), 'ready');
      assertSamePicture(await canvas(page), pictures.second, 'after a stall');
    });

    test('after one visit, the page starts and draws with the server gone, having stored only its files and the table', { timeout: 60000 }, async () => {
      const server = await serve();
      await open(page, server);
      assert.equal(await page.run('navigator.serviceWorker.ready.then((registration) => !!registration.active)'), true);
      const stored = await page.run(`(async () => {
        const names = await caches.keys();
        const entries = {};
        for (const name of names) {
          entries[name] = (await (await caches.open(name)).keys()).map((request) => new URL(request.url).pathname).sort();
        }
        const databases = indexedDB.databases ? (await indexedDB.databases()).map((db) => db.name) : [];
        return { entries, local: localStorage.length, session: sessionStorage.length, databases,
                 cookies: document.cookie };
      })()`);
      const kept = pageCache(release(site).name);
      assert.deepEqual(Object.keys(stored.entries).sort(), [kept, 'palettes-table'].sort(), JSON.stringify(stored));
      assert.deepEqual(stored.entries['palettes-table'], [`/${TABLE}`]);
      assert.deepEqual(stored.entries[kept].filter((file) => /TXT$/.test(file)), [], 'the worker keeps no table');
      assert.deepEqual([stored.local, stored.session, stored.databases, stored.cookies], [0, 0, [], '']);
      await server.stop();
      await reload(page);
      assert.equal(await page.run('navigator.serviceWorker.controller !== null'), true, 'the worker serves the page');
      assert.equal(await table(page), 'kept');
      assert.equal(await startAndWait(page), 'ready');
      assertSamePicture(await canvas(page), pictures.bundled, 'offline');
    });

    test('Tab reaches Start, then exit', { timeout: 30000 }, async () => {
      await open(page, await serve());
      assert.equal(await page.run('document.activeElement === document.body'), true);
      await page.pressTab();
      assert.equal(await page.run('document.activeElement.id'), 'start');
      await page.pressTab();
      assert.equal(await page.run('document.activeElement.id'), 'exit');
    });

    test('a click during a run is handled after it; exit stops the page', { timeout: 60000 }, async () => {
      const server = await serve();
      await open(page, server);
      const logged = page.messages?.length;
      // Both clicks in one task: "exit" arrives while the run goes on.
      assert.equal(await page.run(`(() => { document.getElementById('start').click();
        const state = document.documentElement.dataset.state;
        document.getElementById('exit').click();
        return state; })()`), 'running');
      assert.equal(await waitForState(page, ['ended']), 'ended');
      assertSamePicture(await canvas(page), pictures.bundled, 'the run before exit');
      assert.deepEqual(await page.run(`[document.getElementById('start').disabled,
        document.getElementById('exit').disabled, document.getElementById('ended').hidden]`), [true, true, false]);
      // The tab was not opened by a script: exit does not ask to close it (a
      // refusal the browser would log).
      if (page.messages) assert.deepEqual(page.messages.slice(logged), []);
      await reload(page);
      assert.equal(await page.run('document.getElementById("start").disabled'), false, 'a reload starts it again');
    });


    test('an exception during a run shows the box, as any error does; the next run draws', { timeout: 60000 }, async () => {
      await open(page, await serve());
      await page.run(`(() => {
        const put = CanvasRenderingContext2D.prototype.putImageData;
        let calls = 0;
        CanvasRenderingContext2D.prototype.putImageData = function (...args) {
          calls += 1;
          if (calls === 50) throw new Error('a repaint failed');
          return put.apply(this, args);
        };
        window.restorePutImageData = () => { CanvasRenderingContext2D.prototype.putImageData = put; };
        return true;
      })()`);
      assert.equal(await startAndWait(page), 'error');
      assert.deepEqual(await page.run(BOX), { open: true, caption: 'palettes', message: 'a repaint failed.', focus: 'box-ok' });
      await page.click('#box-ok');
      await waitForState(page, ['ready']);
      await page.run('(restorePutImageData(), true)');
      assert.equal(await startAndWait(page), 'ready');
      assertSamePicture(await canvas(page), pictures.bundled, 'the run after the failed one');
    });

    test('a new release: the page runs the old one, then the new one, never a mix of both, and then works offline', { timeout: 90000 }, async () => {
      const a = release(site);
      const b = release(siteB);
      assert.notEqual(a.name, b.name);
      assert.deepEqual(a.files.filter((file) => b.files.includes(file) && !file.startsWith('/icons/')), ['/index.html'],
        'the releases share only index.html and the icons');
      const server = await serve();
      await open(page, server);
      assert.equal(await page.run('navigator.serviceWorker.ready.then((registration) => !!registration.active)'), true);
      // Release B published; its new files held back until A has been seen.
      let letGo;
      const gate = new Promise((resolve) => { letGo = resolve; });
      server.hold = (name) => (b.files.includes(`/${name}`) && !a.files.includes(`/${name}`) ? gate : null);
      server.folder = siteB;
      await reload(page);
      assert.equal(await page.run('document.documentElement.dataset.release'), a.name, 'first the release kept');
      assert.deepEqual((await page.run(LOADED)).filter((file) => !a.files.includes(file) && file !== `/${TABLE}`), []);
      letGo();
      await waitForRelease(page, b.name);
      assert.deepEqual((await page.run(LOADED)).filter((file) => !b.files.includes(file) && file !== `/${TABLE}`), []);
      assert.deepEqual(await page.run('caches.keys().then((names) => names.sort())'),
        [pageCache(b.name), 'palettes-table'].sort(), 'only the new release is kept');
      await server.stop();
      await reload(page);
      assert.equal(await page.run('document.documentElement.dataset.release'), b.name);
      assert.equal(await page.run('navigator.serviceWorker.controller !== null'), true);
      assert.equal(await startAndWait(page), 'ready');
      assertSamePicture(await canvas(page), pictures.bundled, 'release B offline');
    });

    test('a host updated file by file (the new worker, the old index.html): the new release does not install, the old one keeps working', { timeout: 90000 }, async () => {
      const a = release(site);
      const b = release(siteB);
      const mixed = fs.mkdtempSync(path.join(scratch, 'mixed-'));
      fs.cpSync(site, mixed, { recursive: true });
      for (const file of fs.readdirSync(siteB, { recursive: true }).map(String)) {
        if (/^service-worker\.js/.test(file) || CONTENT_NAMED.test(file.replace(/\.(gz|br)$/, ''))) {
          fs.cpSync(path.join(siteB, file), path.join(mixed, file));
        }
      }
      const server = await serve();
      await open(page, server);
      assert.equal(await page.run('navigator.serviceWorker.ready.then((registration) => !!registration.active)'), true);
      server.folder = mixed;
      await reload(page);
      // The new worker has begun when the server sees one of its files.
      const asked = () => server.requests.some((request) => b.files.includes(request.url) && !a.files.includes(request.url));
      const INSTALLING = 'navigator.serviceWorker.getRegistration().then((r) => [!!r.installing, !!r.waiting])';
      let state;
      for (let i = 0; i < 300; i += 1) {
        state = await page.run(INSTALLING);
        if (asked() && !state[0]) break;
        await sleep(50);
      }
      assert.ok(asked(), "the new worker asked for its release's files");
      assert.deepEqual(state, [false, false], 'the new worker was not installed');
      assert.deepEqual(await page.run('caches.keys().then((names) => names.sort())'),
        [pageCache(a.name), 'palettes-table'].sort());
      await server.stop();
      await reload(page);
      assert.equal(await page.run('document.documentElement.dataset.release'), a.name);
      assert.equal(await startAndWait(page), 'ready');
      assertSamePicture(await canvas(page), pictures.bundled, 'the old release offline');
    });

    // Hosts that derive their validators from a file's time and size.
    for (const [host, start] of [['python3 -m http.server', startPythonServer], ['nginx with its defaults', startNginx],
      ['npx serve', startNpxServe]]) {
      test(`a new release of the same sizes and times on ${host} reaches the visitor, then works offline`, { timeout: 120000 }, async () => {
        const a = release(siteA);
        const b = release(siteB);
        const sizes = (folder) => ['index.html', 'service-worker.js'].map((name) => fs.statSync(path.join(folder, name)).size);
        assert.deepEqual(sizes(siteA), sizes(siteB), 'the releases\' index.html and worker are of the same sizes');
        const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'palettes-host-'));
        fs.chmodSync(folder, 0o755);
        copyRelease(siteA, folder);
        const server = await start(folder);
        try {
          await page.goto(server.url);
          await waitForRelease(page, a.name);
          assert.equal(await page.run(WORKER_ACTIVE), true);
          await reload(page);
          assert.equal(await page.run('navigator.serviceWorker.controller !== null'), true);
          copyRelease(siteB, folder);
          await reloadUntilRelease(page, b.name);
          assert.deepEqual((await page.run(LOADED)).filter((file) => !b.files.includes(file) && file !== `/${TABLE}`), []);
        } finally {
          await server.stop();
        }
        try {
          await reload(page);
          assert.equal(await page.run('document.documentElement.dataset.release'), b.name, 'offline');
          assert.equal(await startAndWait(page), 'ready');
          assertSamePicture(await canvas(page), pictures.bundled, 'release B offline');
        } finally {
          fs.rmSync(folder, { recursive: true, force: true });
        }
      });
    }

    test('a page in use is not taken over by a new release; at the next visit it is', { timeout: 120000 }, async () => {
      const a = release(site);
      const b = release(siteB);
      const server = await serve();
      await open(page, server);
      assert.equal(await page.run(WORKER_ACTIVE), true);
      await reload(page);
      assert.equal(await startAndWait(page), 'ready');
      await page.run('(window.inUse = true)');
      server.folder = siteB;
      // The new worker registers when the page next looks (the page reads the
      // server's worker as it starts): this page does so by hand.
      const WAITING = `navigator.serviceWorker.getRegistration().then(async (registration) => {
        const found = (await (await fetch('service-worker.js', { cache: 'no-store' })).text()).match(/const RELEASE = '([0-9a-z]+)'/);
        await navigator.serviceWorker.register('service-worker.js?release=' + found[1], { updateViaCache: 'none' }).catch(() => {});
        for (let i = 0; i < 200 && !registration.waiting; i += 1) await new Promise((resolve) => setTimeout(resolve, 50));
        return !!registration.waiting;
      })`;
      assert.equal(await page.run(WAITING), true, 'the new release installed and waits');
      await sleep(1000);
      assert.deepEqual(await page.run(`[window.inUse, document.documentElement.dataset.release,
        navigator.serviceWorker.controller.scriptURL.endsWith('?release=${a.name}')]`), [true, a.name, true],
      'the page in use keeps its release and its worker');
      assert.equal(await startAndWait(page), 'ready');
      assertSamePicture(await canvas(page), pictures.bundled, 'the page in use');
      await reloadUntilRelease(page, b.name);
    });

    test('a host that sends the module with another type or none: the picture as the Linux program draws it', { timeout: 60000 }, async () => {
      for (const type of ['application/octet-stream', null]) {
        const server = await serve();
        server.wasmType = type;
        await open(page, server);
        assert.equal(await startAndWait(page), 'ready', String(type));
        assertSamePicture(await canvas(page), pictures.bundled, `the module sent as ${type}`);
      }
    });

    test('a module unequal to its digest is not run', { timeout: 60000 }, async () => {
      const server = await serve();
      const wasm = fs.readdirSync(site).find((name) => /^palettes\.[0-9a-f]{16}\.wasm$/.test(name));
      const other = fs.readdirSync(siteB).find((name) => /^palettes\.[0-9a-f]{16}\.wasm$/.test(name));
      server.bodies[wasm] = fs.readFileSync(path.join(siteB, other));
      await page.goto(server.url);
      assert.equal(await waitForState(page, ['failed', 'ready'], 40000), 'failed');
      const box = await page.run(BOX);
      assert.equal(box.open, true);
      assert.match(box.message, new RegExp(`^The page's file ${wasm.replaceAll('.', '\\.')} did not arrive`));
    });

    // The new index.html before its files: everything of B but index.html
    // and the icons held missing (the module, its script, the style), and
    // the page's own script as each case has it.
    for (const [what, script404, scriptWrong] of [
      ['its script there', false, false],
      ['its script missing too', true, false],
      ['its script unequal to its digest', false, true],
    ]) {
      test(`a host being updated, the new index.html before its files, ${what}: the page says it retries, then runs the new release`, { timeout: 90000 }, async () => {
        const b = release(siteB);
        const server = await serve();
        const script = b.files.find((file) => /^\/page\..*\.js$/.test(file)).slice(1);
        let arrived = false;
        server.missing = (name) => !arrived && (name !== script || script404) && b.files.includes(`/${name}`)
          && !name.startsWith('icons/') && name !== 'index.html';
        // Release A's script, of the same size: B's page refuses it.
        if (scriptWrong) {
          const other = fs.readdirSync(siteA).find((name) => /^page\.[0-9a-f]{16}\.js$/.test(name));
          server.bodies[script] = fs.readFileSync(path.join(siteA, other));
        }
        server.folder = siteB;
        await page.goto(server.url);
        const STATUS = `[document.getElementById('status').textContent, document.documentElement.dataset.state || '',
          document.getElementById('start').disabled]`;
        let seen;
        for (let i = 0; i < 200; i += 1) {
          seen = await page.run(STATUS);
          if (/trying again/.test(seen[0])) break;
          await sleep(50);
        }
        assert.match(seen[0], /^A file of the page is missing .*: trying again/, JSON.stringify(seen));
        assert.deepEqual(seen.slice(1), [script404 || scriptWrong ? '' : 'loading', true], JSON.stringify(seen));
        arrived = true;
        delete server.bodies[script];
        await waitForRelease(page, b.name, 30000);
        assert.equal(await page.run(`document.getElementById('status').textContent`), '');
        // The style came too: the window's layout.
        for (let i = 0; i < 100 && (await page.run(START_BOX))[0] !== 7; i += 1) await sleep(50);
        assert.deepEqual(await page.run(START_BOX), [7, 7, 65, 26], 'the style arrived');
        assert.equal(await startAndWait(page), 'ready');
        assertSamePicture(await canvas(page), pictures.bundled, 'release B after the retries');
      });
    }

    test('a page script that never arrives: after its retries the page says which file did not arrive', { timeout: 60000 }, async () => {
      const server = await serve();
      const script = release(site).files.find((file) => /^\/page\..*\.js$/.test(file)).slice(1);
      server.missing = (name) => name === script;
      await page.goto(server.url);
      assert.equal(await waitForState(page, ['failed'], 40000), 'failed');
      assert.deepEqual(await page.run(`[document.getElementById('status').textContent, document.getElementById('start').disabled]`),
        [`The page's file ${script} did not arrive. Reload the page to try again.`, true]);
      assert.deepEqual(server.requests.map((request) => request.url).filter((url) => url.startsWith(`/${script}`)),
        [`/${script}`, ...[1, 2, 3, 4].map((i) => `/${script}?attempt=${i}`)]);
    });

    test('a table that trickles: "Start" is offered after the 15 s in all, with the last whole table', { timeout: 60000 }, async () => {
      const server = await serve();
      server.table = { body: second };
      await open(page, server);
      server.table = { trickle: bundled };
      const began = Date.now();
      await page.reload();
      await waitForState(page, ['ready'], 30000);
      const waited = Date.now() - began;
      assert.ok(waited >= product.download_total_ms - 1000, `offered after ${waited} ms`);
      assert.equal(await table(page), 'kept');
      assert.equal(await startAndWait(page), 'ready');
      assertSamePicture(await canvas(page), pictures.second, 'after a table that trickled');
    });

    test('inside a frame of another origin the page does not run, with the policy sent or not', { timeout: 90000 }, async () => {
      for (const sendPolicy of [true, false]) {
        const server = await serve();
        server.sendPolicy = sendPolicy;
        const framing = await serve();
        framing.pages['framing.html'] = '<!DOCTYPE html><html lang="en"><title>framing</title>'
          + `<iframe src="${server.url}" width="820" height="260" title="palettes"></iframe></html>\n`;
        await page.goto(`${framing.url}framing.html`);
        await sleep(3000);
        const asked = server.requests.map((request) => request.url);
        const what = `with the policy ${sendPolicy ? '' : 'not '}sent: asked for ${asked}`;
        assert.ok(asked.includes('/'), what);
        assert.ok(!asked.some((url) => url.endsWith('.wasm') || url.endsWith(TABLE) || url.startsWith('/service-worker.js')), what);
      }
    });

    test('two copies on one origin, at /a/ and /b/: each works offline after both were visited', { timeout: 120000 }, async () => {
      const folder = fs.mkdtempSync(path.join(scratch, 'two-'));
      fs.cpSync(site, folder, { recursive: true });
      fs.cpSync(site, path.join(folder, 'a'), { recursive: true });
      fs.cpSync(siteB, path.join(folder, 'b'), { recursive: true });
      const server = await startServer(folder);
      servers.push(server);
      const copies = [['a', release(site).name], ['b', release(siteB).name]];
      for (const [copy, name] of copies) {
        await page.goto(`${server.url}${copy}/`);
        await waitForState(page, ['ready']);
        assert.equal(await page.run(WORKER_ACTIVE), true, copy);
        assert.equal(await page.run('document.documentElement.dataset.release'), name);
      }
      assert.deepEqual(await page.run('caches.keys().then((names) => names.sort())'),
        [pageCache(copies[0][1], '/a/'), pageCache(copies[1][1], '/b/'), 'palettes-table'].sort());
      server.goOffline();
      for (const [copy, name] of copies) {
        await page.goto(`${server.url}${copy}/`);
        await waitForState(page, ['ready']);
        assert.equal(await page.run('document.documentElement.dataset.release'), name, copy);
        assert.equal(await startAndWait(page), 'ready');
        assertSamePicture(await canvas(page), pictures.bundled, `/${copy}/ offline`);
      }
    });

    test('a copy of index.html planted in the worker\'s cache is not served', { timeout: 60000 }, async () => {
      const a = release(site);
      const server = await serve();
      await open(page, server);
      assert.equal(await page.run(WORKER_ACTIVE), true);
      await page.run(`caches.open(${JSON.stringify(pageCache(a.name))}).then((cache) => cache.put('index.html',
        new Response('<!DOCTYPE html><html lang="en" data-state="planted"><title>planted</title></html>',
          { headers: { 'Content-Type': 'text/html' } }))).then(() => true)`);
      await reload(page);
      assert.deepEqual(await page.run(`[document.documentElement.dataset.release, document.title,
        navigator.serviceWorker.controller !== null]`), [a.name, 'PaletteForm', true]);
    });

    if (engine === 'chromium') {
      test('on phones and tablets, upright and turned: all of the picture, touch-sized buttons, legible text', { timeout: 120000 }, async () => {
        const server = await serve();
        const agent = await page.page.browser().userAgent();
        const frame = 'new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))))';
        try {
          for (const device of ['iPhone 13', 'Pixel 5', 'Galaxy S5', 'iPad Mini']) {
            await page.page.emulate(KnownDevices[device]);
            await open(page, server);
            await page.run(frame);
            assert.deepEqual(await page.run(SMALL_SCREEN), FITS, `${device}, upright`);
            assert.equal(await startAndWait(page), 'ready');
            assertSamePicture(await canvas(page), pictures.bundled, device);
            // Turned: the same page, laid out again.
            await page.page.emulate(KnownDevices[`${device} landscape`]);
            await page.run(frame);
            assert.deepEqual(await page.run(SMALL_SCREEN), FITS, `${device}, turned`);
            assertSamePicture(await canvas(page), pictures.bundled, `${device}, turned`);
          }
        } finally {
          await page.page.setUserAgent(agent);
          await page.resetSize();
        }
      });

      test('exit closes a window that the page opened itself', { timeout: 60000 }, async () => {
        await open(page, await serve());
        const opened = new Promise((resolve) => page.page.once('popup', resolve));
        await page.run('(window.open(location.href, "_blank", "popup"), true)');
        const popup = await opened;
        await popup.waitForFunction(() => document.documentElement.dataset.state === 'ready', { timeout: 30000 });
        const closed = new Promise((resolve) => popup.once('close', resolve));
        // The click closes its own target: the browser may drop the window
        // before it answers the click's last input event ("Target closed").
        // Whether the window closed is what counts.
        popup.click('#exit').catch(() => {});
        await Promise.race([closed, sleep(10000).then(() => { throw new Error('the window stayed open'); })]);
      });
    } else {
      test('in a window 360 px wide: all of the picture, touch-sized buttons, legible text', { timeout: 60000 }, async () => {
        const server = await serve();
        // MiniBrowser's window is never narrower than its toolbar (447 px):
        // there the page is shown in a frame of 360 x 740.
        const framed = engine === 'webkit';
        try {
          if (framed) {
            server.pages['narrow.html'] = '<!DOCTYPE html><html lang="en"><title>narrow</title>'
              + '<iframe src="./" width="360" height="740" frameborder="0" title="palettes"></iframe></html>\n';
            await page.goto(`${server.url}narrow.html`);
            await page.enterFrame();
            await waitForState(page, ['ready']);
          } else {
            await page.setSize(360, 740);
            await open(page, server);
          }
          assert.equal(await page.run('innerWidth'), 360);
          assert.deepEqual(await page.run(SMALL_SCREEN), FITS);
          assert.equal(await startAndWait(page), 'ready');
          assertSamePicture(await canvas(page), pictures.bundled, '360 px wide');
        } finally {
          if (framed) await page.leaveFrame();
          else await page.resetSize();
        }
      });
    }
    if (engine === 'chromium') {
      test('at a device pixel ratio of 2, each image pixel is a 2 x 2 block of one colour', { timeout: 60000 }, async () => {
        const server = await serve();
        await page.page.setViewport({ width: 900, height: 400, deviceScaleFactor: 2 });
        try {
          await open(page, server);
          assert.equal(await startAndWait(page), 'ready');
          assert.deepEqual(await page.run(`(() => { const box = document.getElementById('image').getBoundingClientRect();
            return [devicePixelRatio, box.left, box.top, box.width, box.height]; })()`), [2, 0, 39, WIDTH, HEIGHT]);
          const shot = await page.page.screenshot({ clip: { x: 0, y: 39, width: WIDTH, height: HEIGHT }, encoding: 'base64' });
          // Decoded by the browser itself, from bytes (no data: URL, which the
          // page's policy refuses).
          const pixels = Buffer.from(await page.run(`(async () => {
            const bytes = Uint8Array.from(atob('${shot}'), (c) => c.charCodeAt(0));
            const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
            const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
            const context = canvas.getContext('2d');
            context.drawImage(bitmap, 0, 0);
            const data = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
            let text = '';
            for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
            return btoa(text);
          })()`), 'base64');
          assert.equal(pixels.length, 2 * WIDTH * 2 * HEIGHT * 4);
          let mixed = 0;
          let far = 0;
          for (let y = 0; y < HEIGHT; y += 1) {
            for (let x = 0; x < WIDTH; x += 1) {
              const at = (dx, dy) => pixels.readUInt32BE(((2 * y + dy) * 2 * WIDTH + 2 * x + dx) * 4);
              const colour = at(0, 0);
              if (at(1, 0) !== colour || at(0, 1) !== colour || at(1, 1) !== colour) mixed += 1;
              const expected = pictures.bundled.subarray((y * WIDTH + x) * 4, (y * WIDTH + x) * 4 + 3);
              const got = pixels.subarray(((2 * y) * 2 * WIDTH + 2 * x) * 4, ((2 * y) * 2 * WIDTH + 2 * x) * 4 + 3);
              if (expected.some((value, i) => Math.abs(value - got[i]) > 1)) far += 1;
            }
          }
          assert.equal(mixed, 0, `${mixed} image pixels are not one 2 x 2 block`);
          assert.equal(far, 0, `${far} blocks differ from the picture by more than 1 in a channel`);
        } finally {
          await page.page.setViewport({ width: 900, height: 400, deviceScaleFactor: 1 });
        }
      });
    }

    test('the server sends the page with its policy, and the page carries it too', { timeout: 30000 }, async () => {
      const server = await serve();
      const response = await fetch(server.url);
      const html = fs.readFileSync(path.join(site, 'index.html'), 'utf8');
      assert.equal(response.headers.get('content-security-policy'), headerPolicy(html));
      await open(page, server);
      assert.equal(await page.run(`document.querySelector('meta[http-equiv="Content-Security-Policy"]').content`), pagePolicy(html));
      // The one inline script is the one the policy names by its digest.
      assert.equal(await page.run('document.querySelectorAll("script:not([src])").length'), 1);
      assert.equal(await page.run('document.querySelectorAll("style, [style]").length'), 0);
    });
  });
}
