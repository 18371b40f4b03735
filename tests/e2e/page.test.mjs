// The page shell, its widgets and the language module, in headless Chromium against the real
// dispatcher behind the test host.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { brokenStorage, commandFaults, hostAndBrowser, listsRead, openPage, startHost, until } from './support.mjs';

let host, browser;
hostAndBrowser((started) => ({ host, browser } = started));

// A page with the first-run dialog answered by Escape (nothing saved), so the frame is free.
async function freshPage(options) {
  const opened = await openPage(browser, host, options);
  await dismissFirstRun(opened.page);
  return opened;
}
async function dismissFirstRun(page) {
  if (await page.isVisible('#modal')) {
    await page.keyboard.press('Escape');
    await page.waitForSelector('#modal', { state: 'hidden' });
  }
}

describe('helpers', () => {
  let page, context;
  before(async () => ({ page, context } = await freshPage()));
  after(async () => context?.close());

  it('gives byte counts in MB and GB', async () => {
    const cases = [
      [0, ''], [null, ''], [undefined, ''],
      [1, '1 MB'], [1048576, '1 MB'], [367001600, '350 MB'],
      [1073741823, '1024 MB'], [1073741824, '1.0 GB'], [1610612736, '1.5 GB'],
    ];
    const got = await page.evaluate((c) => c.map(([bytes]) => mb(bytes)), cases);
    assert.deepEqual(got, cases.map(([, want]) => want));
  });

  it('escapes the five special characters and nothing else', async () => {
    const cases = [
      ['<a href="x">&\'</a>', '&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;'],
      [null, ''], [undefined, ''], [0, '0'], [false, 'false'], ['Ünïcode ✓', 'Ünïcode ✓'],
    ];
    const got = await page.evaluate((c) => c.map(([value]) => esc(value)), cases);
    assert.deepEqual(got, cases.map(([, want]) => want));
  });

  it('writes dates in the page language, none for 0', async () => {
    assert.deepEqual(await page.evaluate(() => [day(1700000000), day(0), day(undefined)]), ['Nov 14, 2023', '', '']);
  });
});

describe('status line', () => {
  let page, context;
  before(async () => ({ page, context } = await freshPage()));
  after(async () => context?.close());

  it('joins what is known, in order', async () => {
    const second = 1000;
    const row = (auto, latest = '1.4.2') => ({ path: '/p', auto, latest });
    const cases = [
      ['nothing known yet', {}, 'Ready'],
      ['29 seconds after a refresh', { checkedAgo: 29 * second, engines: [row('')] }, 'Checked just now'],
      ['31 seconds after a refresh', { checkedAgo: 31 * second, engines: [row('')] }, 'Checked 1 min ago'],
      ['two hours after', { checkedAgo: 7200 * second, engines: [row('')] }, 'Checked 120 min ago'],
      ['releases unknown', { checkedAgo: 0, engines: [row('', '')] }, 'Offline: could not check for updates'],
      ['auto-update on', { settings: { setup_done: true, auto_update_kestrip: true } }, 'Auto-update on'],
      ['not set up yet', { settings: { setup_done: false, auto_update_kestrip: true } }, 'Auto-update off'],
      ['waiting rows win over the auto-update state',
        { checkedAgo: 0, engines: [row('waiting:Waiting for Unreal'), row('')], projects: [row('waiting:x')],
          settings: { setup_done: true, auto_update_kestrip: true } },
        'Checked just now · 2 update(s) wait for Unreal'],
      ['signed in', { account: { state: 'signed_in' } }, 'Signed in'],
      ['expired counts as not signed in', { account: { state: 'renew' } }, 'Not signed in'],
      ['signed out', { account: { state: 'signed_out' } }, 'Not signed in'],
      ['the notes\' message last', {
        checkedAgo: 0, engines: [row('')], settings: { setup_done: true, auto_update_kestrip: false },
        account: { state: 'signed_in' }, notes: { note: 'The automatic Skarnel Hub update did not finish: disk full' },
      }, 'Checked just now · Auto-update off · Signed in · The automatic Skarnel Hub update did not finish: disk full'],
    ];
    const got = await page.evaluate((list) => list.map(([, c]) => {
      Object.assign(state, { engines: c.engines ?? [], projects: c.projects ?? [], apps: [], settings: c.settings ?? null,
        account: c.account ?? null, notes: c.notes ?? null });
      if (c.checkedAgo === undefined) delete state.checked;
      else state.checked = Date.now() - c.checkedAgo;
      updateStatus();
      return document.getElementById('status-text').textContent;
    }), cases);
    for (const [i, [name, , want]] of cases.entries()) assert.equal(got[i], want, name);
  });
});

