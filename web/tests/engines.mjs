// The three engines behind one small interface, each headless (WebKit in an
// Xvfb of our own) with a fresh profile:
//   goto(url), reload(), run(expression) -> value (a promise is awaited),
//   click(selector), pressTab(), setSize(width, height) (the page's viewport,
//   WebKit's window), requests (URLs the browser asked for, where the engine
//   reports them), messages (what the page logged, where the engine reports
//   it), close().
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { freePort } from './server.mjs';

export const ENGINES = ['chromium', 'firefox', 'webkit'];
const VIEWPORT = { width: 900, height: 400, deviceScaleFactor: 1 };
export const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
// As root, Chromium runs only without its sandbox. No other network traffic
// of its own, no GPU (none here).
export const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--force-device-scale-factor=1'];

function freshProfile(engine) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `palettes-${engine}-`));
}

// A navigation that does not reach its load event in time fails with what
// the document had done by then (whether it had loaded and the browser did
// not say so, or what it was still waiting for).
const LOAD_STATE = `JSON.stringify({ url: location.href, readyState: document.readyState,
  loadEventEnd: Math.round(performance.getEntriesByType('navigation')[0]?.loadEventEnd ?? -1),
  state: document.documentElement.dataset.state })`;
async function navigated(page, pending, navigate) {
  try {
    await navigate();
  } catch (error) {
    if (error.name !== 'TimeoutError') throw error;
    const unanswered = new Promise((resolve) => { setTimeout(resolve, 5000, 'no answer'); });
    const seen = await Promise.race([page.evaluate(LOAD_STATE), unanswered]).catch((failed) => `no answer: ${failed.message}`);
    throw new Error(`${error.message}; the document then: ${seen}; requests not ended: `
      + `${JSON.stringify([...pending].map((request) => request.url().slice(0, 100)))}`);
  }
}

async function puppeteerDriver(engine) {
  const profile = freshProfile(engine);
  const options = engine === 'chromium'
    ? { executablePath: CHROMIUM, args: CHROMIUM_ARGS }
    : { browser: 'firefox', executablePath: process.env.FIREFOX ?? '/usr/bin/firefox-esr' };
  const browser = await puppeteer.launch({
    ...options, headless: true, userDataDir: profile, defaultViewport: VIEWPORT, timeout: 60000,
  });
  const [page] = await browser.pages();
  const requests = [];
  // The requests the browser has reported begun and not yet ended.
  const pending = new Set();
  page.on('request', (request) => { requests.push(request.url()); pending.add(request); });
  page.on('requestfinished', (request) => pending.delete(request));
  page.on('requestfailed', (request) => pending.delete(request));
  const messages = [];
  page.on('console', (message) => messages.push(`${message.type()}: ${message.text()}${message.location()?.url ? ` (${message.location().url})` : ''}`));
  page.on('pageerror', (error) => messages.push(`pageerror: ${error.message}`));
  return {
    engine, page, requests, messages,
    async setSize(width, height) { await page.setViewport({ width, height, deviceScaleFactor: 1 }); },
    async resetSize() { await page.setViewport(VIEWPORT); },
    async goto(url) { await navigated(page, pending, () => page.goto(url, { waitUntil: 'load', timeout: 30000 })); },
    async reload() { await navigated(page, pending, () => page.reload({ waitUntil: 'load', timeout: 30000 })); },
    run(expression) { return page.evaluate(expression); },
    async click(selector) { await page.click(selector); },
    async pressTab() { await page.keyboard.press('Tab'); },
    async close() {
      await browser.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// WebKitGTK: MiniBrowser through WebKitWebDriver, driven by plain W3C
// WebDriver calls. It has no headless mode, so it gets an X server of its own.
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

function startXvfb() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-nolisten', 'tcp', '-screen', '0', '1280x800x24'],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    let number = '';
    let errors = '';
    const timer = setTimeout(() => { xvfb.kill(); reject(new Error(`Xvfb did not start: ${errors}`)); }, 15000);
    xvfb.stderr.on('data', (data) => { errors += data; });
    xvfb.stdio[3].on('data', (data) => {
      number += data;
      if (number.includes('\n')) { clearTimeout(timer); resolve({ xvfb, display: `:${number.trim()}` }); }
    });
    xvfb.on('exit', (code) => { clearTimeout(timer); reject(new Error(`Xvfb ended (${code}): ${errors}`)); });
  });
}

