// The web's own auditors on the page: Lighthouse (its mobile and desktop
// presets) in Debian's Chromium, and axe-core in the page as it stands.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import lighthouse from 'lighthouse';
import desktopConfig from 'lighthouse/core/config/desktop-config.js';
import puppeteer from 'puppeteer-core';
import { CHROMIUM, CHROMIUM_ARGS } from './engines.mjs';

export const PRESETS = ['mobile', 'desktop'];
export const CATEGORIES = ['performance', 'accessibility', 'best-practices', 'seo'];

// Runs Lighthouse on url with a preset in a Chromium of its own (fresh
// profile, nothing of its own on the network). Returns
// { scores: {category: 0..100}, failing: [audit titles scoring below 1 in
// the categories asserted], lhr }.
export async function lighthouseAudit(url, preset) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'palettes-lighthouse-'));
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM, headless: true, userDataDir: profile, timeout: 60000,
    // Lighthouse emulates the device itself; the window is the desktop's.
    args: [...CHROMIUM_ARGS.filter((arg) => !arg.startsWith('--force-device-scale-factor')), '--window-size=1350,940'],
    defaultViewport: null,
  });
  try {
    // Lighthouse connects to the same browser, on its debugging port.
    const port = Number(new URL(browser.wsEndpoint()).port);
    const flags = { port, hostname: '127.0.0.1', output: 'json', logLevel: 'error', onlyCategories: CATEGORIES, maxWaitForLoad: 60000 };
    const result = await lighthouse(url, flags, preset === 'desktop' ? desktopConfig : undefined);
    const lhr = result.lhr;
    if (lhr.runtimeError) throw new Error(`Lighthouse (${preset}): ${lhr.runtimeError.code}: ${lhr.runtimeError.message}`);
    const scores = {};
    const failing = [];
    for (const category of CATEGORIES) {
      const entry = lhr.categories[category];
      scores[category] = entry.score === null ? null : Math.round(entry.score * 100);
      if (category === 'performance') continue;
      for (const ref of entry.auditRefs) {
        const audit = lhr.audits[ref.id];
        if (ref.weight > 0 && audit.score !== null && audit.score < 1) failing.push(`${category}: ${ref.id} (${audit.title})`);
      }
    }
    return { scores, failing, lhr };
  } finally {
    await browser.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

// The performance figures behind the score, for the benchmark's print.
export function performanceFigures(lhr) {
  const value = (id) => lhr.audits[id]?.numericValue;
  return {
    fcp: value('first-contentful-paint'), lcp: value('largest-contentful-paint'),
    tbt: value('total-blocking-time'), cls: value('cumulative-layout-shift'), si: value('speed-index'),
    longTasks: (lhr.audits['long-tasks']?.details?.items ?? []).map((task) => `${Math.round(task.duration)} ms ${task.url}`),
  };
}

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// axe-core's violations in the page as it stands (every rule it runs by
// default, its best practices included), as "rule: target" lines. Runs
// through the browser's debugging protocol, which the page's policy does not
// restrict.
export async function axeViolations(page) {
  const loaded = await page.run('typeof window.axe === "object"');
  if (!loaded) await page.run(axeSource);
  const result = await page.run(`axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
      resultTypes: ['violations'] })
    .then((result) => result.violations.map((rule) =>
      rule.id + ': ' + rule.nodes.map((node) => node.target.join(' ')).join(', ')))`);
  return result;
}