describe('start and timers', () => {
  it('says "Updated to" once after a self-update, and the brand carries the version', async () => {
    const own = await startHost({ args: ['--updated-from', '2.1.6'] });
    try {
      const { page, context } = await openPage(browser, own);
      await page.waitForFunction(() => document.getElementById('tb-brand').dataset.tip);
      assert.equal(await page.evaluate(() => document.getElementById('tb-brand').dataset.tip), 'Skarnel Hub v2.1.7');
      await page.waitForSelector('#toast.show');
      assert.equal(await page.textContent('#toast'), 'Updated to Skarnel Hub v2.1.7');
      await context.close();
    } finally {
      await own.stop();
    }
  });

  it('moves the status line on every 30 seconds and reads the lists again every 5 minutes', async () => {
    const context = await browser.newContext({ viewport: { width: 1180, height: 760 } });
    try {
      // Without the catalog's rows (whose versions the unreachable backend leaves unknown) the line
      // says when the lists were read.
      await context.addInitScript(commandFaults({ fail: { list_apps: 'no catalog' } }));
      const page = await context.newPage();
      await page.clock.install();
      await page.goto(host.address);
      await page.waitForFunction(() => typeof state === 'object' && state.checked > 0);
      const first = await page.evaluate(() => state.checked);
      assert.match(await page.textContent('#status-text'), /^Checked just now/);
      await page.clock.runFor(61000);
      assert.match(await page.textContent('#status-text'), /^Checked 1 min ago/);
      await page.clock.runFor(240000);
      await page.waitForFunction((before) => state.checked > before, first);
      assert.match(await page.textContent('#status-text'), /^Checked just now/);
    } finally {
      await context.close();
    }
  });
});

