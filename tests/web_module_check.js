// Drives the browser page's module under node as the page does, and compares
// its pictures with the native reference pictures.
//   node tests/web_module_check.js build-web/web TABLE_FILE REFERENCE.ppm MISSING.ppm
// REFERENCE.ppm: build/tools/palette_picture over a folder holding TABLE_FILE;
// MISSING.ppm: the same over a folder without a table (band 3 fails).
// The module is built for browsers only: node gets the wasm handed over and a
// stand-in for the window object.
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const [dir, tableFile, referencePpm, missingPpm] = process.argv.slice(2);
if (!missingPpm) {
  console.error('usage: node web_module_check.js MODULE_DIR TABLE_FILE REFERENCE.ppm MISSING.ppm');
  process.exit(2);
}
let failures = 0;
function check(condition, what) {
  console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}`);
  if (!condition) failures++;
}

// The RGB bytes of a binary PPM (P6 800 200 255).
function ppmPixels(file) {
  const bytes = fs.readFileSync(file);
  const header = 'P6\n800 200\n255\n';
  if (bytes.subarray(0, header.length).toString('latin1') !== header) throw new Error(`${file}: not P6 800x200`);
  return bytes.subarray(header.length);
}

// Runs "Start" to its end, as the page does; returns the outcome.
function run(module) {
  const m = module;
  m._palettes_start();
  let repaints = 0, result;
  do {
    result = m._palettes_step();
    repaints++;
  } while (result === 1 && repaints < 1000);
  const rgba = m.HEAPU8.subarray(m._palettes_pixels(), m._palettes_pixels() + 800 * 200 * 4);
  const rgb = Buffer.alloc(800 * 200 * 3);
  let opaque = true;
  for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
    rgb[j] = rgba[i]; rgb[j + 1] = rgba[i + 1]; rgb[j + 2] = rgba[i + 2];
    if (rgba[i + 3] !== 255) opaque = false;
  }
  return { result, repaints, rgb, opaque, error: m.UTF8ToString(m._palettes_error()) };
}

function install(m, bytes) {
  const at = m._palettes_buffer(bytes.length);
  m.HEAPU8.set(bytes, at);
  return m._palettes_install_table(bytes.length);
}

async function load() {
  global.window = global;  // the module asks for a browser
  const source = fs.readFileSync(path.join(dir, 'palettes.js'), 'utf8');
  vm.runInThisContext(source, { filename: 'palettes.js' });
  return createPalettes({ wasmBinary: fs.readFileSync(path.join(dir, 'palettes.wasm')) });
}

(async () => {
  const table = fs.readFileSync(tableFile);

  let m = await load();
  check(m._palettes_init() === 0 && m._palettes_width() === 800 && m._palettes_height() === 200, 'init, 800 x 200');
  check(m._palettes_has_table() === 0, 'no table at first');
  let outcome = run(m);
  check(outcome.result === -1, 'without a table the run ends in an error');
  check(outcome.error === 'File not found.', `the error box says "File not found." (got "${outcome.error}")`);
  check(outcome.rgb.equals(ppmPixels(missingPpm)), 'the picture without a table is the native one');

  m = await load();
  m._palettes_init();
  check(install(m, table.subarray(0, table.length - 200)) === 0, 'a table cut short is refused');
  check(m._palettes_has_table() === 0, 'and nothing is installed');
  check(install(m, table) === 1 && m._palettes_has_table() === 1, 'the whole table is installed');
  check(install(m, Buffer.from('<html>404</html>')) === 0 && m._palettes_has_table() === 1,
        'a refused body leaves the installed table');
  outcome = run(m);
  check(outcome.result === 0 && outcome.repaints === 321, `321 repaints, the last one 0 (got ${outcome.repaints}, ${outcome.result})`);
  check(outcome.opaque, 'every pixel opaque');
  check(outcome.rgb.equals(ppmPixels(referencePpm)), 'the picture is the native one, byte for byte');
  outcome = run(m);
  check(outcome.result === 0 && outcome.rgb.equals(ppmPixels(referencePpm)), 'a second run gives the same picture');

  m._palettes_start_floor();
  let steps = 0, result;
  do { result = m._palettes_step(); steps++; } while (result === 1 && steps < 1000);
  check(result === 0 && steps === 321, `the floor run steps 321 times (got ${steps}, ${result})`);
  check(run(m).rgb.equals(ppmPixels(referencePpm)), 'the floor run left the picture alone');

  console.log(failures ? `${failures} failed` : 'all passed');
  process.exit(failures ? 1 : 0);
})().catch((error) => { console.error(error); process.exit(1); });
