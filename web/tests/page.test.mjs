// The page in Chromium, Firefox and WebKit, served on the loopback interface
// by the tests' own server. The pictures are compared, pixel for pixel, with
// those of the native reference tool (palette_picture), which runs the same
// drawing run on the same tables.
//
// Environment: PALETTES_SITE (the staged page, default build-web/site),
// PALETTE_PICTURE (default build/tools/palette_picture), PALETTES_ENGINES
// (default all three), PALETTES_WEB_SCREENSHOT (where the Chromium test puts
// the page's screenshot; default build-web/screenshot-web.png).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ENGINES, launch, waitForState } from './engines.mjs';
import { CSP, TABLE, startServer } from './server.mjs';

const root = path.resolve(import.meta.dirname, '..', '..');
const site = path.resolve(root, process.env.PALETTES_SITE ?? 'build-web/site');
const pictureTool = path.resolve(root, process.env.PALETTE_PICTURE ?? 'build/tools/palette_picture');
const screenshot = path.resolve(root, process.env.PALETTES_WEB_SCREENSHOT ?? 'build-web/screenshot-web.png');
const engines = (process.env.PALETTES_ENGINES ?? ENGINES.join(',')).split(',');
const WIDTH = 800;
const HEIGHT = 200;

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
  assert.equal(ppm.subarray(0, header.length).toString('latin1'), header, 'the reference is an 800 x 200 PPM');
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
        const shot = await page.page.screenshot({ clip: { x: 0, y: 0, width: 804, height: 245 } });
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
        ['a body over 1 MiB', { body: Buffer.concat([bundled, Buffer.alloc(1024 * 1024, '0\t0\t0\t0\r\n')]) }],
      ];
      for (const [what, served] of cases) {
        server.table = served;
        await reload(page);
        assert.equal(await table(page), 'kept', what);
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
      await waitForState(page, ['ready'], 20000);
      const waited = Date.now() - began;
      // After the 5 s to the answer, well before the 15 s in all.
      assert.ok(waited >= 4000 && waited < 14000, `offered after ${waited} ms`);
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
      const pageCache = Object.keys(stored.entries).find((name) => name.startsWith('palettes-page-'));
      assert.ok(pageCache, `the worker's cache: ${JSON.stringify(stored)}`);
      assert.deepEqual(Object.keys(stored.entries).sort(), [pageCache, 'palettes-table'].sort());
      assert.deepEqual(stored.entries['palettes-table'], [`/${TABLE}`]);
      assert.deepEqual(stored.entries[pageCache].filter((file) => /TXT$/.test(file)), [], 'the worker keeps no table');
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
      // Both clicks in one task: "exit" arrives while the run goes on.
      assert.equal(await page.run(`(() => { document.getElementById('start').click();
        const state = document.documentElement.dataset.state;
        document.getElementById('exit').click();
        return state; })()`), 'running');
      assert.equal(await waitForState(page, ['ended']), 'ended');
      assertSamePicture(await canvas(page), pictures.bundled, 'the run before exit');
      assert.deepEqual(await page.run(`[document.getElementById('start').disabled,
        document.getElementById('exit').disabled, document.getElementById('ended').hidden]`), [true, true, false]);
      await reload(page);
      assert.equal(await page.run('document.getElementById("start").disabled'), false, 'a reload starts it again');
    });

    if (engine === 'chromium') {
      test('at a device pixel ratio of 2, each image pixel is a 2 x 2 block of one colour', { timeout: 60000 }, async () => {
        const server = await serve();
        await page.page.setViewport({ width: 900, height: 400, deviceScaleFactor: 2 });
        try {
          await open(page, server);
          assert.equal(await startAndWait(page), 'ready');
          assert.deepEqual(await page.run(`(() => { const box = document.getElementById('image').getBoundingClientRect();
            return [devicePixelRatio, box.left, box.top, box.width, box.height]; })()`), [2, 0, 39, 800, 200]);
          const shot = await page.page.screenshot({ clip: { x: 0, y: 39, width: 800, height: 200 }, encoding: 'base64' });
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
          assert.equal(pixels.length, 1600 * 400 * 4);
          let mixed = 0;
          let far = 0;
          for (let y = 0; y < 200; y += 1) {
            for (let x = 0; x < 800; x += 1) {
              const at = (dx, dy) => pixels.readUInt32BE(((2 * y + dy) * 1600 + 2 * x + dx) * 4);
              const colour = at(0, 0);
              if (at(1, 0) !== colour || at(0, 1) !== colour || at(1, 1) !== colour) mixed += 1;
              const expected = pictures.bundled.subarray((y * 800 + x) * 4, (y * 800 + x) * 4 + 3);
              const got = pixels.subarray(((2 * y) * 1600 + 2 * x) * 4, ((2 * y) * 1600 + 2 * x) * 4 + 3);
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
      assert.equal(response.headers.get('content-security-policy'), CSP);
      await open(page, server);
      assert.equal(await page.run(`document.querySelector('meta[http-equiv="Content-Security-Policy"]').content`), CSP);
      assert.equal(await page.run('document.querySelectorAll("script:not([src]), style, [style]").length'), 0);
    });
  });
}