describe('languages', () => {
  it('detects the language from storage, then the system list', async () => {
    const { page, context } = await freshPage();
    try {
      const cases = [
        [['nb-NO'], 'no'], [['nn'], 'no'], [['pt-BR'], 'pt'], [['en-GB'], 'en'], [['sr', 'de-DE'], 'de'],
        [['ZH-Hant-TW'], 'zh'], [['xx', 'yy-ZZ'], 'en'], [[], 'en'],
      ];
      const got = await page.evaluate((c) => {
        localStorage.removeItem('hub.lang');
        const fromSystem = c.map(([list]) => i18n.detect(list));
        localStorage.setItem('hub.lang', 'fr');
        const stored = i18n.detect(['de']);
        localStorage.setItem('hub.lang', 'xx');
        const unknownStored = i18n.detect(['de']);
        localStorage.removeItem('hub.lang');
        return { fromSystem, stored, unknownStored };
      }, cases);
      assert.deepEqual(got.fromSystem, cases.map(([, want]) => want));
      assert.equal(got.stored, 'fr');
      assert.equal(got.unknownStored, 'de');
      assert.equal(await page.evaluate(() => i18n.LANGS.length), 30);
    } finally {
      await context.close();
    }
  });

  it('fills placeholders, keeps unknown ones and never escapes', async () => {
    const { page, context } = await freshPage();
    try {
      const got = await page.evaluate(() => [
        tr('Checked {n} min ago', { n: 3 }),
        tr('{n} update(s) wait for Unreal'),
        tr('{a} and {b_2} and {c}', { a: '<b>', b_2: 0 }),
        tr('A line no table has'),
        i18n.set('xx'),
        i18n.lang,
      ]);
      assert.deepEqual(got, ['Checked 3 min ago', '{n} update(s) wait for Unreal', '<b> and 0 and {c}', 'A line no table has', false, 'en']);
    } finally {
      await context.close();
    }
  });

  it('translates the marks once, keeps the English and falls back to it', async () => {
    const { page, context } = await freshPage({ locale: 'de-DE' });
    try {
      const got = await page.evaluate(() => {
        window.HUB_STRINGS = window.HUB_STRINGS || {};
        window.HUB_STRINGS.de = { Apps: 'Anwendungen', Search: 'Suchen', 'Grid view': 'Rasteransicht', Grid: 'Raster', Settings: '' };
        i18n.applyStatic();
        i18n.applyStatic();
        const tab = document.querySelector('.tb-tab[data-page="apps"]');
        const first = {
          lang: i18n.lang, htmlLang: document.documentElement.lang, dir: document.documentElement.dir,
          tab: tab.textContent, tabEn: tab.dataset.en,
          search: document.getElementById('search').placeholder,
          searchEn: document.getElementById('search').dataset.enPlaceholder,
          grid: [document.getElementById('view-grid').title, document.getElementById('view-grid').getAttribute('aria-label')],
          gridEn: document.getElementById('view-grid').dataset.enAriaLabel,
          // An empty line in a table shows the English.
          settings: document.getElementById('go-settings').title,
          tr: tr('Apps'),
        };
        // A run over a part of the page after the table changed starts again from the English.
        window.HUB_STRINGS.de.Apps = 'Programme';
        i18n.applyStatic(document.querySelector('.tb-tabs'));
        return { ...first, again: tab.textContent, stored: (i18n.set('fr'), localStorage.getItem('hub.lang')) };
      });
      assert.deepEqual(got, {
        lang: 'de', htmlLang: 'de', dir: 'ltr', tab: 'Anwendungen', tabEn: 'Apps', search: 'Suchen', searchEn: 'Search',
        grid: ['Raster', 'Rasteransicht'], gridEn: 'Grid view', settings: 'Settings', tr: 'Anwendungen', again: 'Programme',
        stored: 'fr',
      });
    } finally {
      await context.close();
    }
  });

  it('runs right to left in Arabic, with the language list left to right', async () => {
    const { page, context, problems } = await freshPage({ init: "localStorage.setItem('hub.lang', 'ar')" });
    try {
      const got = await page.evaluate(() => ({
        lang: document.documentElement.lang,
        dir: document.documentElement.dir,
        box: getComputedStyle(document.querySelector('.lp-box')).direction,
        flag: document.querySelector('#lp-btn svg.flag') !== null,
        name: document.querySelector('#lp-btn').textContent.trim(),
      }));
      assert.deepEqual(got, { lang: 'ar', dir: 'rtl', box: 'ltr', flag: true, name: 'العربية' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('draws every flag on the 30 x 20 canvas with its frame, and a grey field for others', async () => {
    const { page, context } = await freshPage();
    try {
      const got = await page.evaluate(() => {
        const box = document.createElement('div');
        document.body.append(box);
        const out = i18n.LANGS.map((l) => {
          box.innerHTML = flagSvg(l.flag);
          const svg = box.firstElementChild;
          const frame = svg.lastElementChild;
          const shapes = Array.from(svg.children).slice(0, -1);
          return {
            code: l.code,
            ok: svg.getAttribute('viewBox') === '0 0 30 20' && svg.classList.contains('flag') &&
              svg.getAttribute('aria-hidden') === 'true' && frame.getAttribute('stroke-opacity') === '0.18' &&
              frame.getAttribute('fill') === 'none' && shapes.length >= 2 &&
              shapes.every((s) => ['rect', 'polygon', 'circle', 'path'].includes(s.tagName)),
          };
        });
        box.innerHTML = flagSvg('ZZ');
        const grey = box.querySelector('rect').getAttribute('fill');
        box.remove();
        return { out, grey };
      });
      assert.deepEqual(got.out.filter((f) => !f.ok).map((f) => f.code), []);
      assert.equal(got.grey, '#555');
    } finally {
      await context.close();
    }
  });
});

describe('dialog, focus trap and Escape', () => {
  let page, context;
  before(async () => ({ page, context } = await freshPage()));
  after(async () => context?.close());

  it('focuses the strong button and keeps Tab inside the dialog', async () => {
    await page.evaluate(() => {
      window.__answer = modal('Title', 'Line one\nLine two', [
        { label: 'First', value: 1 }, { label: 'Second', value: 2 }, { label: 'Third', value: 3, kind: 'danger' },
      ]);
    });
    const focused = () => page.evaluate(() => document.activeElement.textContent);
    assert.equal(await focused(), 'Third');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'First');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'Third');
    assert.equal(await page.textContent('#modal-body'), 'Line one\nLine two');
    await page.click('#modal-actions button:nth-child(2)');
    assert.equal(await page.evaluate(() => window.__answer), 2);
    assert.ok(await page.isHidden('#modal'));
  });

  it('gives a dialog that was taken over null and leaves the new one open', async () => {
    const got = await page.evaluate(async () => {
      const first = modal('One', '', [{ label: 'A', value: 'a' }]);
      const second = modal('Two', '', [{ label: 'B', value: 'b', kind: 'primary' }]);
      const firstAnswer = await first;
      const stillOpen = !document.getElementById('modal').hidden && document.getElementById('modal-title').textContent;
      document.querySelector('#modal-actions button').click();
      return { firstAnswer, stillOpen, secondAnswer: await second };
    });
    assert.deepEqual(got, { firstAnswer: null, stillOpen: 'Two', secondAnswer: 'b' });
  });

  it('closes only the dialog over Settings on Escape, then Settings', async () => {
    await page.click('#go-settings');
    await page.waitForSelector('#settings-overlay:not([hidden])');
    await page.evaluate(() => { window.__info = info('Over settings', 'Text'); });
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.__info), null);
    assert.ok(await page.isHidden('#modal'));
    assert.ok(await page.isVisible('#settings-overlay'));
    // Tab from outside the open pop-up goes to its first control.
    await page.evaluate(() => document.getElementById('search').focus());
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'set-search');
    await page.keyboard.press('Shift+Tab');
    assert.ok(await page.evaluate(() => {
      const all = focusables(document.getElementById('settings-overlay'));
      return all.length > 2 && document.activeElement === all.at(-1);
    }));
    await page.keyboard.press('Escape');
    assert.ok(await page.isHidden('#settings-overlay'));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'go-settings');
  });
});

