// The Apps page's views in headless Chromium: the app list and the plugin view drawn from
// scripted answers of list_engines, list_projects, list_apps and desktop_info.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { hostAndBrowser } from './support.mjs';
import { fail, ok } from './scripted.mjs';
import {
  cardView, desktopApp, engineRow, lists, noDesktop, openApps, otherApp, pluginApp, projectRow, reread,
} from './apps-fixture.mjs';

let host, browser;
hostAndBrowser((started) => ({ host, browser } = started));

const card = (path) => `.card[data-path="${path}"]`;
const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));

describe('app list', () => {
  it('shows only the loading line before the first read, and only the error after a failed one', async () => {
    const { page, context, script, problems } = await openApps(browser, host);
    try {
      // The first page's reads have all been answered, so the hold meets the reloaded page's first
      // read and not a late one of the page it replaces.
      await script.idle();
      // The first read is held: the grid keeps its loading line.
      const held = script.hold('list_engines');
      await page.reload();
      await held.reached;
      await page.waitForFunction(() => typeof state === 'object');
      assert.deepEqual(await texts(page, '#apps-grid > *'), ['Looking for Unreal engines and projects…']);
      held.release(fail('The registry store could not be read (os error 5)'));
      await page.waitForFunction(() => state.loadError);
      assert.deepEqual(await page.$$eval('#apps-grid > *', (els) => els.map((e) => [e.className, e.textContent])),
        [['empty', 'Could not read your installs: The registry store could not be read (os error 5)']]);
      // The plugin view draws the rest from the last lists and the error in place of "In Unreal".
      await page.evaluate(() => openKestrip(true));
      assert.deepEqual(await texts(page, '#installed-grid > *'),
        ['Could not read your installs: The registry store could not be read (os error 5)']);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('draws the summary card and the other apps in catalog order, never the companion program', async () => {
    const apps = [otherApp('tools'), pluginApp(), desktopApp(), otherApp('notes', { name: 'Notes', installed: '1.0.0', latest: '1.0.0', status: 'current' })];
    const { page, context, problems } = await openApps(browser, host, lists({ engines: [engineRow('5.6')], apps }));
    try {
      assert.deepEqual(await page.$$eval('#apps-grid > .card', (els) => els.map((e) => e.dataset.app || 'summary')),
        ['tools', 'summary', 'notes']);
      assert.equal(await page.textContent('#page-head-count'), '3 apps');
      // Search runs over name and tagline; no card left gives the empty line.
      await page.fill('#search', 'HELPERS');
      assert.deepEqual(await page.$$eval('#apps-grid > .card', (els) => els.map((e) => e.dataset.app)), ['tools', 'notes']);
      await page.fill('#search', 'nothing like it');
      assert.deepEqual(await texts(page, '#apps-grid > *'), ['Nothing matches your search.']);
      await page.fill('#search', '');
      await page.click('#view-list');
      assert.equal(await page.$eval('#apps-grid', (g) => g.classList.contains('list')), true);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('has no card at all without catalog entries, also without a search', async () => {
    for (const answer of [ok([]), fail('catalog unreadable')]) {
      const { page, context } = await openApps(browser, host, { ...lists({ engines: [engineRow('5.6')] }), list_apps: answer });
      try {
        assert.deepEqual(await texts(page, '#apps-grid > *'), ['Nothing matches your search.']);
      } finally {
        await context.close();
      }
    }
  });

  it('opens the plugin view from anywhere on the summary card but its buttons, and from the keyboard', async () => {
    const { page, context, script } = await openApps(browser, host, lists({ engines: [engineRow('5.6')] }));
    try {
      const inView = () => page.evaluate(() => state.appDetail);
      await page.click('[data-kestrip] .card-sub');
      assert.equal(await inView(), true);
      assert.equal(await page.isVisible('#kestrip-detail'), true);
      assert.equal(await page.isVisible('#apps-overview'), false);
      await page.click('#detail-back');
      assert.equal(await inView(), false);

      // The Website button opens the maker's site and stays on the list.
      await page.click('[data-kestrip] .act-site');
      assert.equal(await inView(), false);
      assert.deepEqual((await script.called('open_link')).map((c) => c.args), [{ which: 'site' }]);

      for (const key of ['Enter', ' ']) {
        await page.focus('[data-kestrip]');
        await page.keyboard.press(key === ' ' ? 'Space' : key);
        assert.equal(await inView(), true, key);
        assert.equal(await page.$eval('#content', (c) => c.scrollTop), 0, 'Space does not scroll');
        await page.click('.tb-tab[data-page="apps"]');
        assert.equal(await inView(), false, 'the Apps tab returns to the list');
      }
      await page.click('[data-kestrip] .act-manage');
      assert.equal(await inView(), true);
    } finally {
      await context.close();
    }
  });
});

describe('plugin summary card', () => {
  let page, context, script;
  before(async () => ({ page, context, script } = await openApps(browser, host)));
  after(async () => context?.close());

  const cases = [
    {
      name: 'one update due among installs in engines and projects',
      data: { engines: [engineRow('5.6'), engineRow('5.5', { installed: '', status: 'notinstalled' })], projects: [projectRow('Arena')] },
      want: { head: '1.4.0 to 1.4.2', pill: ['pill-update', '1 update available'], facts: ['Installed in 2 places: 1 engine, 1 project'],
        buttons: ['act-manage', 'act-ks-update-all'], labels: ['Manage', 'Update all'] },
    },
    {
      name: 'versions compared as numbers, two projects only',
      data: { projects: [projectRow('Arena', { installed: '1.10' }), projectRow('Bay', { installed: '1.2' })] },
      want: { head: '1.2 to 1.10', pill: ['pill-ok', 'Up to date'], facts: ['Installed in 2 places: 0 engines, 2 projects'] },
    },
    {
      name: 'two updates due',
      data: { engines: [engineRow('5.6'), engineRow('5.5')] },
      want: { pill: ['pill-update', '2 updates available'], head: '1.4.0' },
    },
    {
      name: 'an old-name row behind, nothing due',
      data: { engines: [engineRow('5.6', { replaces: '/opt/Epic Games/UE_5.6/Engine/Plugins/Ormandel' })] },
      want: { pill: ['pill-update', 'Old version found'], buttons: ['act-manage'] },
    },
    {
      name: 'nothing installed, with Kestrip Desktop on the machine',
      data: { engines: [engineRow('5.6', { installed: '', status: 'notinstalled', latest: '1.4.3' })],
        desktop: { store: false, installed: true, path: '/opt/Kestrip/Desktop/Kestrip', version: '0.8.0' } },
      want: { head: 'Latest 1.4.3', pill: ['pill-off', 'Not in Unreal yet'],
        facts: ['Install it into an Unreal engine or a project.', 'Kestrip Desktop installed'],
        buttons: ['act-ks-open', 'act-manage'], labels: ['Open', 'Install'] },
    },
    {
      name: 'nothing installed and nothing known',
      data: { engines: [], projects: [], apps: [pluginApp({ link: '' }), desktopApp()] },
      want: { head: '', pill: ['pill-off', 'Not installed yet'], buttons: ['act-manage'] },
    },
    {
      name: 'the release list unreadable',
      data: { engines: [engineRow('5.6', { latest: '', status: 'unknown' })], apps: [pluginApp(), desktopApp({ latest: '' })] },
      want: { pill: ['pill-off', "Can't check: offline"] },
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      await reread(page, script, c.data);
      const view = await cardView(page, '[data-kestrip]');
      const want = c.want;
      if ('head' in want) assert.equal(view.head.replace(/\u00a0/g, ''), want.head);
      assert.deepEqual([view.pill.kind, view.pill.text], want.pill);
      if (want.facts) assert.deepEqual(view.facts, want.facts);
      if (want.buttons) assert.deepEqual(view.buttons, want.buttons);
      if (want.labels) assert.deepEqual(view.labels, want.labels);
    });
  }

  it('is labelled for assistive technology and keeps the Website link of its entry', async () => {
    await reread(page, script, { engines: [engineRow('5.6')] });
    assert.deepEqual(await page.$eval('[data-kestrip]', (c) => [c.getAttribute('role'), c.getAttribute('aria-label'), c.tabIndex,
      c.querySelector('.card-link').textContent, c.querySelector('.card-title').textContent]),
    ['button', 'Open Kestrip', 0, 'Website ↗', 'Kestrip']);
  });
});

describe('install cards', () => {
  let page, context, script;
  before(async () => ({ page, context, script } = await openApps(browser, host)));
  after(async () => context?.close());

  const eng = (ue, more) => engineRow(ue, more);
  const MB50 = 'Download size: 50 MB';
  const cases = [
    ['waiting for Unreal', eng('1.1', { auto: 'waiting:Waiting for Unreal' }),
      { pill: ['pill-wait', 'Waiting for Unreal'], buttons: ['act-open', 'act-update', 'btn-more'] }],
    ['installing in the background', eng('1.2', { auto: 'updating' }),
      { pill: ['pill-wait', 'Updating…'], buttons: ['act-open', 'act-update (disabled)', 'btn-more'] }],
    ['installing from this page', eng('1.3', { installed: '', status: 'notinstalled' }),
      { busy: true, pill: ['pill-wait', 'Installing…'], buttons: ['act-update (disabled)', 'btn-more'], labels: ['Install', 'More'] }],
    ['a failed background install', eng('1.4', { auto: 'failed: No space left on device (os error 28)' }),
      { pill: ['pill-bad', 'Update failed', 'failed: No space left on device (os error 28)'],
        facts: [MB50, 'No space left on device (os error 28)', '/opt/Epic Games/UE_1.4/Engine/Plugins/Marketplace/Kestrip', 'Last updated: Nov 14, 2023'] }],
    ['an old-name row that can be replaced', eng('1.5', { installed: '', status: 'notinstalled', replaces: '/opt/Epic Games/UE_1.5/Engine/Plugins/Ormandel' }),
      { pill: ['pill-update', 'Old version found'], buttons: ['act-replace', 'btn-more'], labels: ['Replace with Kestrip', 'More'],
        facts: [MB50, '/opt/Epic Games/UE_1.5/Engine/Plugins/Marketplace/Kestrip', 'Old plugin: /opt/Epic Games/UE_1.5/Engine/Plugins/Ormandel', 'Last updated: Nov 14, 2023'] }],
    ['an old-name row without a build', eng('1.6', { installed: '', status: 'notinstalled', latest: '', replaces: '/x/Ormandel' }),
      { pill: ['pill-update', 'Old version found'], buttons: ['btn-more'] }],
    ['an old-name row behind that Update all skips', eng('1.7', { replaces: '/x/Ormandel' }),
      { pill: ['pill-update', 'Old version found'], buttons: ['act-open', 'act-replace', 'btn-more'],
        facts: [MB50, '/opt/Epic Games/UE_1.7/Engine/Plugins/Marketplace/Kestrip', 'Old plugin: /x/Ormandel',
          'Update all skips this one until the old version is replaced.', 'Last updated: Nov 14, 2023'] }],
    ['an old-name row that needs admin', eng('1.8', { installed: '', status: 'notinstalled', writable: false, replaces: '/x/Ormandel' }),
      { pill: ['pill-bad', 'Old version: needs admin'], buttons: ['act-project', 'btn-more'], labels: ['Install in a project', 'More'],
        facts: ['/opt/Epic Games/UE_1.8/Engine/Plugins/Marketplace/Kestrip', 'Old plugin: /x/Ormandel',
          'Delete the old plugin folder (the path above) in File Explorer. Windows asks for permission. The Hub never asks for administrator rights. Then press Refresh. Or install Kestrip in a project.',
          'Last updated: Nov 14, 2023'] }],
    ['an update that needs admin', eng('1.9', { writable: false }),
      { pill: ['pill-bad', 'Update needs admin'], buttons: ['act-open', 'act-update', 'btn-more'],
        facts: ['/opt/Epic Games/UE_1.9/Engine/Plugins/Marketplace/Kestrip', 'Last updated: Nov 14, 2023'] }],
    ['an engine that needs admin, with a build', eng('2.1', { installed: '', status: 'notinstalled', writable: false, updated: 0 }),
      { pill: ['pill-off', 'Install per project', 'This engine folder needs administrator rights'], buttons: ['act-project', 'btn-more'],
        facts: ['/opt/Epic Games/UE_2.1/Engine/Plugins/Marketplace/Kestrip'] }],
    ['an engine that needs admin, without a build', eng('2.2', { installed: '', status: 'notinstalled', writable: false, latest: '' }),
      { pill: ['pill-off', 'Install per project'], buttons: ['btn-more'] }],
    ['current, not writable', eng('2.3', { installed: '1.4.2', status: 'current', writable: false }),
      { pill: ['pill-ok', 'Up to date'], head: '1.4.2' }],
    ['an update', eng('2.4'),
      { pill: ['pill-update', 'Update available'], head: '1.4.0 → 1.4.2', buttons: ['act-open', 'act-update', 'btn-more'],
        labels: ['Open Unreal 2.4', 'Update', 'More'], sub: 'UE 2.4, engine-wide' }],
    ['current', eng('2.5', { installed: '1.4.2', status: 'current' }),
      { pill: ['pill-ok', 'Up to date'], buttons: ['act-open', 'btn-more'], facts: ['/opt/Epic Games/UE_2.5/Engine/Plugins/Marketplace/Kestrip', 'Last updated: Nov 14, 2023'] }],
    ['available to install', eng('2.6', { installed: '', status: 'notinstalled' }),
      { pill: ['pill-off', 'Available to install'], head: '1.4.2', buttons: ['act-update', 'btn-more'], labels: ['Install', 'More'] }],
    ['no build for that engine', eng('2.7', { installed: '', status: 'notinstalled', latest: '', download_size: 0 }),
      { pill: ['pill-off', 'No build for UE 2.7 yet'], head: '', buttons: ['btn-more'] }],
    ['installed, no newest build known', eng('2.8', { latest: '', status: 'unknown', download_size: 0 }),
      { pill: ['pill-off', 'Offline'], head: '1.4.0', buttons: ['act-open', 'btn-more'] }],
    ['a missing project folder', projectRow('Gone', { installed: '', status: 'missing', ue: '' }),
      { pill: ['pill-bad', 'Folder missing'], buttons: ['btn-more'], sub: 'UE ?, this project' }],
    ['a project', projectRow('Arena <&>', { installed: '1.4.0', status: 'update' }),
      { pill: ['pill-update', 'Update available'], labels: ['Open project', 'Update', 'More'], sub: 'UE 5.6, this project', title: 'Arena <&>' }],
  ];

  it('decides pill, head, facts and buttons by the row', async () => {
    const rows = cases.map(([, row]) => row);
    await reread(page, script, { engines: rows.filter((r) => r.path.startsWith('/opt')), projects: rows.filter((r) => !r.path.startsWith('/opt')) });
    await page.evaluate((paths) => {
      for (const p of paths) state.busy.add(p);
      openKestrip(true);
    }, cases.filter(([, , w]) => w.busy).map(([, row]) => row.path));
    try {
      for (const [name, row, want] of cases) {
        const view = await cardView(page, card(row.path));
        assert.deepEqual([view.pill.kind, view.pill.text, ...(want.pill.length > 2 ? [view.pill.tip] : [])], want.pill, name);
        if (want.buttons) assert.deepEqual(view.buttons, want.buttons, name);
        if (want.labels) assert.deepEqual(view.labels, want.labels, name);
        if (want.facts) assert.deepEqual(view.facts, want.facts, name);
        if ('head' in want) assert.equal(view.head.replace(/\u00a0/g, ''), want.head, name);
        const top = await page.$eval(card(row.path), (c) => ({
          sub: c.querySelector('.card-sub').textContent, title: c.querySelector('.card-name').textContent,
          tip: c.querySelector('.card-name').title, icon: c.querySelector('.app-icon img').getAttribute('src'),
        }));
        if (want.sub) assert.equal(top.sub, want.sub, name);
        assert.equal(top.title, row.label, name);
        assert.equal(top.tip, row.label, name);
        assert.equal(top.icon, 'kestrip.png', name);
      }
    } finally {
      await page.evaluate(() => state.busy.clear());
    }
  });

  it('puts values from the records into the markup only as text', async () => {
    const evil = '<img src=x onerror="window.__owned=1">';
    await reread(page, script, { projects: [projectRow(evil, { ue: evil, path: `/p/${evil}/Plugins/Kestrip`, installed: evil, latest: '"><b>', status: 'update', auto: `failed: ${evil}` })] });
    await page.evaluate(() => openKestrip(true));
    assert.equal(await page.$$eval('#installed-grid img:not([src="kestrip.png"]), #installed-grid b', (els) => els.length), 0);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    assert.equal(await page.$eval('#installed-grid .card-name', (e) => e.textContent), evil);
  });

  it('offers the menu items the row allows', async () => {
    const rows = [
      ['installed and current', engineRow('3.1', { installed: '1.4.2', status: 'current' }), ['Open folder', 'Reinstall', 'Uninstall']],
      ['installed and behind', engineRow('3.2'), ['Open folder', 'Uninstall']],
      ['installed with an old-name folder', engineRow('3.3', { installed: '1.4.2', status: 'current', replaces: '/x/Ormandel' }), ['Open folder', 'Uninstall']],
      ['an engine without the plugin', engineRow('3.4', { installed: '', status: 'notinstalled' }), ['Open folder']],
      ['a project without the plugin, old-name folder there', projectRow('Old', { installed: '', status: 'notinstalled', replaces: '/x/Ormandel' }), ['Open folder', 'Remove from list']],
      ['a missing project', projectRow('Gone', { installed: '', status: 'missing' }), ['Remove from list']],
    ];
    await reread(page, script, { engines: rows.slice(0, 4).map((r) => r[1]), projects: rows.slice(4).map((r) => r[1]) });
    await page.evaluate(() => openKestrip(true));
    for (const [name, row, want] of rows) {
      await page.click(`${card(row.path)} .btn-more`);
      assert.deepEqual(await page.$$eval('#menu .menu-item', (els) => els.map((e) => e.textContent + (e.classList.contains('danger') ? ' (danger)' : ''))),
        want.map((w) => (w === 'Uninstall' ? 'Uninstall (danger)' : w)), name);
      await page.keyboard.press('Escape');
    }
  });

  it('words the deletion hint by whether Refresh is on screen', async () => {
    const old = engineRow('4.1', { installed: '', status: 'notinstalled', writable: false, replaces: '/x/Ormandel' });
    const hint = () => page.$eval(`${card(old.path)} .facts`, (f) => [...f.querySelectorAll('.muted')].map((m) => m.textContent).find((t) => t.startsWith('Delete')));
    await reread(page, script, { engines: [old] });
    await page.evaluate(() => openKestrip(true));
    assert.match(await hint(), /rights\. The Hub checks again within 5 minutes\. Or install/);
    assert.equal(await page.isVisible('#refresh'), false);
    await reread(page, script, { engines: [old, engineRow('4.2')] });
    assert.match(await hint(), /rights\. Then press Refresh\. Or install/);
    assert.equal(await page.isVisible('#refresh'), true);
  });
});

describe('offline', () => {
  it('shows the offline pill on every card that would claim a state, after the background states', async () => {
    const engines = [
      engineRow('5.6', { installed: '1.4.2', latest: '', status: 'unknown' }),
      engineRow('5.5', { installed: '', latest: '', status: 'notinstalled' }),
      engineRow('5.4', { latest: '', status: 'unknown', auto: 'waiting:Waiting for Unreal' }),
      engineRow('5.3', { latest: '', status: 'unknown', auto: 'failed: boom' }),
      engineRow('5.2', { latest: '', status: 'unknown', auto: 'updating' }),
    ];
    const projects = [projectRow('Gone', { installed: '', latest: '', status: 'missing' }), projectRow('Arena', { latest: '', status: 'unknown' })];
    const apps = [pluginApp(), desktopApp({ latest: '' }), otherApp('tools', { latest: '', installed: '1.0.0', status: 'unknown' })];
    const { page, context } = await openApps(browser, host, lists({ engines, projects, apps }));
    try {
      // Only this page's own installs make the summary card busy.
      assert.equal(await page.$eval('[data-kestrip] .pill', (p) => p.textContent), "Can't check: offline");
      assert.equal(await page.$eval('[data-app="tools"] .pill', (p) => p.textContent), "Can't check: offline");
      assert.equal(await page.textContent('#status-text').then((t) => t.split(' · ')[0]), 'Offline: could not check for updates');
      await page.evaluate(() => openKestrip(true));
      const pills = await page.$$eval('#kestrip-detail .pill', (els) => els.map((p) => {
        const holder = p.closest('[data-path], [data-app]');
        return [holder.dataset.path ?? holder.dataset.app, p.textContent, p.title];
      }));
      const offline = ["Can't check: offline", 'The release server could not be reached'];
      assert.deepEqual(Object.fromEntries(pills.map(([key, ...pill]) => [key, pill])), {
        [engines[0].path]: offline,
        [engines[1].path]: offline,
        [engines[2].path]: ['Waiting for Unreal', ''],
        [engines[3].path]: ['Update failed', 'failed: boom'],
        [engines[4].path]: ['Updating…', ''],
        [projects[0].path]: ['Folder missing', ''],
        [projects[1].path]: offline,
        'kestrip-desktop': offline,
        tools: offline,
      });
    } finally {
      await context.close();
    }
  });
});

describe('app cards and the companion block', () => {
  let page, context, script;
  before(async () => ({ page, context, script } = await openApps(browser, host)));
  after(async () => context?.close());

  const app = (more) => otherApp('tools', more);
  const appCases = [
    ['installing from this page', app(), { busy: true, pill: ['pill-wait', 'Installing…'], buttons: ['act-app-install (disabled)'] }],
    ['updating in the background', app({ installed: '1.0.0', status: 'update', auto: 'updating' }),
      { pill: ['pill-wait', 'Updating…'], head: '1.0.0 → 2.0.0', buttons: ['act-app-open', 'act-app-install (disabled)', 'btn-more'], facts: ['Download size: 10 MB'] }],
    ['waiting for the app to close', app({ installed: '1.0.0', status: 'update', auto: 'waiting' }),
      { pill: ['pill-wait', 'Will update when it closes'], labels: ['Open', 'Update', 'More'] }],
    ['an update', app({ installed: '1.0.0', status: 'update' }), { pill: ['pill-update', 'Update available'] }],
    ['current', app({ installed: '2.0.0', status: 'current' }),
      { pill: ['pill-ok', 'Up to date'], head: '2.0.0', facts: [], buttons: ['act-app-open', 'btn-more'] }],
    ['available', app(), { pill: ['pill-off', 'Available to install'], head: '2.0.0', labels: ['Install'], facts: ['Download size: 10 MB'] }],
    ['nothing published', app({ latest: '', download_size: 0 }), { pill: ['pill-off', 'Coming soon'], head: '', buttons: [] }],
  ];
  for (const [name, entry, want] of appCases) {
    it(`app card: ${name}`, async () => {
      await page.evaluate((busy) => (busy ? state.busy.add('app:tools') : state.busy.clear()), !!want.busy);
      await reread(page, script, { engines: [engineRow('5.6')], apps: [pluginApp(), entry] });
      const view = await cardView(page, '#apps-grid [data-app="tools"]');
      assert.deepEqual([view.pill.kind, view.pill.text], want.pill);
      if (want.buttons) assert.deepEqual(view.buttons, want.buttons);
      if (want.labels) assert.deepEqual(view.labels, want.labels);
      if (want.facts) assert.deepEqual(view.facts, want.facts);
      if ('head' in want) assert.equal(view.head.replace(/\u00a0/g, ''), want.head);
      await page.evaluate(() => state.busy.clear());
    });
  }

  it('app card: the icon, or the first two letters of the name, and the Website button', async () => {
    await reread(page, script, { apps: [otherApp('a', { icon: 'thumbs/a.png', link: 'https://elsewhere.test' }), otherApp('b', { name: '🦊Fox' })] });
    assert.deepEqual(await page.$$eval('#apps-grid [data-app]', (els) => els.map((c) => [
      c.querySelector('.app-icon img')?.getAttribute('src') ?? c.querySelector('.app-icon .ue').textContent,
      c.querySelector('.card-head > :last-child').outerHTML])),
    [['thumbs/a.png', '<button type="button" class="card-link act-site" data-action="site">Website ↗</button>'], ['🦊F', '<span></span>']]);
  });

  const legacy = (version) => ({ store: false, installed: true, path: '/opt/Kestrip/Desktop/Kestrip', version });
  const blockCases = [
    ['an older copy with a newer build', legacy('0.8.0'), desktopApp(),
      { attr: 'data-desktop', pill: ['pill-update', 'Update available'], head: '0.8.0 → 0.9.0', buttons: ['act-open-desktop', 'act-desktop-update'],
        size: 'Download 80 MB', path: '/opt/Kestrip/Desktop/Kestrip' }],
    ['an older copy without a version', legacy(''), desktopApp(), { attr: 'data-desktop', head: '? → 0.9.0' }],
    ['an older copy as new as the build', legacy('0.9.0'), desktopApp(),
      { attr: 'data-desktop', pill: ['pill-ok', 'Installed'], head: '0.9.0', buttons: ['act-open-desktop'], size: null }],
    ['an older copy while it updates', legacy('0.8.0'), desktopApp(), { busy: true, attr: 'data-desktop', pill: ['pill-wait', 'Updating…'],
      buttons: ['act-open-desktop', 'act-desktop-update (disabled)'] }],
    ['an older copy, no catalog entry', legacy('0.8.0'), null, { attr: 'data-desktop', pill: ['pill-ok', 'Installed'], buttons: ['act-open-desktop'] }],
    ['installed and behind', legacy('0.8.0'), desktopApp({ installed: '0.8.0', status: 'update' }),
      { attr: 'data-app', pill: ['pill-update', 'Update available'], head: '0.8.0 → 0.9.0', buttons: ['act-app-open', 'act-app-install', 'btn-more'], path: null }],
    ['installed and waiting', noDesktop, desktopApp({ installed: '0.8.0', status: 'update', auto: 'waiting' }),
      { attr: 'data-app', pill: ['pill-wait', 'Will update when it closes'] }],
    ['installed and current', noDesktop, desktopApp({ installed: '0.9.0', status: 'current' }),
      { attr: 'data-app', pill: ['pill-ok', 'Up to date'], head: '0.9.0', buttons: ['act-app-open', 'btn-more'], size: null }],
    ['not installed', noDesktop, desktopApp(),
      { attr: 'data-app', pill: ['pill-off', 'Not installed'], head: '0.9.0', buttons: ['act-app-install'], labels: ['Install Kestrip Desktop'], size: 'Download 80 MB' }],
    ['not installed, installing', noDesktop, desktopApp(), { busy: true, attr: 'data-app', pill: ['pill-wait', 'Installing…'], buttons: ['act-app-install (disabled)'] }],
    ['not published yet', noDesktop, desktopApp({ latest: '', download_size: 0 }), { attr: 'data-app', pill: ['pill-off', 'Coming soon'], buttons: [], head: '' }],
  ];
  for (const [name, desktop, entry, want] of blockCases) {
    it(`companion block: ${name}`, async () => {
      await page.evaluate((busy) => (busy ? state.busy.add('app:kestrip-desktop') : state.busy.clear()), !!want.busy);
      await reread(page, script, { engines: [engineRow('5.6')], apps: entry ? [pluginApp(), entry] : [pluginApp()], desktop });
      await page.evaluate(() => openKestrip(true));
      const block = await page.$eval('#desktop-slot > section', (s) => ({
        classes: s.className, attrs: s.getAttributeNames().filter((a) => a.startsWith('data-')),
        kicker: s.querySelector('.desk-kicker').textContent, title: s.querySelector('.desk-title').textContent,
        size: s.querySelector('.desk-size')?.textContent ?? null, path: s.querySelector('.desk-path')?.textContent ?? null,
      }));
      const view = await cardView(page, '#desktop-slot > section');
      assert.equal(block.classes, 'card desk-feature');
      assert.deepEqual(block.attrs, [want.attr]);
      assert.deepEqual([block.kicker, block.title], ['Desktop app', 'Kestrip Desktop']);
      if (want.pill) assert.deepEqual([view.pill.kind, view.pill.text], want.pill);
      if ('head' in want) assert.equal(view.head, want.head);
      if (want.buttons) assert.deepEqual(view.buttons, want.buttons);
      if (want.labels) assert.deepEqual(view.labels, want.labels);
      if ('size' in want) assert.equal(block.size, want.size);
      if ('path' in want) assert.equal(block.path, want.path);
      await page.evaluate(() => state.busy.clear());
    });
  }

  it('companion block: none without a catalog entry or a copy', async () => {
    await reread(page, script, { engines: [engineRow('5.6')], apps: [pluginApp()] });
    await page.evaluate(() => openKestrip(true));
    assert.equal(await page.innerHTML('#desktop-slot'), '');
    assert.equal(await page.isVisible('#desktop-slot'), false);
  });
});

describe('plugin view', () => {
  let page, context, script;
  before(async () => ({ page, context, script } = await openApps(browser, host)));
  after(async () => context?.close());

  const grid = (id) => page.$$eval(`#${id} > *`, (els) => els.map((e) => {
    const parts = e.dataset.path?.split('/');
    if (parts) return parts.at(-4) === 'Projects' ? parts.at(-3) : parts.at(-5);
    return e.dataset.app ?? e.textContent;
  }));
  const machine = {
    engines: [
      engineRow('5.4', { installed: '1.4.2', status: 'current', updated: 1700000300 }),
      engineRow('5.10', { installed: '', status: 'notinstalled', updated: 0 }),
      engineRow('5.9', { installed: '', status: 'notinstalled', updated: 1700000900 }),
      engineRow('5.11', { installed: '', status: 'notinstalled', updated: 0 }),
      engineRow('5.6', { updated: 1700000100 }),
    ],
    projects: [
      projectRow('Zulu', { updated: 1700000200 }),
      projectRow('alpha', { installed: '', status: 'missing', updated: 0 }),
      projectRow('Bare', { installed: '', status: 'notinstalled' }),
      projectRow('Legacy', { installed: '', status: 'notinstalled', replaces: '/home/ada/Projects/Legacy/Plugins/Ormandel', updated: 0 }),
    ],
    apps: [pluginApp(), desktopApp(), otherApp('tools', { installed: '2.0.0', status: 'current' }), otherApp('notes', { name: 'Notes' })],
  };

  it('sorts "In Unreal" and "Not installed" by the toolbar', async () => {
    await reread(page, script, machine);
    await page.evaluate(() => openKestrip(true));
    assert.equal(await page.textContent('#detail-sub'), 'Installed in 3 places');
    const cases = [
      // Not installed rows have no update time: "updated" keeps them in label order.
      ['name', ['alpha', 'Legacy', 'UE_5.4', 'UE_5.6', 'Zulu', 'tools'], ['UE_5.10', 'UE_5.11', 'UE_5.9', 'notes']],
      ['engine', ['alpha', 'Legacy', 'UE_5.6', 'Zulu', 'UE_5.4', 'tools'], ['UE_5.11', 'UE_5.10', 'UE_5.9', 'notes']],
      ['updated', ['UE_5.4', 'Zulu', 'UE_5.6', 'alpha', 'Legacy', 'tools'], ['UE_5.10', 'UE_5.11', 'UE_5.9', 'notes']],
    ];
    for (const [sort, inUnreal, notInstalled] of cases) {
      await page.selectOption('#sort', sort);
      assert.deepEqual(await grid('installed-grid'), inUnreal, sort);
      assert.deepEqual(await grid('available-grid'), notInstalled, sort);
    }
    await page.selectOption('#sort', 'name');
  });

  it('searches each grid over its own texts', async () => {
    await reread(page, script, machine);
    await page.evaluate(() => openKestrip(true));
    const cases = [
      ['desk', { slot: true, inUnreal: ['Nothing matches your search.'], notInstalled: [], label: false }],
      ['/home/ada/projects/zulu', { slot: false, inUnreal: ['Zulu'], notInstalled: [], label: false }],
      ['5.9', { slot: false, inUnreal: [], notInstalled: ['UE_5.9'], label: true }],
      ['kestrip', { slot: true, inUnreal: ['alpha', 'Legacy', 'UE_5.4', 'UE_5.6', 'Zulu'], notInstalled: [], label: false }],
      ['helpers', { slot: false, inUnreal: ['tools'], notInstalled: ['notes'], label: true }],
    ];
    for (const [q, want] of cases) {
      await page.fill('#search', q);
      assert.equal(await page.$eval('#desktop-slot', (s) => s.children.length > 0), want.slot, q);
      if (want.inUnreal.length) assert.deepEqual(await grid('installed-grid'), want.inUnreal, q);
      assert.deepEqual(await grid('available-grid'), want.notInstalled, q);
      assert.equal(await page.isVisible('#notinstalled-label'), want.label, q);
    }
    await page.fill('#search', '');
    assert.equal(await page.isVisible('#notinstalled-label'), true);
  });

  it('says why "In Unreal" is empty', async () => {
    await reread(page, script, { engines: [engineRow('5.6', { installed: '', status: 'notinstalled' })] });
    await page.evaluate(() => openKestrip(true));
    assert.equal(await page.textContent('#detail-sub'), 'Not installed yet');
    assert.deepEqual(await texts(page, '#installed-grid > .empty'), ['Kestrip is not installed anywhere yet. Install it into an engine below.']);
    await reread(page, script, { projects: [projectRow('Bare', { installed: '', status: 'notinstalled' })] });
    assert.equal(await page.innerHTML('#installed-grid > .empty'),
      'No Unreal Engine was found. Pick its folder with <button type="button" class="btn btn-primary btn-sm" id="empty-locate" data-action="locate">Locate an engine…</button>.');
  });

  it('draws every grid as a list in list view, also after a reload', async () => {
    await reread(page, script, machine);
    await page.evaluate(() => openKestrip(true));
    await page.click('#view-list');
    assert.deepEqual(await page.$$eval('#installed-grid, #available-grid', (els) => els.map((g) => g.classList.contains('list'))), [true, true]);
    await page.reload();
    await page.waitForFunction(() => state.checked);
    assert.equal(await page.$eval('#apps-grid', (g) => g.classList.contains('list')), true);
    await page.click('#view-grid');
  });
});

describe('keyboard focus', () => {
  it('stays on its control when the lists are read again', async () => {
    const { page, context } = await openApps(browser, host, lists({ engines: [engineRow('5.6'), engineRow('5.5')] }));
    try {
      await page.focus('[data-kestrip]');
      await page.evaluate(() => refresh());
      assert.equal(await page.evaluate(() => document.activeElement.dataset.kestrip), '1');
      await page.evaluate(() => openKestrip(true));
      await page.focus(`${card(engineRow('5.5').path)} .btn-more`);
      await page.evaluate(() => refresh());
      assert.equal(await page.evaluate(() => document.activeElement.closest('[data-path]')?.dataset.path), engineRow('5.5').path);
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains('btn-more')), true);
    } finally {
      await context.close();
    }
  });
});

describe('Update all in the toolbar and on the summary card', () => {
  it('counts the due updates and shows the progress of a run', async () => {
    const engines = [engineRow('5.6'), engineRow('5.5', { writable: false }), engineRow('5.4', { replaces: '/x/Ormandel' })];
    const projects = [projectRow('Arena', { installed: '1.4.0', status: 'update' })];
    const apps = [pluginApp(), desktopApp({ installed: '0.8.0', status: 'update' })];
    const { page, context, script } = await openApps(browser, host, lists({ engines, projects, apps }));
    try {
      assert.equal(await page.textContent('#update-all'), 'Update all (3)');
      assert.deepEqual(await page.$eval('#update-all', (b) => [b.hidden, b.disabled]), [false, false]);
      assert.equal(await page.isVisible('#refresh'), true);

      await page.evaluate(() => {
        state.updateAll = { done: 0, total: 3, current: 'Unreal Engine 5.6' };
        openKestrip(true);
        openKestrip(false);
      });
      assert.equal(await page.textContent('#update-all'), 'Updating 1 of 3…');
      assert.equal(await page.$eval('#update-all', (b) => b.disabled), true);
      const summary = await cardView(page, '[data-kestrip]');
      assert.deepEqual(summary.pill.text, 'Updating 1 of 3: Unreal Engine 5.6…');
      assert.deepEqual(summary.buttons, ['act-manage']);
      await page.evaluate(() => openKestrip(true));
      const installButtons = await page.$$eval('#kestrip-detail .act-update, #kestrip-detail .act-replace, #kestrip-detail .act-app-install',
        (els) => els.map((b) => b.disabled));
      assert.ok(installButtons.length >= 3);
      assert.ok(installButtons.every(Boolean), 'every install button is disabled');

      await page.evaluate(() => {
        state.updateAll.done = 3;
        render();
      });
      assert.equal(await page.textContent('#update-all'), 'Updating 3 of 3…');

      // Nothing due: both buttons go.
      await page.evaluate(() => { state.updateAll = null; });
      await reread(page, script, { engines: [engineRow('5.6', { installed: '1.4.2', status: 'current' })] });
      assert.deepEqual(await page.$eval('#update-all', (b) => [b.hidden, b.textContent]), [true, 'Update all (0)']);
      assert.equal(await page.isVisible('#refresh'), false);
    } finally {
      await context.close();
    }
  });
});
