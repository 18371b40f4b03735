// The translation tables against the page's own key set: every table holds exactly the page's keys
// (every tr() literal of the main script, every marked text and attribute, the two auto-update
// hints), keeps each key's placeholders, line breaks and leading blanks, and the product names;
// and the page shows in every language without a problem.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { markupKeys, pageKeys, scriptKeys } from '../../tools/page/page_keys.mjs';
import { hostAndBrowser, openPage, sourceDir } from './support.mjs';

const uiDir = path.join(sourceDir, 'ui');
const ORDER = ['pt', 'es', 'fr', 'de', 'it', 'nl', 'sv', 'da', 'no', 'fi', 'pl', 'cs', 'hu', 'ro', 'el', 'tr', 'ru', 'uk',
  'ar', 'he', 'fa', 'hi', 'th', 'vi', 'id', 'ms', 'ja', 'ko', 'zh'];
const NAMES = ['Skarnel Hub', 'Kestrip Desktop', 'Kestrip', 'Unreal', 'UE'];

const { keys, dynamic } = pageKeys(uiDir);

// The language rows of i18n.js (code, own name, English name), read as the page reads them.
function languages() {
  const sandbox = { window: {}, navigator: { languages: [] }, document: {} };
  vm.runInNewContext(readFileSync(path.join(uiDir, 'i18n.js'), 'utf8'), sandbox);
  return JSON.parse(JSON.stringify(sandbox.window.i18n.LANGS));
}

function loadTable(code) {
  const file = path.join(uiDir, 'i18n', `${code}.js`);
  const source = readFileSync(file, 'utf8');
  const kept = { kept: true };
  const sandbox = { window: { HUB_STRINGS: { xx: kept } } };
  vm.runInNewContext(source, sandbox, { filename: file });
  return { source, map: sandbox.window.HUB_STRINGS, table: sandbox.window.HUB_STRINGS[code], kept };
}

const placeholders = (s) => (s.match(/\{[A-Za-z0-9_]+\}/g) ?? []).sort();
const breaks = (s) => (s.match(/\n/g) ?? []).length;
// A name may take a case ending where the language inflects it (Finnish "Unrealissa").
const nameCount = (s, name) => (s.match(new RegExp(`(?<![A-Za-z])${name}`, 'g')) ?? []).length;

describe('key extraction', () => {
  it('finds tr() literals in code, templates and substitutions, and nothing in comments or strings', () => {
    const source = `
      // tr('in a comment')
      /* tr("in a block comment") */
      const a = tr('Plain {n}', { n: 1 });
      const b = \`<p>\${esc(tr("In a substitution"))} \${x ? tr('Nested \\'quote\\'') : \`\${tr(\`In a template\`)}\`}</p>\`;
      const c = 'tr("inside a string")';
      const d = /tr\\('in a regex'\\)/.test(c) ? tr('After a regex\\nwith a break') : 0;
      const AUTO_HINT = 'A hint';
      const e = tr(AUTO_HINT) + tr(\`Template \${x}\`) + x.tr('Method');
      function tr(s) { return s; }
    `;
    const r = scriptKeys(source);
    assert.deepEqual(r.keys, ['Plain {n}', 'In a substitution', "Nested 'quote'", 'In a template', 'After a regex\nwith a break',
      'A hint', 'Method']);
    assert.equal(r.dynamic.length, 2);
  });

  it('reads marked texts and attributes of the markup', () => {
    const html = `<!-- <b data-i18n>Commented</b> -->
      <button data-i18n title="T">  Save &amp; close  </button>
      <input placeholder="Search" aria-label="Search things" data-i18n-attr="placeholder,aria-label">
      <span data-i18n-attr="title" title="">empty title is no key</span>`;
    assert.deepEqual(markupKeys(html), ['Save & close', 'Search', 'Search things']);
  });

  it('takes every tr() of the main script as a literal, so that no key is missed', () => {
    assert.deepEqual(dynamic.filter((d) => !/tr \( AUTO_HINT(_STORE)? \)/.test(d)), []);
    assert.ok(keys.includes('Checked {n} min ago'));
  });
});