describe('Settings frame', () => {
  let page, context;
  before(async () => ({ page, context } = await freshPage()));
  after(async () => context?.close());

  const look = () => page.evaluate(() => ({
    items: Array.from(document.querySelectorAll('.set-nav-item')).filter((i) => !i.hidden).map((i) => i.dataset.pane),
    pane: Array.from(document.querySelectorAll('.set-pane')).filter((p) => !p.hidden).map((p) => p.dataset.pane),
    head: document.getElementById('set-head-title').textContent,
    empty: !document.getElementById('set-empty').hidden,
    labels: Array.from(document.querySelectorAll('.set-nav-label, .set-nav-sep')).some((l) => !l.hidden),
  }));

  it('opens on Account, switches panes and searches the panes\' texts', async () => {
    await page.click('#go-settings');
    assert.deepEqual(await look(), {
      items: ['account', 'updates', 'templates', 'startup', 'language', 'about'], pane: ['account'], head: 'Account',
      empty: false, labels: true,
    });
    assert.ok(await page.evaluate(() => document.getElementById('go-settings').classList.contains('active')));
    await page.click('.set-nav-item[data-pane="updates"]');
    assert.equal((await look()).head, 'Kestrip installs and updates');

    const search = async (q) => {
      await page.fill('#set-search', q);
      return look();
    };
    // Only in the Startup pane's text, not in a navigation label.
    assert.deepEqual(await search('  MINIMIZED '), { items: ['startup'], pane: ['startup'], head: 'Startup', empty: false, labels: false });
    // A navigation label.
    assert.deepEqual((await search('lang')).pane, ['language']);
    assert.deepEqual(await search('no such setting'), { items: [], pane: [], head: 'Search', empty: true, labels: false });
    // Cleared: every item again, and the pane the search opened last.
    assert.deepEqual(await search(''), {
      items: ['account', 'updates', 'templates', 'startup', 'language', 'about'], pane: ['language'], head: 'Language',
      empty: false, labels: true,
    });
  });

  it('closes on the backdrop and empties the search', async () => {
    await page.fill('#set-search', 'startup');
    await page.mouse.click(5, 400);
    assert.ok(await page.isHidden('#settings-overlay'));
    assert.equal(await page.inputValue('#set-search'), '');
    await page.click('#go-settings');
    assert.deepEqual((await look()).pane, ['account']);
    await page.click('#set-close');
    assert.ok(await page.isHidden('#settings-overlay'));
  });

  it('opens the site through open_link from the status bar', async () => {
    const before = (await host.record()).opened.length;
    await page.click('.status-link[data-link="site"]');
    const opened = await until(async () => {
      const r = (await host.record()).opened;
      return r.length > before ? r : null;
    });
    assert.equal(opened.at(-1), 'https://site.test');
  });
});

