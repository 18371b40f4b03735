// The Templates page in headless Chromium: its sections, cards, hover clips, details window and
// Get flow, drawn from scripted command answers and scripted "template-progress" events.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { hostAndBrowser, until } from './support.mjs';
import { fail, ok } from './scripted.mjs';
import { dialog, press, toastText } from './apps-fixture.mjs';
import { CATALOG, GIB, account, cardView, catalog, openTemplates, progress, sections, template } from './tpl-fixture.mjs';

let host, browser;
hostAndBrowser((started) => ({ host, browser } = started));

// Each test gets its own page; the page's problems must stay empty.
async function withPage(answers, run, options) {
  const opened = await openTemplates(browser, host, answers, options);
  try {
    await run(opened);
    assert.deepEqual(opened.problems, []);
  } finally {
    await opened.context.close();
  }
}

const gridTexts = (page) => page.$$eval('#tpl-grid > *', (els) => els.map((e) => [e.className, e.textContent]));

describe('the catalog on the page', () => {
  it('keeps the loading line while the catalog is read, and says when it is empty', async () => {
    await withPage({ list_templates: catalog([]) }, async ({ page, script }) => {
      assert.deepEqual(await gridTexts(page), [['empty', 'No templates to show yet.']]);
      const held = script.hold('list_templates');
      await page.click('#refresh');
      await held.reached;
      // A redraw meanwhile (a search) leaves the read's loading line.
      await page.fill('#search', 'climb');
      assert.deepEqual(await gridTexts(page), [['loading', 'Loading templates…']]);
      held.release();
      await page.waitForFunction(() => !templatesLoading());
      assert.deepEqual(await gridTexts(page), [['empty', 'No templates to show yet.']]);
      assert.equal(await page.textContent('#page-head-count'), '');
    });
  });

  it('draws the sections in page order, each template in its category and unknown ones in Other', async () => {
    await withPage({}, async ({ page }) => {
      assert.deepEqual(await sections(page), [
        { key: 'Locomotion', title: 'Locomotion and Movement', count: '2 templates', closed: false, expanded: 'true', list: false,
          cards: ['climbing-system', 'wall-run-system'] },
        { key: 'Combat', title: 'Combat', count: '1 template', closed: false, expanded: 'true', list: false, cards: ['melee-combo-system'] },
        { key: 'Interaction', title: 'Interaction and Stealth', count: '1 template', closed: false, expanded: 'true', list: false,
          cards: ['stealth-takedowns'] },
        { key: 'Other', title: 'Other', count: '2 templates', closed: false, expanded: 'true', list: false,
          cards: ['photo-mode', 'unlisted-system'] },
      ]);
      assert.equal(await page.textContent('#page-head-count'), '6 templates');
      assert.deepEqual(await cardView(page, 'climbing-system'), {
        picture: 'thumbs/climbing-system.jpg', title: 'Climbing System', facts: 'UE 5.4 · 1.5 GB · Full Unreal project',
        progress: null, bar: null, button: ['Get (get)'],
      });
      // No thumbnail in the page files, no size, no engine: the placeholder and only what is known.
      assert.deepEqual(await cardView(page, 'photo-mode'),
        { picture: 'placeholder', title: 'Photo Mode', facts: 'UE 5.4 · Full Unreal project', progress: null, bar: null, button: ['Get (get)'] });
      assert.equal((await cardView(page, 'unlisted-system')).facts, 'UE ? · Full Unreal project');
    });
  });

  it('shows a catalog thumbnail, and the placeholder once one does not load', async () => {
    const templates = [
      template('climbing-system', 'Climbing System', { thumbnail_url: 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7' }),
      // A host the page's policy does not allow, and a file the page does not hold.
      template('unlisted-system', 'Unlisted System', { thumbnail_url: 'https://elsewhere.test/t.jpg' }),
      template('wall-run-system', 'Wall Run System', { thumbnail_url: '/thumbs/not-there.jpg' }),
    ];
    await withPage({ list_templates: catalog(templates) }, async ({ page, problems }) => {
      assert.match((await cardView(page, 'climbing-system')).picture, /^data:image\/gif/);
      await page.waitForFunction(() => document.querySelectorAll('.tpl-card .tpl-placeholder').length === 2);
      assert.equal((await cardView(page, 'unlisted-system')).picture, 'placeholder');
      assert.equal((await cardView(page, 'wall-run-system')).picture, 'placeholder');
      // The refused address and the missing file are the browser's own console lines.
      problems.splice(0, problems.length, ...problems.filter((p) => !/Content Security Policy|404/.test(p)));
    });
  });

  it('searches titles, engines, sizes and the kind, opening collapsed sections while a search is typed', async () => {
    await withPage({}, async ({ page }) => {
      await page.click('.tpl-group[data-cat="Locomotion"] .tpl-group-head');
      await page.click('.tpl-group[data-cat="Other"] .tpl-group-head');
      assert.deepEqual((await sections(page)).map((s) => [s.key, s.closed, s.expanded]),
        [['Locomotion', true, 'false'], ['Combat', false, 'true'], ['Interaction', false, 'true'], ['Other', true, 'false']]);
      // Cards of collapsed sections still count.
      assert.equal(await page.textContent('#page-head-count'), '6 templates');
      const cases = [
        ['full unreal project', ['climbing-system', 'wall-run-system', 'melee-combo-system', 'stealth-takedowns', 'photo-mode', 'unlisted-system']],
        ['UE 5.5', ['wall-run-system', 'stealth-takedowns']],
        ['350 mb', ['wall-run-system']],
        ['ue ?', ['unlisted-system']],
        ['WALL', ['wall-run-system']],
      ];
      for (const [query, ids] of cases) {
        await page.fill('#search', query);
        const shown = await sections(page);
        assert.deepEqual(shown.flatMap((s) => s.cards), ids, query);
        assert.ok(shown.every((s) => !s.closed), `${query}: every section open`);
      }
      await page.fill('#search', 'nothing like it');
      assert.deepEqual(await gridTexts(page), [['empty', 'Nothing matches your search.']]);
      await page.fill('#search', '');
      assert.deepEqual((await sections(page)).map((s) => s.closed), [true, false, false, true]);
      await page.click('.tpl-group[data-cat="Locomotion"] .tpl-group-head');
      assert.deepEqual((await sections(page)).map((s) => s.closed), [false, false, false, true]);
    });
  });

  it('lists each section as rows in the list view, and sorts by engine, newest first, then by title', async () => {
    await withPage({}, async ({ page }) => {
      await page.click('#view-list');
      await page.selectOption('#sort', 'engine');
      assert.deepEqual((await sections(page)).map((s) => [s.list, s.cards]), [
        [true, ['wall-run-system', 'climbing-system']],
        [true, ['melee-combo-system']],
        [true, ['stealth-takedowns']],
        [true, ['photo-mode', 'unlisted-system']],
      ]);
      // Within one engine version the title decides.
      const same = [template('wall-run-system', 'Wall Run System', { engine: '5.10' }), template('climbing-system', 'Climbing System', { engine: '5.10' }),
        template('zipline-traversal', 'Zipline Traversal', { engine: '5.9' })];
      await page.evaluate((list) => { state.templates = list; render(); }, same);
      assert.deepEqual((await sections(page))[0].cards, ['climbing-system', 'wall-run-system', 'zipline-traversal']);
    });
  });

  it('shows a hover clip only while the pointer is over a card that has one', async () => {
    await withPage({}, async ({ page }) => {
      const clips = () => page.$$eval('.tpl-hover-clip', (els) => els.map((e) => [e.closest('.tpl-card').dataset.tpl, e.getAttribute('src'),
        e.nextElementSibling?.className, e.alt]));
      await page.hover('.tpl-card[data-tpl="climbing-system"] .tpl-title');
      assert.deepEqual(await clips(), [['climbing-system', 'hover/climbing-system.webp', 'tpl-shade', '']]);
      // Over the placeholder alike.
      await page.hover('.tpl-card[data-tpl="photo-mode"] .tpl-media');
      assert.deepEqual(await clips(), [['photo-mode', 'hover/photo-mode.webp', 'tpl-shade', '']]);
      await page.hover('.tpl-card[data-tpl="unlisted-system"] .tpl-media');
      assert.deepEqual(await clips(), []);
      assert.equal(await page.evaluate(() => HOVER_CLIP_IDS.length), 24);
      assert.deepEqual(await page.evaluate(() => [pickHoverClip('photo-mode'), pickHoverClip('unlisted-system'), pickHoverClip(7)]),
        ['hover/photo-mode.webp', null, null]);
    });
  });
});

describe('download progress on the cards', () => {
  it('shows each phase\'s label and bar', async () => {
    await withPage({}, async ({ page }) => {
      const rows = [
        [{ phase: 'resolving', received: 0, total: 0 }, 'Asking the server for the download…', '100%'],
        [{ phase: 'downloading', received: 512 * 1048576, total: 2 * GIB }, 'Downloading 512 MB of 2.0 GB…', '25%'],
        [{ phase: 'downloading', received: 3 * 1048576, total: 0 }, 'Downloading 3 MB…', '0%'],
        [{ phase: 'downloading', received: 0, total: 2 * GIB }, 'Downloading  of 2.0 GB…', '0%'],
        [{ phase: 'downloading', received: 3 * GIB, total: 2 * GIB }, 'Downloading 3.0 GB of 2.0 GB…', '100%'],
        [{ phase: 'verifying', received: 2 * GIB, total: 2 * GIB }, 'Checking the download…', '100%'],
        [{ phase: 'extracting', received: 1, total: 2 }, 'Unpacking the project…', '100%'],
        [{ phase: 'kestrip', received: 2, total: 2 }, 'Updating Kestrip in the project…', '100%'],
        [{ phase: 'tidying', received: 3, total: 3 }, 'Working…', '100%'],
      ];
      for (const [p, label, bar] of rows) {
        await progress(host, page, { id: 'climbing-system', message: '', ...p });
        const card = await cardView(page, 'climbing-system');
        assert.deepEqual([card.progress, card.bar, card.button], [label, bar, ['Cancel (cancel)']], `${p.phase} ${p.received}/${p.total}`);
      }
    });
  });

  it('patches the card in place, and draws the grid again only when a card starts or stops showing progress', async () => {
    await withPage({}, async ({ page, script }) => {
      const mark = () => page.$eval('.tpl-card[data-tpl="climbing-system"]', (c) => { c.marked = true; });
      const marked = () => page.$eval('.tpl-card[data-tpl="climbing-system"]', (c) => c.marked === true);
      await mark();
      // The first event finds no progress block: the card is drawn anew.
      await progress(host, page, { id: 'climbing-system', phase: 'downloading', received: 1048576, total: 4 * 1048576, message: '' });
      assert.equal(await marked(), false);
      await page.hover('.tpl-card[data-tpl="climbing-system"] .tpl-title');
      await mark();
      await progress(host, page, { id: 'climbing-system', phase: 'downloading', received: 2 * 1048576, total: 4 * 1048576, message: '' });
      assert.equal(await marked(), true, 'patched in place');
      assert.equal((await cardView(page, 'climbing-system')).progress, 'Downloading 2 MB of 4 MB…');
      assert.equal(await page.locator('.tpl-card[data-tpl="climbing-system"] .tpl-hover-clip').count(), 1, 'the clip stays');
      await page.click('.tpl-card[data-tpl="climbing-system"] .act-cancel');
      // The click's call reaches the host after the click returns.
      await until(() => script.calls('cancel_template').length > 0);
      assert.equal(script.calls('cancel_template').length, 1);
      for (const phase of ['done', 'failed', 'canceled']) {
        await progress(host, page, { id: 'climbing-system', phase: 'verifying', received: 1, total: 1, message: '' });
        await mark();
        await progress(host, page, { id: 'climbing-system', phase, received: 0, total: 0, message: '' });
        assert.equal(await marked(), false, phase);
        assert.deepEqual((await cardView(page, 'climbing-system')).button, ['Get (get)'], phase);
      }
    });
  });

  it('keeps events that come while the Apps page is shown for the next showing of the Templates page', async () => {
    await withPage({}, async ({ page }) => {
      await page.click('.tb-tab[data-page="apps"]');
      await progress(host, page, { id: 'stealth-takedowns', phase: 'extracting', received: 1, total: 1, message: '' });
      await page.click('.tb-tab[data-page="templates"]');
      assert.equal((await cardView(page, 'stealth-takedowns')).progress, 'Unpacking the project…');
    });
  });
});

describe('the details window', () => {
  const detail = (page) => page.$eval('#tpl-detail', (o) => ({
    shown: !o.hidden,
    label: o.querySelector('[role="dialog"]')?.getAttribute('aria-label'),
    kicker: o.querySelector('.tdl-kicker')?.textContent,
    icon: o.querySelector('.tdl-icon img')?.getAttribute('src'),
    title: o.querySelector('.tdl-title')?.textContent,
    tagline: o.querySelector('.tdl-tagline')?.textContent,
    meta: o.querySelector('.tdl-meta')?.textContent,
    main: o.querySelector('.tdl-actions button')?.textContent,
    links: [...o.querySelectorAll('.tdl-links button')].map((b) => b.textContent),
    play: o.querySelector('.tdl-play')?.getAttribute('aria-label') ?? null,
    caption: o.querySelector('.tdl-caption')?.textContent,
    desc: o.querySelector('.tdl-desc')?.textContent,
    features: [...o.querySelectorAll('.tdl-feature')].map((f) => f.querySelector('.tdl-feature-title').textContent),
    sections: [...o.querySelectorAll('.tdl-section')].map((s) => s.textContent),
    table: [...o.querySelectorAll('.tdl-row')].map((r) => [...r.children].map((c) => c.textContent)),
    bar: o.querySelector('.tdl-progress .bar > div')?.style.width ?? null,
    focus: document.activeElement?.getAttribute('aria-label'),
  }));

  it('opens on a card click with everything about the template, and steps round at both ends', async () => {
    await withPage({}, async ({ page, script }) => {
      // A click on the card's button does not open it.
      await page.click('.tpl-card[data-tpl="unlisted-system"] .act-get');
      await press(page, 'Cancel');
      assert.equal((await detail(page)).shown, false);
      await page.click('.tpl-card[data-tpl="wall-run-system"] .tpl-facts');
      const shown = await detail(page);
      assert.deepEqual(shown, {
        shown: true, label: 'Wall Run System', kicker: 'Template details · 2 / 6', icon: 'thumbs/wall-run-system.jpg',
        title: 'Wall Run System', tagline: 'Locomotion and Movement', meta: 'UE 5.5 · 350 MB download', main: 'Get',
        links: ['Watch video ↗'], play: 'Watch the video on YouTube', caption: 'Watch the system in action on YouTube',
        desc: 'A complete Unreal Engine 5.5 project built around the Wall Run System. Open it, play it, and build your game on top of it instead of starting from scratch.',
        features: ['A full Unreal project', 'Kestrip already inside', 'One click to start'],
        sections: ['01 / What you get', '02 / Details'],
        table: [['Engine', 'Unreal Engine 5.5'], ['Category', 'Locomotion and Movement'], ['Download', '350 MB']],
        bar: null, focus: 'Close',
      });
      await page.click('.tdl-links button');
      await page.click('.tdl-play');
      const video = await page.evaluate(() => TEMPLATE_META['wall-run-system'].video);
      assert.match(video, /^[A-Za-z0-9_-]{11}$/);
      assert.deepEqual((await script.called('open_video', { count: 2 })).map((c) => c.args), [{ id: video }, { id: video }]);

      // Collapsed sections still count; stepping wraps at both ends.
      await page.keyboard.press('Escape');
      await page.click('.tpl-group[data-cat="Locomotion"] .tpl-group-head');
      await page.click('.tpl-card[data-tpl="unlisted-system"] .tpl-title');
      const unlisted = await detail(page);
      assert.deepEqual([unlisted.kicker, unlisted.icon, unlisted.tagline, unlisted.meta, unlisted.links, unlisted.play, unlisted.caption, unlisted.table],
        ['Template details · 6 / 6', 'cube.png', 'Other', 'UE ?', [], null, 'Skarnel template', [['Engine', 'Unreal Engine ?'], ['Category', 'Other']]]);
      await page.keyboard.press('ArrowRight');
      assert.equal((await detail(page)).kicker, 'Template details · 1 / 6');
      assert.equal((await detail(page)).title, 'Climbing System');
      await page.click('.tdl-prev');
      assert.equal((await detail(page)).title, 'Unlisted System');
      await page.keyboard.press('ArrowLeft');
      assert.equal((await detail(page)).title, 'Photo Mode');
      assert.equal((await detail(page)).focus, 'Previous template', 'the focus stays on the step button');
    });
  });

  it('closes on Escape, its close button and its backdrop, but Escape over a dialog closes only the dialog', async () => {
    await withPage({}, async ({ page }) => {
      const open = () => page.click('.tpl-card[data-tpl="climbing-system"] .tpl-title');
      await open();
      await page.evaluate(() => { info('A dialog', 'over the details window'); });
      await page.keyboard.press('Escape');
      assert.equal(await page.isHidden('#modal'), true);
      assert.equal((await detail(page)).shown, true);
      await page.keyboard.press('Escape');
      assert.equal((await detail(page)).shown, false);
      await open();
      await page.click('.tdl-close');
      assert.equal((await detail(page)).shown, false);
      await open();
      // The backdrop: the part of the overlay below its content.
      await page.evaluate(() => { document.querySelector('.tdl-window').style.minHeight = '0'; });
      await page.setViewportSize({ width: 1180, height: 1600 });
      await page.mouse.click(600, 1580);
      assert.equal((await detail(page)).shown, false);
      await page.setViewportSize({ width: 1180, height: 760 });
      // A template that leaves the list closes the window at the next draw.
      await open();
      await page.evaluate(() => { state.templates = state.templates.filter((t) => t.id !== 'climbing-system'); render(); });
      assert.equal((await detail(page)).shown, false);
      // A tab press goes back to the pages.
      await page.click('.tpl-card[data-tpl="melee-combo-system"] .tpl-title');
      await page.click('.tb-tab[data-page="apps"]');
      assert.equal((await detail(page)).shown, false);
    });
  });

  it('follows a running download, and its failing video link shows as an error', async () => {
    await withPage({ open_video: fail('No video site is set up.') }, async ({ page }) => {
      await page.click('.tpl-card[data-tpl="climbing-system"] .tpl-title');
      await progress(host, page, { id: 'climbing-system', phase: 'downloading', received: 0.42 * 1.5 * GIB, total: 1.5 * GIB, message: '' });
      assert.deepEqual([(await detail(page)).main, (await detail(page)).bar], ['Cancel 42%', '42%']);
      await progress(host, page, { id: 'climbing-system', phase: 'extracting', received: 1, total: 1, message: '' });
      assert.deepEqual([(await detail(page)).main, (await detail(page)).bar], ['Cancel', '100%']);
      await progress(host, page, { id: 'climbing-system', phase: 'done', received: 1, total: 1, message: '' });
      assert.deepEqual([(await detail(page)).main, (await detail(page)).bar], ['Get', null]);
      await page.click('.tdl-links button');
      assert.deepEqual(await toastText(page), { text: 'No video site is set up.', error: true });
    });
  });
});

describe('the Get flow', () => {
  // The folder dialog once it is up (a closed dialog keeps its last content).
  const folderDialog = (page) => page.waitForSelector('#modal #tpl-name', { state: 'visible' }).then(() => page.$eval('#modal', (m) => ({
    title: m.querySelector('#modal-title').textContent,
    body: m.querySelector('#modal-body').textContent,
    error: m.querySelector('.field-error[role="alert"]')?.textContent ?? null,
    parent: m.querySelector('#tpl-parent').value,
    name: m.querySelector('#tpl-name').value,
    buttons: [...m.querySelectorAll('#modal-actions button')].map((b) => b.textContent),
  })));

  it('proposes a folder name from the title', async () => {
    const titles = [
      ['Climb & Swim: Pro!', 'Climb  Swim Pro'],
      ['  Ünïcödé  Lédges  ', 'ncd  Ldges'],
      ['«»—…', 'climbing-system'],
      ['A'.repeat(70) + 'B', 'A'.repeat(64)],
      ['under_score-dash 5.4', 'under_score-dash 54'],
    ];
    await withPage({}, async ({ page }) => {
      for (const [title, name] of titles) {
        await page.evaluate((t) => { state.templates[0].title = t; render(); }, title);
        await page.click('.tpl-card[data-tpl="climbing-system"] .act-get');
        const shown = await folderDialog(page);
        assert.deepEqual([shown.name, shown.parent], [name, '/home/ada/Documents/Unreal Projects'], title);
        await page.keyboard.press('Escape');
      }
    });
  });

  it('asks for the folder, downloads with progress and offers the new project', async () => {
    const result = { uproject: '/work/Climbing/Climbing.uproject', project_dir: '/work/Climbing', engine: '5.4',
      kestrip_note: 'Kestrip 1.4.2 is installed in the project.' };
    await withPage({ default_projects_dir: fail('No Documents folder.'), pick_folder: ok('/work') }, async ({ page, script }) => {
      await page.click('.tpl-card[data-tpl="climbing-system"] .act-get');
      assert.deepEqual(await folderDialog(page), {
        title: 'Get Climbing System', error: null, parent: '', name: 'Climbing System', buttons: ['Cancel', 'Download'],
        body: 'A full Unreal project (1.5 GB download). It is unpacked into its own folder, and Kestrip inside it is updated to the latest build.',
      });
      await page.click('#tpl-browse');
      await page.waitForFunction(() => document.getElementById('tpl-parent').value === '/work');
      // A dialog closed without a choice leaves the box as it was.
      script.answers.pick_folder = ok(null);
      await page.click('#tpl-browse');
      await page.waitForFunction(() => document.getElementById('tpl-parent').value === '/work');
      assert.deepEqual(script.calls('pick_folder').map((c) => c.args), [{ start: '' }, { start: '/work' }]);
      await page.fill('#tpl-name', 'Climbing');
      const held = script.hold('download_template');
      await press(page, 'Download');
      assert.deepEqual(await held.reached, { id: 'climbing-system', parent: '/work', name: 'Climbing' });
      // Before the first event the card already shows the first phase and Cancel.
      assert.deepEqual((await cardView(page, 'climbing-system')).progress, 'Asking the server for the download…');
      await progress(host, page, { id: 'climbing-system', phase: 'downloading', received: GIB, total: 1.5 * GIB, message: '' });
      assert.equal((await cardView(page, 'climbing-system')).bar, '66.6667%');
      script.forget();
      held.release(ok(result));
      assert.deepEqual(await dialog(page), { title: 'Climbing System is ready', body: '/work/Climbing\n\nKestrip 1.4.2 is installed in the project.',
        buttons: ['Close', 'Show folder', 'Open in Unreal'] });
      assert.deepEqual((await cardView(page, 'climbing-system')).button, ['Get (get)']);
      await press(page, 'Open in Unreal');
      await page.waitForFunction(() => document.getElementById('modal').hidden);
      assert.deepEqual((await script.called('open_project')).map((c) => c.args), [{ uproject: '/work/Climbing/Climbing.uproject' }]);
      // The install lists are read again: the project may carry a plugin copy.
      await until(() => script.calls('list_engines').length === 1);
      assert.equal(script.calls('account_info').length, 0, 'signed in: no second look at the account');
    });
  });

  it('shows the folder, and every other failure as an error toast', async () => {
    const result = { uproject: '/w/P/P.uproject', project_dir: '/w/P', engine: '', kestrip_note: '' };
    await withPage({ download_template: ok(result), open_folder: fail('Explorer could not open it.') }, async ({ page, script }) => {
      await page.click('.tpl-card[data-tpl="photo-mode"] .act-get');
      assert.equal((await folderDialog(page)).body,
        'A full Unreal project. It is unpacked into its own folder, and Kestrip inside it is updated to the latest build.');
      await page.keyboard.press('Enter');
      assert.equal((await dialog(page)).body, '/w/P');
      await press(page, 'Show folder');
      assert.deepEqual(await toastText(page), { text: 'Explorer could not open it.', error: true });
      assert.deepEqual(script.calls('open_folder').map((c) => c.args), [{ path: '/w/P' }]);
      script.answers.download_template = fail('Another template is downloading. Wait for it to finish.');
      await page.click('.tpl-card[data-tpl="photo-mode"] .act-get');
      await press(page, 'Download');
      assert.deepEqual(await toastText(page), { text: 'Another template is downloading. Wait for it to finish.', error: true });
      assert.equal(await page.evaluate(() => state.progress.size), 0);
    });
  });

  it('reopens the folder dialog with what was typed on a folder error, once', async () => {
    const errors = [
      '/work/Climbing already exists and is not empty. Pick another name.',
      'Give the project a folder name (letters, digits, spaces, - or _).',
      'Pick a folder for the project.',
      'Skarnel Hub cannot write to /opt (permission denied). Pick another folder.',
    ];
    await withPage({}, async ({ page, script }) => {
      for (const error of errors) {
        script.answers.download_template = fail(error);
        await page.click('.tpl-card[data-tpl="climbing-system"] .act-get');
        await page.fill('#tpl-parent', '/work');
        await page.fill('#tpl-name', 'Climbing');
        await press(page, 'Download');
        await page.waitForSelector('.field-error');
        assert.deepEqual(await folderDialog(page), { title: 'Get Climbing System', error, parent: '/work', name: 'Climbing',
          buttons: ['Cancel', 'Download'], body: (await folderDialog(page)).body });
        await press(page, 'Cancel');
        // The next Get starts afresh.
        await page.click('.tpl-card[data-tpl="climbing-system"] .act-get');
        assert.deepEqual([(await folderDialog(page)).error, (await folderDialog(page)).name], [null, 'Climbing System']);
        await press(page, 'Cancel');
      }
      assert.equal(script.calls('download_template').length, 4);
    });
  });

  it('asks for a sign-in on SIGN_IN, resumes with the same folder, and asks only once', async () => {
    await withPage({ sign_in: ok(null) }, async ({ page, script }) => {
      script.answers.download_template = fail('SIGN_IN:Your sign-in expired. Sign in again in the Hub.');
      await page.click('.tpl-card[data-tpl="climbing-system"] .act-get');
      await page.fill('#tpl-name', 'Climb');
      await press(page, 'Download');
      assert.deepEqual(await dialog(page), { title: 'Your sign-in expired', body: 'Your sign-in expired. Sign in again in the Hub.', buttons: ['Cancel', 'Sign in'] });
      await press(page, 'Sign in');
      await page.waitForFunction(() => document.getElementById('modal-title').textContent === 'Sign-in not accepted');
      assert.equal((await dialog(page)).body, 'Your sign-in expired. Sign in again in the Hub.');
      const calls = script.calls('download_template').map((c) => c.args);
      assert.deepEqual(calls, [{ id: 'climbing-system', parent: '/home/ada/Documents/Unreal Projects', name: 'Climb' },
        { id: 'climbing-system', parent: '/home/ada/Documents/Unreal Projects', name: 'Climb' }]);
      assert.equal(script.calls('sign_in').length, 1);
      await press(page, 'OK');
      // Declining the sign-in ends the flow.
      await page.click('.tpl-card[data-tpl="climbing-system"] .act-get');
      await press(page, 'Download');
      await press(page, 'Cancel');
      assert.equal(script.calls('download_template').length, 3);
      assert.equal(script.calls('sign_in').length, 1);
    });
  });

  it('checks the sign-in first, but not for a local catalog', async () => {
    const signedOut = account('signed_out', { message: 'Sign in on this PC to download templates.' });
    await withPage({ account_info: ok(signedOut) }, async ({ page, script }) => {
      script.forget();
      await page.click('.tpl-card[data-tpl="climbing-system"] .act-get');
      // The plugin may have signed in since the last look: the account is read again first.
      assert.deepEqual(await dialog(page), { title: 'Sign in to get this template', body: 'Sign in on this PC to download templates.',
        buttons: ['Cancel', 'Sign in'] });
      assert.equal(script.calls('account_info').length, 1);
      await press(page, 'Cancel');
      // Signed in meanwhile (in Unreal): the forced read finds it and the dialog asks for the folder.
      script.answers.account_info = ok(account('signed_in'));
      await page.click('.tpl-card[data-tpl="climbing-system"] .act-get');
      assert.equal((await dialog(page)).title, 'Get Climbing System');
      await press(page, 'Cancel');
      // No account known at all.
      script.answers.account_info = fail('The sign-in folder could not be read (permission denied)');
      await page.evaluate(() => { state.account = null; });
      await page.click('.tpl-card[data-tpl="climbing-system"] .act-get');
      assert.deepEqual(await dialog(page), { title: 'Could not check your sign-in', body: 'The sign-in folder could not be read (permission denied)',
        buttons: ['OK'] });
      await press(page, 'OK');
      // A local catalog needs no sign-in.
      script.answers.account_info = ok(signedOut);
      script.answers.list_templates = catalog(CATALOG, { source: 'file' });
      await page.click('#refresh');
      await page.waitForFunction(() => state.tplSource === 'file');
      script.forget();
      await page.click('.tpl-card[data-tpl="climbing-system"] .act-get');
      assert.equal((await dialog(page)).title, 'Get Climbing System');
      assert.equal(script.calls('account_info').length, 0);
      await press(page, 'Cancel');
      assert.equal(script.calls('download_template').length, 0);
    });
  });

  it('stops when the sign-in the flow started did not sign in', async () => {
    await withPage({ account_info: ok(account('renew', { message: 'Your sign-in expired.' })), sign_in: ok(null) }, async ({ page, script }) => {
      await page.click('.tpl-card[data-tpl="climbing-system"] .act-get');
      assert.equal((await dialog(page)).title, 'Your sign-in expired');
      await press(page, 'Sign in');
      await page.waitForFunction(() => document.getElementById('modal-title').textContent === 'Could not check your sign-in');
      assert.equal((await dialog(page)).body, 'Your sign-in expired.');
      assert.equal(script.calls('download_template').length, 0);
    });
  });

  it('shows the text of a cancelled download and Get again', async () => {
    await withPage({}, async ({ page, script }) => {
      const held = script.hold('download_template');
      await page.click('.tpl-card[data-tpl="melee-combo-system"] .act-get');
      await press(page, 'Download');
      await held.reached;
      await page.click('.tpl-card[data-tpl="melee-combo-system"] .act-cancel');
      // The click's call reaches the host after the click returns.
      await until(() => script.calls('cancel_template').length > 0);
      assert.equal(script.calls('cancel_template').length, 1);
      await progress(host, page, { id: 'melee-combo-system', phase: 'canceled', received: 0, total: 0, message: '' });
      held.release(fail('The download was canceled.'));
      assert.deepEqual(await toastText(page), { text: 'The download was canceled.', error: true });
      assert.deepEqual((await cardView(page, 'melee-combo-system')).button, ['Get (get)']);
    });
  });
});
