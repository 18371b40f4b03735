// The page interface end to end: the page in headless Chromium, the real dispatcher behind it.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { artifactsDir, hostAndBrowser, openPage, testConfig, until } from './support.mjs';

describe('page interface', () => {
  let host, browser, page, problems;
  hostAndBrowser((started) => ({ host, browser } = started));
  before(async () => {
    ({ page, problems } = await openPage(browser, host));
  });

  it('starts without a problem, with the settings in record order', async () => {
    const keys = await page.evaluate(() => Object.keys(state.settings));
    assert.deepEqual(keys, [
      'auto_update_kestrip', 'auto_update_hub', 'start_with_windows', 'start_minimized',
      'catalog_path', 'projects_dir', 'apps_catalog_url', 'setup_done',
    ]);
    // A fresh sandbox has not been set up: the first-run dialog is open. Escape leaves it unsaved.
    await page.waitForSelector('#modal:not([hidden])');
    assert.equal(await page.textContent('#modal-title'), 'Set up Skarnel Hub');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#modal', { state: 'hidden' });
    mkdirSync(artifactsDir, { recursive: true });
    await page.screenshot({ path: path.join(artifactsDir, 'page.png') });
    assert.deepEqual(problems, []);
  });

  it('resolves with the answer and rejects with the plain error text', async () => {
    const settings = await page.evaluate(() => window.__HUB__.core.invoke('get_settings'));
    assert.equal(settings.setup_done, false);
    assert.equal(settings.start_minimized, true);

    const outcomes = await page.evaluate(async () => {
      const { invoke } = window.__HUB__.core;
      const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e, type: typeof e }));
      return {
        unknownLink: await settle(invoke('open_link', { which: 'nope' })),
        missingKey: await settle(invoke('finish_setup', { startWithWindows: true, startMinimized: false })),
        wrongType: await settle(invoke('set_settings', {
          autoUpdateKestrip: true, autoUpdateHub: true, startWithWindows: false, startMinimized: 'yes',
        })),
        noArgs: await settle(invoke('default_projects_dir')),
        task: await settle(invoke('list_engines')),
      };
    });
    assert.deepEqual(outcomes.unknownLink, { error: 'Unknown link.', type: 'string' });
    assert.deepEqual(outcomes.missingKey, {
      error: 'invalid args `autoUpdate` for command `finish_setup`: command finish_setup missing required key autoUpdate',
      type: 'string',
    });
    assert.match(outcomes.wrongType.error, /^invalid args `startMinimized` for command `set_settings`: invalid type: string "yes", expected a boolean/);
    assert.equal(outcomes.noArgs.ok, path.join(host.dirs.home, 'Documents', 'Unreal Projects'));
    // A task command resolves with its rows (none on the host's empty machine, or the machine's own).
    assert.ok(Array.isArray(outcomes.task.ok), JSON.stringify(outcomes.task));
  });

  it('settles calls of unknown commands and refused shell commands', async () => {
    const outcomes = await page.evaluate(async () => {
      const { invoke } = window.__HUB__.core;
      const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e }));
      return Promise.all([
        settle(invoke('no_such_command')),
        settle(invoke('Sign_In')),
        settle(invoke('get_settings ')),
        settle(invoke('window.set_title', { title: 'Hacked' })),
        settle(invoke('window.hide')),
        settle(invoke('shell.execute', { program: 'sh' })),
        settle(invoke('event.listen', { event: 'bad name!' })),
        settle(window.__HUB__.opener.openUrl('file:///etc/passwd')),
      ]);
    });
    assert.deepEqual(outcomes, [
      { error: 'Command no_such_command not found' },
      { error: 'Command Sign_In not found' },
      { error: 'Command get_settings  not found' },
      { error: 'Command window.set_title not found' },
      { error: 'Command window.hide not found' },
      { error: 'Command shell.execute not found' },
      { error: 'Event names may only hold letters, digits, "-", "/", ":" and "_".' },
      { error: 'Not allowed to open the address file:///etc/passwd' },
    ]);
    const record = await host.record();
    assert.deepEqual(record.opened, []);
  });

  it('opens addresses through the program and the opener within its scope', async () => {
    await page.evaluate(async () => {
      await window.__HUB__.core.invoke('open_link', { which: 'download' });
      await window.__HUB__.opener.openUrl('https://docs.site.test/a');
    });
    const record = await host.record();
    assert.deepEqual(record.opened, [`${testConfig.site_origin}/download`, 'https://docs.site.test/a']);
  });

  it('records the title bar\'s window actions and keeps the maximize button right', async () => {
    const before = (await host.record()).window.length;
    await page.click('#win-min');
    // Each press is its own request: the next waits until the host has this one, so that the record's order is theirs.
    await until(async () => (await host.record()).window.length > before);
    await page.click('#win-max');
    await until(async () => (await page.getAttribute('#win-max', 'title')) === 'Restore');
    assert.equal(await page.getAttribute('#win-max', 'aria-label'), 'Restore');
    await page.click('#win-max');
    await until(async () => (await page.getAttribute('#win-max', 'title')) === 'Maximize');

    // The drag region: a press on the filler drags, a double press toggles maximize; a press on
    // a window button or inside the content does neither.
    const filler = await page.$('.tb-fill');
    const box = await filler.boundingBox();
    await page.mouse.move(box.x + 20, box.y + 10);
    await page.mouse.down();
    await page.mouse.up();
    await page.dblclick('.tb-name');
    await page.mouse.click(600, 400);

    const record = await until(async () => {
      const r = await host.record();
      return r.window.length >= before + 6 ? r : null;
    });
    const actions = record.window.slice(before);
    assert.deepEqual(actions.slice(0, 3), ['minimize', 'toggle_maximize', 'toggle_maximize']);
    // The press and the double press are sent without waiting for each other, over separate
    // requests, so the host may record the last two in either order.
    assert.deepEqual(actions.slice(3).sort(), ['start_dragging', 'start_dragging', 'toggle_maximize']);
    const resizes = record.events.filter((e) => e.event === 'window-resized').map((e) => e.payload);
    assert.deepEqual(resizes.slice(0, 2), [{ width: 1920, height: 1080 }, { width: 1180, height: 760 }]);
  });

  it('delivers events in the order they were sent', async () => {
    await page.evaluate(() => {
      window.__got = [];
      return window.__HUB__.event.listen('ordered-test', (e) => window.__got.push(e.payload.n));
    });
    for (let n = 0; n < 60; n++) await host.control('emit', { event: 'ordered-test', payload: { n } });
    await page.waitForFunction(() => window.__got.length === 60);
    assert.deepEqual(await page.evaluate(() => window.__got), Array.from({ length: 60 }, (_, n) => n));

    // The page's own listeners act on the program's events: "installs-changed" reads the lists
    // again, "template-progress" keeps the running download's progress.
    const checked = await page.evaluate(() => state.checked);
    await host.control('emit', { event: 'installs-changed' });
    await host.control('emit', { event: 'template-progress', payload: { id: 'tpl', phase: 'downloading', received: 5, total: 10 } });
    await page.waitForFunction((before) => state.checked > before && state.progress.has('tpl'), checked);
    assert.deepEqual(await page.evaluate(() => state.progress.get('tpl')), { phase: 'downloading', received: 5, total: 10 });
    await host.control('emit', { event: 'template-progress', payload: { id: 'tpl', phase: 'done' } });
    await page.waitForFunction(() => !state.progress.has('tpl'));

    // An unlistened handler hears nothing more.
    const count = await page.evaluate(async () => {
      window.__late = 0;
      const stop = await window.__HUB__.event.listen('late', () => window.__late++);
      stop();
      return window.__late;
    });
    await host.control('emit', { event: 'late' });
    await host.control('emit', { event: 'ordered-test', payload: { n: 60 } });
    await page.waitForFunction(() => window.__got.length === 61);
    assert.equal(await page.evaluate(() => window.__late), count);
  });

  it('hides the window on close and the host lives on', async () => {
    await page.click('#win-close');
    // The first close explains the tray first.
    await page.click('#modal-actions .btn-primary');
    // The page's close goes to the program's close handler, which hides the window.
    const record = await until(async () => {
      const r = await host.record();
      return r.window.at(-1) === 'hide' ? r : null;
    });
    assert.equal(record.window.at(-2), 'close');
    assert.equal(record.window_state.visible, false);
    assert.ok(host.alive());
    const settings = await page.evaluate(() => window.__HUB__.core.invoke('get_settings'));
    assert.equal(typeof settings, 'object');
  });
});
