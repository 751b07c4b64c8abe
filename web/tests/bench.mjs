// The web edition's figures (bench/run --web), from one run in headless
// Chromium: a whole run against the page's own floor (the same 321 repaints
// and yields and 1,600 reads of the table, no colour work), and the run's
// computation in wasm against the native program's with the software 80-bit
// type. Every figure is a median. Then Lighthouse's performance score with
// its mobile and its desktop preset (the median of three audits each, the
// page served compressed), with the figures behind it.
// Usage: node web/tests/bench.mjs SITE NATIVE_PALETTE_PICTURE
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { PRESETS, lighthouseAudit, performanceFigures } from './audits.mjs';
import { launch, waitForState } from './engines.mjs';
import { TABLE, startServer } from './server.mjs';

const [site, native] = process.argv.slice(2).map((file) => path.resolve(file));
const ROUNDS = 15;
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const least = (values) => Math.min(...values);

const server = await startServer(site);
const page = await launch('chromium');
try {
  await page.goto(server.url);
  await waitForState(page, ['ready']);
  const times = { run: [], floor: [], compute: [] };
  for (let round = -2; round < ROUNDS; round += 1) {  // two rounds to warm up
    for (const which of Object.keys(times)) {
      const ms = await page.run(`palettesBench('${which}')`);
      if (round >= 0) times[which].push(ms);
    }
  }
  // The native program with the software type: the processor time of the
  // whole process (its start and the picture's file included), which a
  // loaded machine inflates less than the wall-clock time.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'palettes-bench-'));
  fs.copyFileSync(path.join(site, TABLE), path.join(folder, TABLE));
  const timer = spawnSync('python3', ['-c', `
import json, resource, subprocess, sys
times = []
for _ in range(${ROUNDS + 2}):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(sys.argv[1:], check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    times.append(1000 * (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime))
print(json.dumps(times[2:]))
`, native, folder, path.join(folder, 'picture.ppm')], { encoding: 'utf8' });
  if (timer.status !== 0) throw new Error(`${native} failed: ${timer.stderr}`);
  const nativeTimes = JSON.parse(timer.stdout);
  fs.rmSync(folder, { recursive: true, force: true });
  const run = median(times.run);
  const floor = median(times.floor);
  const compute = median(times.compute);
  const nativeMs = median(nativeTimes);
  const version = await page.page.browser().version();
  console.log(`${version}, medians of ${ROUNDS}:`);
  console.log(`  a whole run, 321 repaints and yields        ${run.toFixed(1)} ms`);
  console.log(`  the page's floor                            ${floor.toFixed(1)} ms`);
  console.log(`  the run's computation alone, in wasm        ${compute.toFixed(1)} ms`);
  console.log(`  native, software 80-bit type (process CPU)  ${nativeMs.toFixed(1)} ms`);
  console.log(`  (the least of each: run ${least(times.run).toFixed(1)}, floor ${least(times.floor).toFixed(1)}, `
    + `wasm ${least(times.compute).toFixed(1)}, native ${least(nativeTimes).toFixed(1)} ms; `
    + `ratios ${(least(times.run) / least(times.floor)).toFixed(2)} and ${(least(times.compute) / least(nativeTimes)).toFixed(2)}; `
    + `load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores)`);
  console.log(`web-run-vs-floor: ${(run / floor).toFixed(2)}`);
  console.log(`web-vs-native: ${(compute / nativeMs).toFixed(2)}`);
} finally {
  await page.close();
}

// Lighthouse's performance, goal 100 with both presets. Each audit starts from
// an empty profile; the score depends on the machine's load, as Lighthouse's
// simulated slower device scales what this one measured.
const AUDITS = 3;
try {
  for (const preset of PRESETS) {
    const audits = [];
    for (let i = 0; i < AUDITS; i += 1) audits.push(await lighthouseAudit(server.url, preset));
    audits.sort((a, b) => a.scores.performance - b.scores.performance);
    const middle = audits[AUDITS >> 1];
    const figures = performanceFigures(middle.lhr);
    const ms = (value) => `${Math.round(value)} ms`;
    console.log(`Lighthouse ${middle.lhr.lighthouseVersion}, ${preset} preset, ${AUDITS} audits: performance `
      + `${audits.map((audit) => audit.scores.performance).join(', ')}; the median's first contentful paint `
      + `${ms(figures.fcp)}, largest ${ms(figures.lcp)}, total blocking time ${ms(figures.tbt)}, `
      + `layout shift ${figures.cls.toFixed(3)}, speed index ${ms(figures.si)}`
      + (figures.longTasks.length ? `; long tasks: ${figures.longTasks.join(', ')}` : ''));
    console.log(`web-lighthouse-performance-${preset}: ${middle.scores.performance} (goal 100)`);
  }
} finally {
  await server.stop();
}
