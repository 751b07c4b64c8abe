// The build's facts, as the web build wrote them (build-web/product.json, or
// PALETTES_PRODUCT): the tests take the table's name from there and compare
// the page with them.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const root = path.resolve(import.meta.dirname, '..', '..');
const file = path.resolve(root, process.env.PALETTES_PRODUCT ?? 'build-web/product.json');
let text;
try {
  text = fs.readFileSync(file, 'utf8');
} catch (error) {
  throw new Error(`${file} is missing (the step "build" of scripts/lib/web writes it): ${error.message}`);
}
export const product = JSON.parse(text);
export const TABLE = product.table;
// The policy a staged index.html carries: the build's, with the page's one
// inline script allowed by its SHA-256 digest (that script and no other).
export function pagePolicy(html) {
  const scripts = [...html.matchAll(/<script>([^]*?)<\/script>/g)].map((match) => match[1]);
  if (scripts.length !== 1) throw new Error(`index.html holds ${scripts.length} inline scripts, not one`);
  const source = `'sha256-${crypto.createHash('sha256').update(scripts[0]).digest('base64')}'`;
  return product.web_csp.split('; ').map((directive) => (directive.startsWith('script-src ') ? `${directive} ${source}` : directive))
    .join('; ');
}
// The policy as a header carries it, with what a meta tag cannot carry.
export const headerPolicy = (html) => `${pagePolicy(html)}; ${product.web_framing}`;
export const WIDTH = product.image_width;
export const HEIGHT = product.image_height;
