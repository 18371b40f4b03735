#!/usr/bin/env node
// Merges new lines into the page's translation tables: for each language, DIR/<code>.json (one
// JSON object, English key -> translation) is joined with ui/i18n/<code>.js, and the table is
// written again in the page's key order (tools/page/page_keys.mjs), in the tables' own form. A
// line the table already has keeps its translation; a key that the page no longer uses is
// dropped; a page key that neither has is an error, and nothing of that language is written.
//
//   node tools/page/merge_translations.mjs DIR [--ui DIR]
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { pageKeys } from './page_keys.mjs';

const args = process.argv.slice(2);
const uiAt = args.indexOf('--ui');
const uiDir = uiAt >= 0 ? args.splice(uiAt, 2)[1] : path.resolve(import.meta.dirname, '../../ui');
const [newDir] = args;
if (!newDir) {
  console.error('usage: merge_translations.mjs DIR [--ui DIR]');
  process.exit(2);
}

const { keys } = pageKeys(uiDir);
let failed = false;
for (const file of ['pt', 'es', 'fr', 'de', 'it', 'nl', 'sv', 'da', 'no', 'fi', 'pl', 'cs', 'hu', 'ro', 'el', 'tr', 'ru', 'uk',
  'ar', 'he', 'fa', 'hi', 'th', 'vi', 'id', 'ms', 'ja', 'ko', 'zh']) {
  const tablePath = path.join(uiDir, 'i18n', `${file}.js`);
  const source = readFileSync(tablePath, 'utf8');
  const sandbox = { window: {} };
  vm.runInNewContext(source, sandbox, { filename: tablePath });
  const table = sandbox.window.HUB_STRINGS[file];
  const added = existsSync(path.join(newDir, `${file}.json`))
    ? JSON.parse(readFileSync(path.join(newDir, `${file}.json`), 'utf8')) : {};
  const missing = [];
  const lines = [];
  for (const key of keys) {
    const value = Object.hasOwn(table, key) ? table[key] : added[key];
    if (typeof value !== 'string' || value === '') missing.push(key);
    else lines.push(`  ${JSON.stringify(key)}: ${JSON.stringify(value)}`);
  }
  if (missing.length) {
    console.error(`${file}: no translation for ${JSON.stringify(missing)}`);
    failed = true;
    continue;
  }
  // The head of the file (its comment and the map statement) stays as it is.
  const head = source.slice(0, source.indexOf(`window.HUB_STRINGS[${JSON.stringify(file)}] = {`));
  writeFileSync(tablePath, `${head}window.HUB_STRINGS[${JSON.stringify(file)}] = {\n${lines.join(',\n')}\n};\n`);
}
process.exit(failed ? 1 : 0);
