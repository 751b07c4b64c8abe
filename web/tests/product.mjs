// The build's facts, as the web build wrote them (build-web/product.json, or
// PALETTES_PRODUCT): the tests take the table's name from there and compare
// the page with them.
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
export const CSP = product.web_csp;
// The policy as a header carries it, with what a meta tag cannot carry.
export const HEADER_CSP = `${product.web_csp}; ${product.web_framing}`;
export const WIDTH = product.image_width;
export const HEIGHT = product.image_height;
