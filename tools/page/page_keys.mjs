#!/usr/bin/env node
// The page's translation keys, read from the page's own files: every text literal passed first
// to tr() in the main page script (ui/src/*.js), the string constants AUTO_HINT and
// AUTO_HINT_STORE, the text of every element marked data-i18n in ui/index.html and the values of
// the attributes that data-i18n-attr names.
//
//   node tools/page/page_keys.mjs [--ui DIR] [--out FILE]
//
// Prints (or writes) a JSON array of the keys in the order they are first found.
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const KEY_CONSTANTS = new Set(['AUTO_HINT', 'AUTO_HINT_STORE']);

// ---- scripts -------------------------------------------------------------------------------------

// Tokens of a script: identifiers, strings (with their value), punctuation. Comments and regular
// expressions are skipped the way a parser would; the code inside a template's substitutions is
// tokenized too.
export function tokenize(source) {
  const n = source.length;
  let i = 0;
  const tokens = [];
  const last = () => tokens[tokens.length - 1];
  const regexAllowed = () => {
    const t = last();
    if (!t) return true;
    if (t.type === 'punct') return !')]}'.includes(t.value);
    if (t.type === 'name') return ['return', 'typeof', 'case', 'do', 'else', 'in', 'of', 'new', 'delete', 'void', 'throw', 'yield', 'await'].includes(t.value);
    return false;
  };
  const readEscape = () => {
    // i is at the backslash
    const c = source[i + 1];
    i += 2;
    switch (c) {
      case 'n': return '\n';
      case 't': return '\t';
      case 'r': return '\r';
      case 'b': return '\b';
      case 'f': return '\f';
      case 'v': return '\v';
      case '0': return '\0';
      case '\n': return '';
      case 'x': {
        const hex = source.slice(i, i + 2);
        i += 2;
        return String.fromCharCode(parseInt(hex, 16));
      }
      case 'u': {
        if (source[i] === '{') {
          const end = source.indexOf('}', i);
          const cp = parseInt(source.slice(i + 1, end), 16);
          i = end + 1;
          return String.fromCodePoint(cp);
        }
        const hex = source.slice(i, i + 4);
        i += 4;
        return String.fromCharCode(parseInt(hex, 16));
      }
      default:
        return c === undefined ? '' : c;
    }
  };
  // Lexes until the end, or, inside a substitution, until its closing brace.
  const lex = (inSubstitution) => {
    let depth = 0;
    while (i < n) {
      const c = source[i];
      if (/\s/.test(c)) { i++; continue; }
      if (c === '/' && source[i + 1] === '/') { while (i < n && source[i] !== '\n') i++; continue; }
      if (c === '/' && source[i + 1] === '*') { const end = source.indexOf('*/', i + 2); i = end < 0 ? n : end + 2; continue; }
      if (c === '"' || c === "'") {
        let value = '';
        i++;
        while (i < n && source[i] !== c) {
          if (source[i] === '\\') value += readEscape();
          else value += source[i++];
        }
        i++;
        tokens.push({ type: 'string', value });
        continue;
      }
      if (c === '`') {
        // A template without substitutions is a plain text; one with them is not a key.
        const at = tokens.length;
        tokens.push({ type: 'string', value: '' });
        let value = '';
        let plain = true;
        i++;
        while (i < n && source[i] !== '`') {
          if (source[i] === '\\') value += readEscape();
          else if (source[i] === '$' && source[i + 1] === '{') {
            plain = false;
            i += 2;
            lex(true);
          } else value += source[i++];
        }
        i++;
        tokens[at] = { type: plain ? 'string' : 'template', value };
        continue;
      }
      if (c === '/' && regexAllowed()) {
        i++;
        let inClass = false;
        while (i < n) {
          const d = source[i];
          if (d === '\\') { i += 2; continue; }
          if (d === '[') inClass = true;
          else if (d === ']') inClass = false;
          else if (d === '/' && !inClass) break;
          i++;
        }
        i++;
        while (i < n && /[a-z]/i.test(source[i])) i++;
        tokens.push({ type: 'regex' });
        continue;
      }
      if (/[A-Za-z_$]/.test(c)) {
        let j = i;
        while (j < n && /[\w$]/.test(source[j])) j++;
        tokens.push({ type: 'name', value: source.slice(i, j) });
        i = j;
        continue;
      }
      if (/[0-9]/.test(c)) {
        let j = i;
        while (j < n && /[\w.]/.test(source[j])) j++;
        tokens.push({ type: 'number' });
        i = j;
        continue;
      }
      if (c === '{') depth++;
      if (c === '}') {
        if (inSubstitution && depth === 0) {
          i++;
          return;
        }
        depth--;
      }
      tokens.push({ type: 'punct', value: c });
      i++;
    }
  };
  lex(false);
  return tokens;
}

