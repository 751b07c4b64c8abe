// scripts/lib/web publish: a release copied over the one a server serves, in
// an order that keeps every visitor on one whole release. After each file
// it places, the index.html served and the worker served name only files
// that are there. No browser: the folder as the host serves it.
//
// Environment: PALETTES_SITE and PALETTES_SITE_B (two releases, defaults
// build-web/site and build-web/site-b).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { TABLE } from './product.mjs';

const root = path.resolve(import.meta.dirname, '..', '..');
const site = path.resolve(root, process.env.PALETTES_SITE ?? 'build-web/site');
const siteB = path.resolve(root, process.env.PALETTES_SITE_B ?? 'build-web/site-b');
const web = path.join(root, 'scripts', 'lib', 'web');

// What the served index.html and worker name that the folder lacks.
function unmet(folder) {
  const page = fs.readFileSync(path.join(folder, 'index.html'), 'utf8');
  const worker = fs.readFileSync(path.join(folder, 'service-worker.js'), 'utf8');
  const named = [...page.matchAll(/(?:href|src)="([^"]+)"/g), ...worker.matchAll(/^ {2}'([^']+)': 'sha/gm)]
    .map((found) => found[1]);
  assert.ok(named.length > 10, `the page and the worker name their files: ${named}`);
  return named.filter((name) => !fs.existsSync(path.join(folder, name)));
}

// The files of a release copied over a copy of release A in that order,
// with the step at which a file named was not there.
function replay(order) {
  const served = fs.mkdtempSync(path.join(os.tmpdir(), 'palettes-publish-'));
  try {
    fs.cpSync(site, served, { recursive: true });
    for (const [i, name] of order.entries()) {
      fs.mkdirSync(path.dirname(path.join(served, name)), { recursive: true });
      fs.copyFileSync(path.join(siteB, name), path.join(served, name));
      const missing = unmet(served);
      if (missing.length > 0) return `after ${name} (step ${i + 1}): ${missing.join(' ')}`;
    }
    return null;
  } finally {
    fs.rmSync(served, { recursive: true, force: true });
  }
}

test('its order keeps every moment of the copy a whole release; a plain sorted copy does not', { timeout: 30000 }, () => {
  const order = execFileSync('python3', [web, 'publish', '--list', siteB, os.tmpdir()], { encoding: 'utf8', timeout: 20000 })
    .trim().split('\n');
  const files = fs.readdirSync(siteB, { recursive: true }).map(String)
    .filter((name) => fs.statSync(path.join(siteB, name)).isFile() && name !== TABLE);
  assert.deepEqual([...order].sort(), files.sort(), 'every file of the release but the table');
  assert.deepEqual(order.slice(-3).map((name) => name.replace(/\.(gz|br)$/, '')), Array(3).fill('index.html'));
  assert.equal(replay(order), null);
  assert.match(replay([...order].sort()) ?? '', /^after index\.html/, 'as cp -r might copy');
});

test('it places the release whole over the one served, keeping the old files and a replaced table', { timeout: 30000 }, () => {
  const served = fs.mkdtempSync(path.join(os.tmpdir(), 'palettes-publish-'));
  try {
    fs.cpSync(site, served, { recursive: true });
    fs.writeFileSync(path.join(served, TABLE), 'a table replaced in place\n');
    execFileSync('python3', [web, 'publish', siteB, served], { stdio: 'ignore', timeout: 20000 });
    for (const name of fs.readdirSync(siteB, { recursive: true }).map(String)) {
      if (name === TABLE || !fs.statSync(path.join(siteB, name)).isFile()) continue;
      assert.deepEqual(fs.readFileSync(path.join(served, name)), fs.readFileSync(path.join(siteB, name)), name);
    }
    assert.equal(fs.readFileSync(path.join(served, TABLE), 'utf8'), 'a table replaced in place\n');
    assert.deepEqual(unmet(served), []);
    const left = fs.readdirSync(served).filter((name) => name.startsWith('.'));
    assert.deepEqual(left, [], 'no partial file is left');
    assert.ok(fs.readdirSync(site).every((name) => fs.existsSync(path.join(served, name))), 'the old release\'s files stay');
  } finally {
    fs.rmSync(served, { recursive: true, force: true });
  }
});
