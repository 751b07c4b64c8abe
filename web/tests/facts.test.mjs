// The staged page carries the build's facts (product.json): the canvas and
// the layout sized to the picture, the download's limits and the table's
// name in its script and worker, its policy; and nothing the build was to
// fill in is left over. No browser: the files as the host serves them.
//
// Environment: PALETTES_SITE (the staged page, default build-web/site),
// PALETTES_PRODUCT (default build-web/product.json).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { HEIGHT, TABLE, WIDTH, pagePolicy, product } from './product.mjs';

const root = path.resolve(import.meta.dirname, '..', '..');
const site = path.resolve(root, process.env.PALETTES_SITE ?? 'build-web/site');
const read = (name) => fs.readFileSync(path.join(site, name), 'utf8');
// The one staged file of a kind (page.<digest>.js).
function staged(stem, extension) {
  const pattern = new RegExp(`^${stem}\\.[0-9a-f]{16}\\.${extension}$`);
  const names = fs.readdirSync(site).filter((name) => pattern.test(name));
  assert.equal(names.length, 1, `one ${stem}.*.${extension} in ${site}: ${names}`);
  return read(names[0]);
}
function found(text, pattern, what) {
  const match = text.match(pattern);
  assert.ok(match, `${what}: ${pattern} not found`);
  return match[1];
}

test('the canvas is the picture\'s size; the page carries the policy', { timeout: 10000 }, () => {
  const html = read('index.html');
  const canvas = found(html, /(<canvas[^>]*>)/, 'index.html');
  assert.equal(Number(found(canvas, /\bwidth="(\d+)"/, 'the canvas')), WIDTH);
  assert.equal(Number(found(canvas, /\bheight="(\d+)"/, 'the canvas')), HEIGHT);
  const meta = /<meta http-equiv="Content-Security-Policy" content="([^"]*)">/;
  const policy = found(html, meta, 'index.html');
  assert.equal(policy, pagePolicy(html));
  assert.ok(!policy.includes('unsafe-inline'), policy);
});

test('the style: the picture at its size, narrow below the window', { timeout: 10000 }, () => {
  const css = staged('page', 'css');
  const image = found(css, /\n\.image \{([^}]*)\}/, 'page.css');
  assert.equal(found(image, /\bwidth: ([^;]+);/, '.image'), `${WIDTH}px`);
  assert.equal(found(image, /\bheight: ([^;]+);/, '.image'), `${HEIGHT}px`);
  const form = Number(found(css, /\n\.form \{[^}]*\bwidth: (\d+)px;/, 'page.css'));
  assert.equal(form, WIDTH + 4);
  assert.equal(Number(found(css, /@media \(max-width: ([\d.]+)px\)/, 'page.css')), form - 0.02);
});

test('the script and the worker: the table\'s name, the limits', { timeout: 10000 }, () => {
  const script = staged('page', 'js');
  assert.equal(found(script, /const TABLE = '([^']*)';/, 'page.js'), TABLE);
  const number = (name) => Number(found(script, new RegExp(`const ${name} = (\\d+);`), 'page.js'));
  assert.equal(number('MAX_TABLE_BYTES'), product.download_max_bytes);
  assert.equal(number('RESPONSE_MS'), product.download_answer_ms);
  assert.equal(number('TOTAL_MS'), product.download_total_ms);
  const worker = read('service-worker.js');
  assert.equal(found(worker, /const TABLE = '([^']*)';/, 'service-worker.js'), TABLE);
  assert.ok(fs.existsSync(path.join(site, TABLE)), `the site holds ${TABLE}`);
});

test('nothing the build fills in is left in the page\'s files', { timeout: 10000 }, () => {
  const text = fs.readdirSync(site).filter((file) => /\.(html|css|js|webmanifest)$/.test(file));
  for (const name of text) {
    assert.doesNotMatch(read(name), /@[A-Za-z0-9_]+@/, name);
  }
});
