// How the page builds markup and runs its actions, in headless Chromium: values from the native
// side and translations reach the page only as text (pieces built by the page itself keep their
// elements), and a draw attaches no listener, one handler per page serving every card.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { hostAndBrowser } from './support.mjs';
import { ok } from './scripted.mjs';
import { desktopApp, dialog, engineRow, lists, openApps, otherApp, pluginApp, press, projectRow, reread } from './apps-fixture.mjs';
import { baseAnswers, catalog, template } from './tpl-fixture.mjs';

let host, browser;
hostAndBrowser((started) => ({ host, browser } = started));

// Markup that would run or show as elements if it reached the page as markup.
const EVIL = '<img src=x onerror="window.__owned=(window.__owned||0)+1"><b>bold</b>';
const injected = (page) => page.evaluate(() => ({
  owned: window.__owned,
  elements: document.querySelectorAll('img[src="x"], b, [onerror]').length,
}));

describe('the html tag', () => {
  it('escapes every value, passes its own pieces, joins lists and fills lines with pieces', async () => {
    const { page, context } = await openApps(browser, host);
    try {
      const got = await page.evaluate(() => {
        const piece = html`<b>${'<i>'}</b>`;
        return [
          html`<p title="${'"><script>'}">${'a & b'}</p>`.text,
          html`<p>${piece}</p>`.text,
          html`<ul>${['<1>', html`<li>2</li>`, null, undefined, 0]}</ul>`.text,
          html`<a>
            <b>${1}</b>
          </a>`.text,
          fillLine('<{size}> {name} {unknown}', { size: html`<bdi>${'5 MB'}</bdi>`, name: '<x>' }).text,
          (() => {
            try {
              return 'joined: ' + html`<b></b>`;
            } catch (e) {
              return e.name;
            }
          })(),
          (() => {
            const box = document.createElement('div');
            setMarkup(box, '<b>plain text</b>');
            return [box.children.length, box.textContent];
          })(),
        ];
      });
      assert.deepEqual(got, [
        '<p title="&quot;&gt;&lt;script&gt;">a &amp; b</p>',
        '<p><b>&lt;i&gt;</b></p>',
        '<ul>&lt;1&gt;<li>2</li>0</ul>',
        '<a><b>1</b></a>',
        '&lt;<bdi>5 MB</bdi>&gt; &lt;x&gt; {unknown}',
        'TypeError',
        [0, '<b>plain text</b>'],
      ]);
    } finally {
      await context.close();
    }
  });
});

describe('values from the native side', () => {
  it('show as text in every view of both pages', async () => {
    const engine = engineRow('5.6', { label: EVIL, ue: EVIL, installed: EVIL, auto: `failed: ${EVIL}`, path: `/opt/${EVIL}/Engine/Plugins/Marketplace/Kestrip` });
    const project = projectRow(EVIL, { path: `/p/${EVIL}/Plugins/Kestrip`, replaces: `/p/${EVIL}/Plugins/Old`, writable: false });
    const apps = [pluginApp({ name: EVIL, tagline: EVIL }), desktopApp({ latest: EVIL }),
      otherApp(EVIL, { name: EVIL, tagline: EVIL, icon: `x" onerror="window.__owned=1`, installed: EVIL, status: 'update', link: 'https://x.test' })];
    const desktop = { store: false, installed: true, path: EVIL, version: EVIL };
    const tpl = template('climbing-system', EVIL, { engine: EVIL, thumbnail_url: `thumbs/none.jpg" onerror="window.__owned=1` });
    const { page, context, script, problems } = await openApps(browser, host,
      baseAnswers({ list_templates: catalog([tpl]), default_projects_dir: ok(EVIL) }));
    try {
      await reread(page, script, { engines: [engine], projects: [project], apps, desktop });
      const seen = [];
      const look = async (where) => {
        assert.deepEqual(await injected(page), { owned: undefined, elements: 0 }, where);
        seen.push(where);
      };
      assert.equal(await page.$eval('[data-kestrip] .card-title', (e) => e.textContent), EVIL);
      assert.equal(await page.$eval(`[data-app="${EVIL.replace(/"/g, '\\"')}"] .card-sub`, (e) => e.textContent), EVIL);
      await look('app list');
      await page.click('[data-kestrip] .act-manage');
      assert.equal(await page.$eval('.card[data-path] .card-name', (e) => e.textContent), EVIL);
      assert.equal(await page.$eval('.desk-path', (e) => e.textContent), EVIL);
      await look('plugin view');
      await page.evaluate((text) => { state.busy.clear(); state.updateAll = { done: 0, total: 1, current: text }; render(); openKestrip(false); }, EVIL);
      assert.equal(await page.$eval('[data-kestrip] .pill', (e) => e.textContent), `Updating 1 of 1: ${EVIL}…`);
      await look('Update all running');
      await page.evaluate((text) => { state.updateAll = null; state.loadError = text; render(); }, EVIL);
      assert.equal(await page.textContent('#apps-grid .empty'), `Could not read your installs: ${EVIL}`);
      await look('a failed read');

      await page.click('.tb-tab[data-page="templates"]');
      await page.waitForSelector('.tpl-card');
      assert.equal(await page.$eval('.tpl-card .tpl-title', (e) => e.textContent), EVIL);
      await look('templates');
      await page.click('.tpl-card .tpl-media');
      assert.equal(await page.$eval('#tpl-detail .tdl-title', (e) => e.textContent), EVIL);
      await look('details window');
      await page.click('#tpl-detail .act-get');
      await dialog(page);
      assert.equal(await page.inputValue('#tpl-parent'), EVIL);
      await look('folder dialog');
      await press(page, 'Cancel');
      assert.deepEqual(seen.length, 7);
      assert.deepEqual(problems.filter((p) => !p.includes('Failed to load resource')), []);
    } finally {
      await context.close();
    }
  });
});