// Keys of one script, with the calls whose first argument is not a literal (reported, not keys).
export function scriptKeys(source) {
  const tokens = tokenize(source);
  const keys = [];
  const dynamic = [];
  for (let k = 0; k < tokens.length; k++) {
    const t = tokens[k];
    if (t.type !== 'name') continue;
    const prev = tokens[k - 1];
    if (t.value === 'tr' && tokens[k + 1]?.value === '(' && !(prev && prev.type === 'name' && prev.value === 'function')) {
      const arg = tokens[k + 2];
      const after = tokens[k + 3];
      if (arg?.type === 'string' && (after?.value === ',' || after?.value === ')')) keys.push(arg.value);
      else dynamic.push(tokens.slice(k, k + 4).map((x) => x.value ?? x.type).join(' '));
    }
    if (KEY_CONSTANTS.has(t.value) && prev?.type === 'name' && ['const', 'let', 'var'].includes(prev.value) &&
        tokens[k + 1]?.value === '=' && tokens[k + 2]?.type === 'string') {
      keys.push(tokens[k + 2].value);
    }
  }
  return { keys, dynamic };
}

// ---- markup --------------------------------------------------------------------------------------

const ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' };
function decodeEntities(s) {
  return s.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, e) => {
    if (e[0] === '#') return String.fromCodePoint(e[1] === 'x' || e[1] === 'X' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10));
    return ENTITIES[e.toLowerCase()] ?? whole;
  });
}

function attributes(text) {
  const attrs = new Map();
  const re = /([^\s"'=<>/]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/g;
  let m;
  while ((m = re.exec(text))) attrs.set(m[1].toLowerCase(), decodeEntities(m[2] ?? m[3] ?? m[4] ?? ''));
  return attrs;
}

export function markupKeys(html) {
  const keys = [];
  const source = html.replace(/<!--[\s\S]*?-->/g, '');
  const tag = /<([a-zA-Z][a-zA-Z0-9-]*)(\s[^>]*)?>/g;
  let m;
  while ((m = tag.exec(source))) {
    const attrs = attributes(m[2] || '');
    if (attrs.has('data-i18n')) {
      const close = source.indexOf('<', tag.lastIndex);
      keys.push(decodeEntities(source.slice(tag.lastIndex, close < 0 ? undefined : close)).trim());
    }
    if (attrs.has('data-i18n-attr')) {
      for (const name of attrs.get('data-i18n-attr').split(',').map((a) => a.trim()).filter(Boolean)) {
        const value = attrs.get(name.toLowerCase());
        if (value) keys.push(value);
      }
    }
  }
  return keys;
}

// ---- the page ------------------------------------------------------------------------------------

export function scriptSources(uiDir) {
  const dir = path.join(uiDir, 'src');
  return readdirSync(dir).filter((f) => f.endsWith('.js')).sort().map((f) => path.join(dir, f));
}

export function pageKeys(uiDir) {
  const found = markupKeys(readFileSync(path.join(uiDir, 'index.html'), 'utf8'));
  const dynamic = [];
  for (const file of scriptSources(uiDir)) {
    const r = scriptKeys(readFileSync(file, 'utf8'));
    found.push(...r.keys);
    dynamic.push(...r.dynamic.map((d) => `${path.basename(file)}: ${d}`));
  }
  return { keys: [...new Set(found.filter((k) => k !== ''))], dynamic };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const opt = (name, fallback) => {
    const at = args.indexOf(name);
    return at >= 0 ? args[at + 1] : fallback;
  };
  const uiDir = opt('--ui', path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui'));
  const { keys, dynamic } = pageKeys(uiDir);
  for (const d of dynamic) process.stderr.write(`not a literal key: ${d}\n`);
  const text = JSON.stringify(keys, null, 2) + '\n';
  const out = opt('--out');
  if (out) writeFileSync(out, text);
  else process.stdout.write(text);
}