describe('card menu', () => {
  let page, context;
  before(async () => ({ page, context } = await freshPage()));
  after(async () => context?.close());

  it('opens under or over its button and stays 8 pixels inside the window', async () => {
    const cases = [
      ['middle', { left: 400, top: 200 }, 'below'],
      ['near the bottom', { left: 400, top: 730 }, 'above'],
      ['at the right edge', { left: 1160, top: 200 }, 'below'],
      ['at the left edge', { left: 0, top: 200 }, 'below'],
    ];
    const got = await page.evaluate((list) => list.map(([, at]) => {
      const b = document.createElement('button');
      b.className = 'btn btn-more';
      b.textContent = '…';
      Object.assign(b.style, { position: 'fixed', left: at.left + 'px', top: at.top + 'px', width: '20px', height: '20px', padding: '0' });
      document.body.append(b);
      openMenu(b, [{ label: 'Open folder', run() {} }, { label: 'Uninstall', danger: true, run() {} }]);
      const a = b.getBoundingClientRect();
      const m = document.getElementById('menu').getBoundingClientRect();
      const out = { left: m.left, top: m.top, width: m.width, height: m.height, a: { right: a.right, top: a.top, bottom: a.bottom },
        focused: document.activeElement.textContent, danger: document.querySelector('#menu .danger')?.textContent };
      b.remove();
      return out;
    }), cases);
    for (const [i, [name, , where]] of cases.entries()) {
      const m = got[i];
      const left = Math.max(8, Math.min(m.a.right - m.width, 1180 - m.width - 8));
      assert.equal(m.left, left, name);
      assert.equal(m.top, where === 'below' ? m.a.bottom + 4 : m.a.top - m.height - 4, name);
      assert.ok(m.width >= 200, name);
      assert.equal(m.focused, 'Open folder', name);
      assert.equal(m.danger, 'Uninstall', name);
    }
  });

  it('runs an item after closing, and closes on Escape, outside clicks and scrolls', async () => {
    await page.evaluate(() => {
      const b = document.createElement('button');
      b.id = 'anchor';
      b.className = 'btn btn-more';
      b.textContent = '…';
      document.getElementById('apps-grid').before(b);
      window.__ran = [];
      window.__open = () => openMenu(b, [{ label: 'Run me', run: () => window.__ran.push(document.getElementById('menu').hidden) }]);
    });
    const hidden = () => page.isHidden('#menu');
    await page.evaluate(() => window.__open());
    await page.click('#menu .menu-item');
    assert.deepEqual(await page.evaluate(() => window.__ran), [true]);

    await page.evaluate(() => window.__open());
    await page.keyboard.press('Escape');
    assert.ok(await hidden());
    assert.equal(await page.evaluate(() => document.activeElement.id), 'anchor');

    await page.evaluate(() => window.__open());
    await page.click('#anchor');   // a "…" button keeps it for its own handler
    assert.ok(!(await hidden()));
    await page.mouse.click(600, 500);
    assert.ok(await hidden());

    await page.evaluate(() => window.__open());
    await page.evaluate(() => document.getElementById('content').dispatchEvent(new Event('scroll')));
    assert.ok(await hidden());
    await page.evaluate(() => document.getElementById('anchor').remove());
  });
});