describe('translation tables', () => {
  const langs = languages();

  it('are loaded in the fixed order before the flags, the language module and the main script', () => {
    const html = readFileSync(path.join(uiDir, 'index.html'), 'utf8');
    const scripts = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
    assert.deepEqual(scripts, [...ORDER.map((c) => `i18n/${c}.js`), 'flags.js', 'i18n.js', 'templates-meta.js', 'hover-clips.js', 'main.js']);
    assert.deepEqual([...ORDER].sort(), langs.map((l) => l.code).filter((c) => c !== 'en').sort());
  });

  for (const code of ORDER) {
    it(`${code}: holds exactly the page's keys, each translated with its placeholders, breaks and names`, () => {
      const lang = langs.find((l) => l.code === code);
      const { source, map, table, kept } = loadTable(code);
      const first = source.split('\n')[0];
      assert.ok(first.startsWith('// ') && (first.includes(lang.name) || first.includes(lang.english)), `first line names the language: ${first}`);
      assert.match(source, /^window\.HUB_STRINGS = window\.HUB_STRINGS \|\| \{\};$/m);
      assert.equal((source.match(/window\.HUB_STRINGS(\[[^\]]+\]|\.[a-z]{2})\s*=/g) ?? []).length, 1, 'one assignment of the table');
      assert.equal(map.xx, kept, 'an existing map is kept');
      assert.equal(typeof table, 'object');

      const have = Object.keys(table);
      assert.deepEqual(keys.filter((k) => !Object.hasOwn(table, k)), [], 'missing keys');
      assert.deepEqual(have.filter((k) => !keys.includes(k)), [], 'keys the page does not have');

      const wrong = [];
      for (const key of keys) {
        const value = table[key];
        const why = [];
        if (typeof value !== 'string' || value.trim() === '') why.push('empty');
        else {
          if (placeholders(value).join() !== placeholders(key).join()) why.push('placeholders');
          if (breaks(value) !== breaks(key)) why.push('line breaks');
          if (/^\s/.test(key) !== /^\s/.test(value)) why.push('leading blank');
          for (const name of NAMES) {
            const inKey = nameCount(key, name) - (name === 'Kestrip' ? nameCount(key, 'Kestrip Desktop') : 0);
            const inValue = nameCount(value, name) - (name === 'Kestrip' ? nameCount(value, 'Kestrip Desktop') : 0);
            if (inKey > 0 && inValue < 1) why.push(`name ${name}`);
          }
          // A line of three words or more that reads the same as its key was left in English
          // (placeholders are no words: "{places}: {engines}, {projects}" may stay as it is).
          const words = key.replace(/\{[A-Za-z0-9_]+\}/g, ' ').split(/\s+/).filter((w) => /\p{L}/u.test(w));
          if (value === key && words.length >= 3) why.push('English');
        }
        if (why.length) wrong.push(`${JSON.stringify(key)} -> ${JSON.stringify(value)}: ${why.join(', ')}`);
      }
      assert.deepEqual(wrong, []);
    });
  }
});

describe('the page in every language', () => {
  let host, browser;
  hostAndBrowser((started) => ({ host, browser } = started));

  it('marks exactly the keys that the extraction finds in the markup', async () => {
    const { page, context } = await openPage(browser, host);
    try {
      // The markup as the browser parses it, before any view has drawn into it.
      const marked = await page.evaluate(async () => {
        const doc = new DOMParser().parseFromString(await (await fetch('/index.html')).text(), 'text/html');
        i18n.applyStatic(doc.documentElement);
        const out = [];
        for (const el of doc.querySelectorAll('[data-i18n]')) out.push(el.dataset.en);
        for (const el of doc.querySelectorAll('[data-i18n-attr]')) {
          for (const attr of el.dataset.i18nAttr.split(',')) {
            const kept = el.dataset['en' + attr.trim().replace(/(^|-)([a-z])/g, (m, d, c) => c.toUpperCase())];
            if (kept) out.push(kept);
          }
        }
        return out;
      });
      const fromMarkup = markupKeys(readFileSync(path.join(uiDir, 'index.html'), 'utf8'));
      assert.deepEqual([...new Set(marked)].sort(), [...new Set(fromMarkup)].sort());
    } finally {
      await context.close();
    }
  });

  it('shows every language without a problem, in its own direction and words', async () => {
    const { page, context, problems } = await openPage(browser, host);
    try {
      const seen = [];
      for (const { code } of languages()) {
        await page.evaluate((c) => localStorage.setItem('hub.lang', c), code);
        await page.reload();
        await page.waitForFunction(() => typeof state === 'object' && state.settings !== null);
        seen.push(await page.evaluate(() => ({
          lang: document.documentElement.lang,
          dir: document.documentElement.dir,
          // Marked texts of three words or more still in English.
          english: Array.from(document.querySelectorAll('[data-i18n]'))
            .filter((el) => el.dataset.en.split(/\s+/).length >= 3 && el.textContent === el.dataset.en).map((el) => el.dataset.en),
          title: document.getElementById('modal-title').textContent,
        })));
      }
      const want = languages().map(({ code }) => ({ lang: code, dir: ['ar', 'he', 'fa'].includes(code) ? 'rtl' : 'ltr' }));
      assert.deepEqual(seen.map(({ lang, dir }) => ({ lang, dir })), want);
      for (const [i, s] of seen.entries()) {
        if (want[i].lang === 'en') continue;
        assert.deepEqual(s.english, [], want[i].lang);
        assert.notEqual(s.title, 'Set up Skarnel Hub', want[i].lang);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