async function webkitDriver() {
  const { xvfb, display } = await startXvfb();
  const port = await freePort();
  const home = freshProfile('webkit');
  const env = { ...process.env, DISPLAY: display, HOME: home, XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), NO_AT_BRIDGE: '1',
    // WebKit's processes may outlive the driver by a moment, and Mesa wrote
    // its shader cache into the home as it was removed.
    MESA_SHADER_CACHE_DISABLE: 'true' };
  let driverLog = '';
  const driver = spawn(process.env.WEBKIT_DRIVER ?? 'WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'],
    { env, stdio: ['ignore', 'pipe', 'pipe'] });
  driver.stdout.on('data', (data) => { driverLog += data; });
  driver.stderr.on('data', (data) => { driverLog += data; });
  const base = `http://127.0.0.1:${port}`;
  const driverEnded = new Promise((resolve) => driver.on('exit', resolve));
  // The home goes once the driver has ended, and is emptied again if a last
  // write of a process that outlived it raced the removal.
  const stopAll = async () => {
    driver.kill();
    await Promise.race([driverEnded, new Promise((resolve) => setTimeout(resolve, 5000))]);
    xvfb.kill();
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  };
  async function call(method, url, body, timeout = 60000) {
    const response = await fetch(base + url, {
      method, signal: AbortSignal.timeout(timeout),
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (answer.value && answer.value.error) {
      // The driver's and MiniBrowser's own output says why a page crashed or hung.
      throw new Error(`WebDriver ${method} ${url}: ${answer.value.error}: ${answer.value.message}`
        + `\n-- WebKitWebDriver and MiniBrowser said, last:\n${driverLog.slice(-3000)}`);
    }
    return answer.value;
  }
  try {
    for (let i = 0; ; i += 1) {
      try { await call('GET', '/status', undefined, 1000); break; } catch (error) {
        if (i >= 100) throw new Error(`WebKitWebDriver did not answer: ${driverLog}`);
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    }
    // The driver never answers this if MiniBrowser cannot start.
    const session = await call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } } },
    }, 30000).catch((error) => { throw new Error(`no WebKit session (${error.message}): ${driverLog}`); });
    const id = `/session/${session.sessionId}`;
    await call('POST', `${id}/timeouts`, { script: 60000, pageLoad: 30000 });
    const windowRect = await call('GET', `${id}/window/rect`);
    const element = async (selector) => {
      const found = await call('POST', `${id}/element`, { using: 'css selector', value: selector });
      return Object.values(found)[0];
    };
    return {
      engine: 'webkit',
      requests: null,  // WebDriver does not report them; the page's own record is used
      messages: null,
      async setSize(width, height) { await call('POST', `${id}/window/rect`, { width, height }); },
      // WebDriver's commands go to the page's first frame, or back to the page.
      async enterFrame() { await call('POST', `${id}/frame`, { id: 0 }); },
      async leaveFrame() { await call('POST', `${id}/frame`, { id: null }); },
      async resetSize() { await call('POST', `${id}/window/rect`, { width: windowRect.width, height: windowRect.height }); },
      async goto(url) { await call('POST', `${id}/url`, { url }); },
      async reload() { await call('POST', `${id}/refresh`, {}); },
      async run(expression) {
        const value = await call('POST', `${id}/execute/async`, {
          script: `const done = arguments[arguments.length - 1];
            Promise.resolve().then(() => (${expression}))
              .then((value) => done({ value }), (error) => done({ error: String(error) }));`,
          args: [],
        });
        if (value.error !== undefined) throw new Error(value.error);
        return value.value;
      },
      async click(selector) { await call('POST', `${id}/element/${await element(selector)}/click`, {}); },
      async pressTab() {
        await call('POST', `${id}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions: [
          { type: 'keyDown', value: '\uE004' }, { type: 'keyUp', value: '\uE004' }] }] });
        await call('DELETE', `${id}/actions`);
      },
      async close() {
        await call('DELETE', id, undefined, 10000).catch(() => {});
        await stopAll();
      },
    };
  } catch (error) {
    await stopAll();
    throw error;
  }
}

export function launch(engine) {
  return engine === 'webkit' ? webkitDriver() : puppeteerDriver(engine);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The page's state: loading, ready, running, error, ended (set on <html>).
export async function waitForState(page, states, ms = 30000) {
  const end = Date.now() + ms;
  let state;
  while (Date.now() < end) {
    state = await page.run('document.documentElement.dataset.state');
    if (states.includes(state)) return state;
    await sleep(50);
  }
  throw new Error(`the page stayed "${state}", not ${states.join(' or ')}, for ${ms} ms`);
}