describe('tabs and toolbar', () => {
  it('loads the templates once on the first visit and falls back from "Recently updated"', async () => {
    const { page, context } = await freshPage({ init: commandFaults({ gates: ['list_templates'] }) });
    try {
      await page.selectOption('#sort', 'updated');
      await page.click('.tb-tab[data-page="templates"]');
      assert.equal(await page.textContent('#tpl-grid'), 'Loading templates…');
      assert.deepEqual(await page.evaluate(() => ({
        sort: state.sort, select: document.getElementById('sort').value,
        updatedHidden: document.querySelector('#sort option[value="updated"]').hidden,
        refresh: !document.getElementById('refresh').hidden, updateAll: document.getElementById('update-all').hidden,
        head: document.getElementById('page-head-title').textContent,
      })), { sort: 'name', select: 'name', updatedHidden: true, refresh: true, updateAll: true, head: 'All templates' });
      // Still loading while the read is under way, also after a redraw.
      await page.fill('#search', 'x');
      assert.equal(await page.textContent('#tpl-grid'), 'Loading templates…');
      await page.evaluate(() => window.__open.list_templates());
      await page.waitForFunction(() => !templatesLoading());
      const after = await page.evaluate(() => ({ grid: document.getElementById('tpl-grid').textContent, note: document.getElementById('tpl-note').textContent }));
      // Without a catalog of its own and without the hosted backend, the read fails or lists nothing.
      assert.ok(after.grid === 'No templates to show yet.' || after.grid === 'Nothing matches your search.', after.grid);
      await page.click('.tb-tab[data-page="apps"]');
      assert.ok(!(await page.evaluate(() => document.querySelector('#sort option[value="updated"]').hidden)));
      assert.equal(await page.textContent('#page-head-title'), 'All apps');
    } finally {
      await context.close();
    }
  });

  it('restores the list view from "hub.view" before the first draw and stores a change', async () => {
    const { page, context } = await freshPage({ init: "localStorage.setItem('hub.view', 'list')" });
    try {
      const classes = () => page.evaluate(() => [document.getElementById('apps-grid').classList.contains('list'),
        document.getElementById('view-list').classList.contains('active'), document.getElementById('view-grid').classList.contains('active')]);
      assert.deepEqual(await classes(), [true, true, false]);
      await page.click('#view-grid');
      assert.deepEqual(await classes(), [false, false, true]);
      assert.equal(await page.evaluate(() => localStorage.getItem('hub.view')), 'grid');
    } finally {
      await context.close();
    }
  });

  it('reopens Settings on the Language pane after a language change', async () => {
    const { page, context } = await freshPage({ init: "sessionStorage.setItem('hub.reopen', 'language')" });
    try {
      await page.waitForSelector('#settings-overlay:not([hidden])');
      assert.equal(await page.textContent('#set-head-title'), 'Language');
      assert.equal(await page.evaluate(() => sessionStorage.getItem('hub.reopen')), null);
    } finally {
      await context.close();
    }
  });
});

describe('first-run dialog and close to tray', () => {
  it('saves the choices through finish_setup and is not shown again', async () => {
    const own = await startHost();
    try {
      const { page, context } = await openPage(browser, own);
      await page.waitForSelector('#modal:not([hidden]) #fr-startup');
      assert.deepEqual(await page.evaluate(() => ['fr-startup', 'fr-minimized', 'fr-auto'].map((id) => document.getElementById(id).checked)),
        [true, true, false]);
      await page.click('#fr-startup');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('fr-minimized').disabled,
        document.getElementById('fr-minimized').closest('label').classList.contains('is-disabled')]), [true, true]);
      await page.click('#fr-auto');
      await page.click('#modal-actions .btn-primary');
      await page.waitForFunction(() => state.settings.setup_done === true);
      const saved = (await own.invoke('get_settings')).body.value;
      assert.deepEqual([saved.setup_done, saved.start_with_windows, saved.start_minimized, saved.auto_update_kestrip], [true, false, true, true]);
      assert.match(await page.textContent('#status-text'), /Auto-update on/);

      await page.reload();
      await page.waitForFunction(() => typeof state === 'object' && state.settings !== null);
      assert.ok(await page.isHidden('#modal'));
      await context.close();
    } finally {
      await own.stop();
    }
  });

  it('says the Store wording in place of the automatic-update hint', async () => {
    const { page, context } = await freshPage();
    try {
      const hint = (store) => page.evaluate((onStore) => {
        state.desktop = { store: onStore };
        firstRunSetup();
        return document.querySelector('#fr-auto').closest('label').querySelector('.settings-hint').textContent;
      }, store);
      assert.equal(await hint(true), await page.evaluate(() => tr(AUTO_HINT_STORE)));
      await dismissFirstRun(page);
      assert.equal(await hint(false), await page.evaluate(() => tr(AUTO_HINT)));
      await dismissFirstRun(page);
    } finally {
      await context.close();
    }
  });

  it('explains the tray on the first close only, and hides the window after the answer', async () => {
    const own = await startHost();
    try {
      const opened = await openPage(browser, own);
      await dismissFirstRun(opened.page);
      const closes = async () => (await own.record()).window.filter((a) => a === 'close').length;
      await opened.page.click('#win-close');
      await opened.page.waitForSelector('#modal:not([hidden])');
      assert.equal(await opened.page.textContent('#modal-title'), 'Skarnel Hub keeps running in the tray');
      assert.equal(await closes(), 0);
      await opened.page.keyboard.press('Escape');
      await until(async () => (await closes()) === 1);
      assert.equal(await opened.page.evaluate(() => localStorage.getItem('hub.trayHint')), '1');
      await opened.page.click('#win-close');
      await until(async () => (await closes()) === 2);
      assert.ok(await opened.page.isHidden('#modal'));
      await opened.context.close();
    } finally {
      await own.stop();
    }
  });
});

