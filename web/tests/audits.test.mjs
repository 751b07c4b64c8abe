// The page as the web's own auditors see it, in Chromium, served compressed
// as a host serves it: Lighthouse's accessibility, best practices and SEO at
// 100 with its mobile and desktop presets (performance is a speed figure:
// bench/run --web prints it), and axe-core finding nothing, its best
// practices included, on a phone and on a desktop, before and after a run,
// with the error box open and after exit. Then scripts/run --web's server:
// the precompressed copies, and the caching a release needs.
//
// Environment: PALETTES_SITE (the staged page, default build-web/site).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, before, describe, test } from 'node:test';
import { KnownDevices } from 'puppeteer-core';
import { PRESETS, axeViolations, lighthouseAudit } from './audits.mjs';
import { launch, waitForState } from './engines.mjs';
import { headerPolicy } from './product.mjs';
import { CONTENT_NAMED, TABLE, startServer } from './server.mjs';

const root = path.resolve(import.meta.dirname, '..', '..');
const site = path.resolve(root, process.env.PALETTES_SITE ?? 'build-web/site');

describe('Lighthouse', { timeout: 300000 }, () => {
  let server;
  before(async () => { server = await startServer(site); });
  after(async () => { await server?.stop(); });
  for (const preset of PRESETS) {
    test(`${preset}: accessibility, best practices and SEO at 100`, { timeout: 150000 }, async (t) => {
      const { scores, failing } = await lighthouseAudit(server.url, preset);
      t.diagnostic(`Lighthouse ${preset}: ${JSON.stringify(scores)}`);
      assert.deepEqual(failing, []);
      assert.deepEqual([scores.accessibility, scores['best-practices'], scores.seo], [100, 100, 100]);
    });
  }
});

describe('axe-core', { timeout: 300000 }, () => {
  let page;
  const servers = [];
  before(async () => { page = await launch('chromium'); }, { timeout: 90000 });
  after(async () => {
    await page?.close();
    for (const server of servers) await server.stop();
  }, { timeout: 30000 });

  for (const screen of ['desktop', 'Pixel 5']) {
    test(`${screen}: no violation before and after a run, with the error box open, after exit`, { timeout: 90000 }, async () => {
      if (screen !== 'desktop') await page.page.emulate(KnownDevices[screen]);
      const server = await startServer(site);
      servers.push(server);
      const check = async (when) => assert.deepEqual(await axeViolations(page), [], `${screen}, ${when}`);
      await page.goto(server.url);
      await waitForState(page, ['ready']);
      await check('before a run');
      await page.click('#start');
      assert.equal(await waitForState(page, ['ready', 'error']), 'ready');
      await check('after a run');
      // Without a table the run ends in the box.
      const none = await startServer(site);
      servers.push(none);
      none.table = { status: 404 };
      await page.goto(none.url);
      await waitForState(page, ['ready']);
      await page.click('#start');
      assert.equal(await waitForState(page, ['error', 'ready']), 'error');
      await check('with the error box open');
      await page.click('#box-ok');
      await waitForState(page, ['ready']);
      await page.click('#exit');
      await waitForState(page, ['ended']);
      await check('after exit');
    });
  }
});

// scripts/run --web's server, as it serves the staged page.
describe('scripts/lib/web serve', { timeout: 60000 }, () => {
  let serve;
  let origin;
  before(async () => {
    // Its log of requests (on stderr) is not wanted here.
    serve = spawn('python3', [path.join(root, 'scripts/lib/web'), 'serve', site, '0'], { stdio: ['ignore', 'pipe', 'ignore'] });
    origin = await new Promise((resolve, reject) => {
      let out = '';
      const timer = setTimeout(() => reject(new Error(`web serve did not start: ${out}`)), 20000);
      serve.stdout.on('data', (data) => {
        out += data;
        const found = out.match(/at (http:\/\/127\.0\.0\.1:\d+)\//);
        if (found) { clearTimeout(timer); resolve(found[1]); }
      });
      serve.on('exit', (code) => reject(new Error(`web serve ended (${code}): ${out}`)));
    });
  });
  after(() => serve?.kill());

  // The raw answer: status, headers and the bytes as sent.
  function get(name, encoding) {
    return new Promise((resolve, reject) => {
      const request = http.get(`${origin}/${name}`, { headers: encoding ? { 'Accept-Encoding': encoding } : {}, timeout: 10000 },
        (response) => {
          const parts = [];
          response.on('data', (part) => parts.push(part));
          response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(parts) }));
        });
      request.on('error', reject);
      request.on('timeout', () => request.destroy(new Error(`no answer for ${name}`)));
    });
  }

  test('sends the precompressed copies to a browser that takes them, each equal to its file', async () => {
    const files = ['', ...fs.readdirSync(site).filter((name) => /\.(html|css|js|wasm|webmanifest)$/.test(name))];
    assert.ok(files.some((name) => name.endsWith('.wasm')) && files.includes('service-worker.js'), `${files}`);
    for (const name of files) {
      const plain = fs.readFileSync(path.join(site, name || 'index.html'));
      for (const [accepted, sent, decode] of [['br, gzip', 'br', zlib.brotliDecompressSync], ['gzip', 'gzip', zlib.gunzipSync],
        [undefined, undefined, (body) => body]]) {
        const answer = await get(name, accepted);
        assert.equal(answer.status, 200, name);
        assert.equal(answer.headers['content-encoding'], sent, `${name} for ${accepted}`);
        assert.deepEqual(decode(answer.body), plain, `${name} for ${accepted}`);
        assert.equal(answer.headers['cache-control'], CONTENT_NAMED.test(name) ? 'public, max-age=31536000, immutable' : 'no-cache', name);
      }
    }
    // The table is the file meant to be replaced in place: no copy of it.
    const table = await get(TABLE, 'br, gzip');
    assert.equal(table.headers['content-encoding'], undefined);
    assert.deepEqual(table.body, fs.readFileSync(path.join(site, TABLE)));
    assert.equal((await get(`${path.basename(files.find((name) => name.endsWith('.wasm')))}`)).headers['content-type'], 'application/wasm');
  });

  test('sends the page\'s policy, the build\'s, with every answer, and no framing by another origin', async () => {
    const policy = headerPolicy(fs.readFileSync(path.join(site, 'index.html'), 'utf8'));
    for (const name of ['', 'service-worker.js', TABLE, 'no-such-file']) {
      assert.equal((await get(name)).headers['content-security-policy'], policy, name || 'index.html');
    }
  });

  test('the page it serves does not run inside a frame of another origin', { timeout: 60000 }, async () => {
    const framing = await startServer(site);
    framing.pages['framing.html'] = '<!DOCTYPE html><html lang="en"><title>framing</title>'
      + `<iframe src="${origin}/" width="820" height="260" title="palettes"></iframe></html>\n`;
    const browser = await launch('chromium');
    try {
      await browser.goto(`${framing.url}framing.html`);
      const refused = () => browser.messages.some((message) => message.includes("frame-ancestors 'self'"));
      for (let i = 0; i < 100 && !refused(); i += 1) await new Promise((resolve) => { setTimeout(resolve, 50); });
      assert.ok(refused(), `Chromium refused the frame: ${browser.messages}`);
      const asked = browser.requests.filter((url) => url.startsWith(origin));
      assert.ok(asked.length > 0 && !asked.some((url) => /\.(js|wasm|TXT)$/.test(url)), `asked for ${asked}`);
    } finally {
      await browser.close();
      await framing.stop();
    }
  });
});