describe('names with the characters of a replacement pattern', () => {
  // Each would change the line if it were read as a pattern: the match, what follows it, what
  // precedes it, a single "$", a group.
  const NAMES = ["My$&Game", "My$'Game", 'My$`Game', 'My$$Game', 'My$1Game'];

  it('stand as they are in the lines of a running Update all and in their tooltips', async () => {
    const projects = NAMES.map((name) => projectRow(name, { installed: '1.4.0', status: 'update' }));
    const { page, context, script, problems } = await openApps(browser, host,
      { ...lists({ projects }), unreal_block: ok(null), update_install: ok('1.4.2') });
    try {
      await page.evaluate(() => openKestrip(false));
      const seen = [];
      const want = [];
      let held = script.hold('update_install');
      await page.click('#update-all');
      for (let i = 0; i < NAMES.length; i++) {
        const { path } = await held.reached;
        const name = projects.find((p) => p.path === path).label;
        const line = `Updating ${i + 1} of ${NAMES.length}: ${name}…`;
        await page.waitForFunction((n) => $('update-all').textContent.startsWith(`Updating ${n} of`), i + 1, { timeout: 5000 })
          .catch((e) => { throw new Error(`waited for Update all to reach ${name}: ${e.message}`); });
        seen.push(await page.$eval('[data-kestrip] .pill', (p) => [p.textContent, p.title]));
        want.push([line, line]);
        const next = i + 1 < NAMES.length ? script.hold('update_install') : null;
        held.release();
        held = next;
      }
      assert.deepEqual(seen, want);
      await page.waitForFunction(() => document.querySelector('#toast.show')?.textContent === 'Updated 5 installs', null, { timeout: 5000 })
        .catch((e) => { throw new Error(`waited for the end of Update all: ${e.message}`); });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

describe('translations', () => {
  // German lines that hold markup, put into the page's own table as the page loads it.
  const LINES = {
    'Update available': '<b>Neu</b> <img src=x onerror="window.__owned=1">',
    'Download size: {size}': '<i>Größe</i>: {size}',
    'Update': '<u>Los</u> & mehr',
    'No Unreal Engine was found. Pick its folder with {button}.': '<s>Keine</s> Engine: {button}.',
    'Locate an engine…': '<b>Suchen</b>',
    'Get': '<em>Holen</em>',
    'Template details': '<q>Details</q>',
    'More': '"><b>Mehr</b>',
  };

  it('show as text, and a line with a placeholder keeps the piece put into it', async () => {
    const { page, context, script, problems } = await openApps(browser, host, baseAnswers(), {
      wait: false, init: "localStorage.setItem('hub.lang', 'de')",
    });
    try {
      await context.route('**/i18n/de.js', async (route) => {
        const original = await route.fetch();
        const extra = `\nObject.assign(window.HUB_STRINGS.de, ${JSON.stringify(LINES)});\n`;
        await route.fulfill({ response: original, body: (await original.text()) + extra });
      });
      Object.assign(script.answers, lists({ engines: [engineRow('5.6')] }));
      await page.reload();
      await page.waitForFunction(() => state.checked);
      await page.click('[data-kestrip] .act-manage');
      const row = '.card[data-path]';
      assert.equal(await page.$eval(`${row} .pill`, (e) => e.textContent), LINES['Update available']);
      assert.equal(await page.$eval(`${row} .act-update`, (e) => e.textContent), LINES.Update);
      assert.equal(await page.$eval(`${row} .btn-more`, (e) => e.getAttribute('aria-label')), LINES.More);
      assert.deepEqual(await page.$eval(`${row} .facts > span`, (e) => [e.textContent, e.querySelectorAll('bdi').length]),
        ['<i>Größe</i>: 50 MB', 1]);
      assert.deepEqual(await injected(page), { owned: undefined, elements: 0 });

      await reread(page, script, { projects: [projectRow('Bare', { installed: '', status: 'notinstalled' })] });
      assert.equal(await page.textContent('#installed-grid .empty'), '<s>Keine</s> Engine: <b>Suchen</b>.');
      assert.equal(await page.$eval('#empty-locate', (b) => b.tagName), 'BUTTON');

      await page.click('.tb-tab[data-page="templates"]');
      await page.waitForSelector('.tpl-card');
      assert.equal(await page.$eval('.tpl-card .act-get', (e) => e.textContent), LINES.Get);
      await page.click('.tpl-card .tpl-media');
      assert.match(await page.$eval('#tpl-detail .tdl-kicker', (e) => e.textContent), /^<q>Details<\/q> · 1 \/ \d+$/);
      assert.deepEqual(await injected(page), { owned: undefined, elements: 0 });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

describe('actions', () => {
  // Every listener the page attaches, with its target and type.
  const countListeners = `(() => {
    window.__listeners = [];
    const add = EventTarget.prototype.addEventListener;
    EventTarget.prototype.addEventListener = function (type, ...rest) {
      window.__listeners.push((this.id ? '#' + this.id : this.nodeName || 'window') + ' ' + type);
      return add.call(this, type, ...rest);
    };
  })();`;

  it('a draw attaches no listener, and the one handler of each page serves every card drawn since', async () => {
    const machine = lists({
      engines: [engineRow('5.6'), engineRow('5.5', { installed: '', status: 'notinstalled' })],
      projects: [projectRow('Arena', { installed: '1.4.0', status: 'update' })],
      apps: [pluginApp({ link: 'https://kestrip.test' }), desktopApp(), otherApp('tools', { installed: '1.0.0', status: 'update' })],
    });
    const { page, context, script, problems } = await openApps(browser, host, { ...baseAnswers(), ...machine, unreal_block: ok(null) },
      { init: countListeners });
    try {
      await page.click('.tb-tab[data-page="templates"]');
      await page.waitForSelector('.tpl-card');
      await page.click('.tb-tab[data-page="apps"]');
      const start = await page.evaluate(() => window.__listeners.length);
      // One click listener for the Apps page, one for the Templates page and one for the details
      // window, each attached once at start.
      // (The details window's second one closes it on its backdrop.)
      assert.deepEqual(await page.evaluate(() => window.__listeners.filter((l) => /^#(page-apps|page-templates|tpl-detail) click$/.test(l)).sort()),
        ['#page-apps click', '#page-templates click', '#tpl-detail click', '#tpl-detail click']);

      await page.evaluate(async () => {
        for (const view of [false, true]) {
          openKestrip(view);
          for (const list of ['grid', 'list']) {
            setView(list);
            state.busy.add('/opt/Epic Games/UE_5.6/Engine/Plugins/Marketplace/Kestrip');
            render();
            state.busy.clear();
            state.updateAll = { done: 0, total: 2, current: 'Arena' };
            render();
            state.updateAll = null;
            await refresh();
          }
        }
        setView('grid');
        show('templates');
        state.progress.set('climbing-system', { phase: 'downloading', received: 1, total: 10 });
        render();
        openTemplateDetail('climbing-system');
        renderTemplateDetail();
        stepTemplateDetail(1);
        closeTemplateDetail();
        state.progress.clear();
        render();
        show('apps');
        openKestrip(false);
      });
      assert.deepEqual(await page.evaluate((n) => window.__listeners.slice(n), start), [], 'the draws attached nothing');

      // The cards drawn since are served: the summary card opens the plugin view, an Update
      // button of a redrawn card updates its own row, a menu of a redrawn card opens its items.
      await page.click('[data-kestrip] .card-title');
      await page.waitForSelector('#kestrip-detail:not([hidden])');
      script.forget();
      script.answers.update_install = ok('1.4.2');
      await page.click('.card[data-path*="Arena"] .act-update');
      await page.waitForFunction(() => document.getElementById('toast').textContent === 'Kestrip 1.4.2 installed in Arena');
      assert.deepEqual(script.calls('update_install').map((c) => c.args.path), ['/home/ada/Projects/Arena/Plugins/Kestrip']);
      await page.click('#installed-grid [data-app="tools"] .btn-more');
      assert.deepEqual(await page.$$eval('#menu .menu-item', (els) => els.map((e) => e.textContent)), ['Uninstall']);
      await page.keyboard.press('Escape');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