describe('failures', () => {
  it('shows the failure rows and keeps the page working', async () => {
    const fail = {
      list_engines: 'Engine discovery broke.', list_apps: 'no apps', desktop_info: 'no desktop', hub_notes: 'no notes',
      get_settings: 'hub.json is unreadable', 'window.is_maximized': 'no window', open_link: 'no browser',
    };
    const { page, context, problems } = await openPage(browser, host, { init: commandFaults({ fail }), started: listsRead });
    try {
      const got = await page.evaluate(() => ({
        grid: document.getElementById('apps-grid').textContent,
        loadError: state.loadError, apps: state.apps, desktop: state.desktop, checked: state.checked,
        tip: document.getElementById('tb-brand').dataset.tip ?? null,
        max: document.getElementById('win-max').title,
        dialog: !document.getElementById('modal').hidden,
      }));
      assert.deepEqual(got, {
        grid: 'Could not read your installs: Engine discovery broke.', loadError: 'Engine discovery broke.', apps: [],
        desktop: null, checked: undefined, tip: null, max: 'Maximize', dialog: false,
      });
      await page.click('.status-link');
      await page.waitForTimeout(200);
      assert.ok(!(await page.evaluate(() => document.getElementById('toast').classList.contains('show'))));
      // The next read that works clears the error.
      await page.evaluate(() => { delete window.__fail.list_engines; return refresh(); });
      assert.equal(await page.evaluate(() => state.loadError), null);
      assert.ok(await page.evaluate(() => state.checked > 0));
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('shows a failed finish_setup as an error toast and closes the dialog', async () => {
    const own = await startHost();
    try {
      const { page, context } = await openPage(browser, own, { init: commandFaults({ fail: { finish_setup: 'Could not write hub.json.' } }) });
      await page.waitForSelector('#modal:not([hidden]) #fr-startup');
      await page.click('#modal-actions .btn-primary');
      await page.waitForSelector('#toast.show.err');
      assert.equal(await page.textContent('#toast'), 'Could not write hub.json.');
      assert.ok(await page.isHidden('#modal'));
      assert.equal((await own.invoke('get_settings')).body.value.setup_done, false);
      await context.close();
    } finally {
      await own.stop();
    }
  });

  it('works without browser storage: defaults, and the tray hint on every close', async () => {
    const own = await startHost();
    try {
      const { page, context, problems } = await openPage(browser, own, { init: brokenStorage, locale: 'de-DE' });
      await dismissFirstRun(page);
      assert.equal(await page.evaluate(() => i18n.lang), 'de');
      assert.equal(await page.evaluate(() => state.view), 'grid');
      await page.click('#view-list');
      assert.equal(await page.evaluate(() => state.view), 'list');
      for (let n = 1; n <= 2; n++) {
        await page.click('#win-close');
        await page.waitForSelector('#modal:not([hidden])');
        await page.click('#modal-actions .btn-primary');
        await until(async () => (await own.record()).window.filter((a) => a === 'close').length === n);
      }
      assert.deepEqual(problems, []);
      await context.close();
    } finally {
      await own.stop();
    }
  });
});
