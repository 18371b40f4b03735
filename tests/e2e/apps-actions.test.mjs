// The Apps page's actions in headless Chromium: every button and menu item with scripted command
// answers, checked by the commands called (in order, with their arguments) and what the user sees.
import { beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { hostAndBrowser } from './support.mjs';
import { fail, ok, withLimit } from './scripted.mjs';
import {
  cardView, desktopApp, dialog, engineRow, lists, menuItem, openApps, otherApp, pluginApp, press, projectRow, reread, toastText,
} from './apps-fixture.mjs';


const ACTIONS = ['unreal_block', 'update_install', 'replace_old_install', 'uninstall_install', 'forget_install', 'open_install',
  'open_folder', 'add_project', 'add_engine', 'app_install', 'app_launch', 'app_uninstall', 'open_desktop', 'open_link'];
const card = (path) => `.card[data-path="${path}"]`;
const block = { title: 'Close Unreal Engine 5.6 first', text: 'Unreal Engine 5.6 is open. Close it, then update 5.6.' };

const e56 = engineRow('5.6');
const e55 = engineRow('5.5', { installed: '', status: 'notinstalled' });
const e54 = engineRow('5.4', { installed: '1.4.2', status: 'current' });
const arena = projectRow('Arena', { installed: '1.4.0', status: 'update' });
const bare = projectRow('Bare', { installed: '', status: 'missing' });
const machine = { engines: [e56, e55, e54], projects: [arena, bare] };

// One page for the whole file; each test starts from the plugin view with fresh answers.
let host, browser, page, context, script, problems;
hostAndBrowser(async (started) => {
  ({ host, browser } = started);
  ({ page, context, script, problems } = await openApps(browser, host));
  page.setDefaultTimeout(5000);
});
beforeEach(async () => {
  // What the test before left running (a re-read after its install) ends first.
  await script.idle();
  while (await page.isVisible('#modal')) await page.keyboard.press('Escape');
  if (await page.isVisible('#menu')) await page.keyboard.press('Escape');
  await page.evaluate(() => {
    hideToast();
    localStorage.removeItem('hub.desktopOffer');
    state.busy.clear();
    state.updateAll = null;
  });
  for (const cmd of ACTIONS) delete script.answers[cmd];
  Object.assign(script.answers, { unreal_block: ok(null) });
  await reread(page, script, machine);
  await page.evaluate(() => openKestrip(true));
  script.forget();
});

// The action commands called so far: [cmd, args].
const called = () => script.calls(...ACTIONS).map((c) => [c.cmd, c.args]);
// The running action is over: no busy mark, no Update all, no command in flight.
async function settled() {
  await page.waitForFunction(() => state.busy.size === 0 && !state.updateAll, null, { timeout: 10000 })
    .catch((e) => { throw new Error(`waited for the busy marks and Update all to end: ${e.message}`); });
  await script.idle();
}
const target = (row) => ({ path: row.path, ue: row.ue });

describe('editor guard', () => {
  const cases = [
    ['Update on an installed row', e56, '.act-update', 'update', 'Try the update anyway'],
    ['Install on a row without the plugin', e55, '.act-update', 'install', 'Try the install anyway'],
  ];
  for (const [name, row, button, action, anyway] of cases) {
    it(`asks with "${action}" before ${name}, and Cancel or Escape leaves the folder alone`, async () => {
      script.answers.unreal_block = ok(block);
      for (const close of ['Cancel', 'Escape']) {
        await page.click(`${card(row.path)} ${button}`);
        assert.deepEqual(await dialog(page), { title: block.title, body: block.text, buttons: ['Cancel', anyway] });
        assert.equal(await page.$eval('#modal-actions button:last-child', (b) => b.className), 'btn btn-danger');
        if (close === 'Cancel') await press(page, 'Cancel');
        else await page.keyboard.press('Escape');
        await page.waitForSelector('#modal', { state: 'hidden' });
        assert.equal(await page.evaluate(() => state.busy.size), 0, close);
      }
      assert.deepEqual(called(), [
        ['unreal_block', { targets: [target(row)], action }],
        ['unreal_block', { targets: [target(row)], action }],
      ]);
      // "Try ... anyway" goes on.
      script.answers.update_install = ok('1.4.2');
      await page.click(`${card(row.path)} ${button}`);
      await dialog(page);
      await press(page, anyway);
      await settled();
      assert.deepEqual(called().slice(2), [['unreal_block', { targets: [target(row)], action }], ['update_install', target(row)]]);
    });
  }

  it('guards Reinstall with "update"', async () => {
    script.answers.update_install = ok('1.4.2');
    await menuItem(page, `${card(e54.path)}`, 'Reinstall');
    assert.deepEqual(await toastText(page), { text: 'Kestrip 1.4.2 installed in Unreal Engine 5.4', error: false });
    await settled();
    assert.deepEqual(called(), [['unreal_block', { targets: [target(e54)], action: 'update' }], ['update_install', target(e54)]]);
  });

  it('lets the install go on when the guard itself fails', async () => {
    script.answers.unreal_block = fail('bad targets');
    script.answers.update_install = ok('1.4.2');
    await page.click(`${card(e56.path)} .act-update`);
    assert.deepEqual(await toastText(page), { text: 'Kestrip 1.4.2 installed in Unreal Engine 5.6', error: false });
    assert.equal(await page.isVisible('#modal'), false);
    assert.deepEqual(called().map(([cmd]) => cmd), ['unreal_block', 'update_install']);
  });
});

describe('install, update and replace', () => {
  it('marks the card busy for the whole install and refuses a second click', async () => {
    const held = script.hold('update_install');
    script.answers.update_install = ok('1.4.2');
    await page.click(`${card(e56.path)} .act-update`);
    await held.reached;
    assert.equal(await page.$eval(`${card(e56.path)} .pill`, (p) => p.textContent), 'Updating…');
    assert.equal(await page.$eval(`${card(e56.path)} .act-update`, (b) => b.disabled), true);
    // A click that gets through (as a double click does before the redraw) is refused at once.
    await page.evaluate((path) => installRow(rowByPath(path)), e56.path);
    // A re-read while it runs keeps the busy pill.
    await page.evaluate(() => refresh());
    assert.equal(await page.$eval(`${card(e56.path)} .pill`, (p) => p.textContent), 'Updating…');
    held.release();
    await settled();
    assert.deepEqual(called().filter(([c]) => c === 'update_install'), [['update_install', target(e56)]]);
  });

  // While a row carries its busy mark its write controls are disabled (so that a press never
  // does nothing without a sign), on its card and in its menu, and they come back on every path.
  const menuView = () => page.$$eval('#menu .menu-item', (els) => els.map((e) => e.textContent + (e.disabled ? ' (disabled)' : '')));
  const busyRows = [
    { name: 'an update that succeeds', data: machine, cmd: 'update_install', holder: card(e56.path), start: '.act-update',
      answer: ok('1.4.2'), buttons: ['act-open', 'act-update (disabled)', 'btn-more'], menu: ['Open folder', 'Uninstall (disabled)'],
      after: ['Open folder', 'Uninstall'] },
    { name: 'an update that fails', data: machine, cmd: 'update_install', holder: card(e56.path), start: '.act-update',
      answer: fail('Could not reach the release server.'), buttons: ['act-open', 'act-update (disabled)', 'btn-more'],
      menu: ['Open folder', 'Uninstall (disabled)'], after: ['Open folder', 'Uninstall'] },
    { name: 'a reinstall from the menu', data: machine, cmd: 'update_install', holder: card(e54.path), menuStart: 'Reinstall',
      answer: ok('1.4.2'), buttons: ['act-open', 'btn-more'], menu: ['Open folder', 'Reinstall (disabled)', 'Uninstall (disabled)'],
      after: ['Open folder', 'Reinstall', 'Uninstall'] },
    { name: 'an app install', data: { ...machine, apps: [pluginApp(), desktopApp(), otherApp('tools', { installed: '1.0.0', status: 'update' })] },
      cmd: 'app_install', holder: '[data-app="tools"]', start: '.act-app-install', answer: ok('2.0.0'),
      buttons: ['act-app-open', 'act-app-install (disabled)', 'btn-more'], menu: ['Uninstall (disabled)'], after: ['Uninstall'] },
  ];
  for (const c of busyRows) {
    it(`disables the write buttons and menu items of a busy row: ${c.name}`, async () => {
      await reread(page, script, c.data);
      script.forget();
      const held = script.hold(c.cmd);
      if (c.menuStart) await menuItem(page, c.holder, c.menuStart);
      else await page.click(`${c.holder} ${c.start}`);
      await held.reached;
      assert.deepEqual((await cardView(page, c.holder)).buttons, c.buttons);
      await menuItem(page, c.holder);
      assert.deepEqual(await menuView(), c.menu);
      // A disabled item cannot be pressed: nothing is asked, nothing is called.
      await page.$eval('#menu .menu-item:disabled', (b) => b.click());
      assert.equal(await page.isVisible('#modal'), false);
      await page.keyboard.press('Escape');
      held.release(c.answer);
      await settled();
      await menuItem(page, c.holder);
      assert.deepEqual(await menuView(), c.after);
      await page.keyboard.press('Escape');
      assert.deepEqual(script.calls(...ACTIONS).map((x) => x.cmd).filter((cmd) => cmd !== 'unreal_block'), [c.cmd]);
    });
  }

  it('disables the write items of an open menu when its row becomes busy, and gives them back', async () => {
    await reread(page, script, { engines: [e56] });
    const held = script.hold('update_install');
    await menuItem(page, card(e56.path));
    assert.deepEqual(await menuView(), ['Open folder', 'Uninstall']);
    // Update all marks the row while the menu stays open.
    await page.evaluate(() => { updateAll(); });
    await held.reached;
    assert.deepEqual(await menuView(), ['Open folder', 'Uninstall (disabled)']);
    held.release(ok('1.4.2'));
    await settled();
    assert.deepEqual(await menuView(), ['Open folder', 'Uninstall']);
    await page.keyboard.press('Escape');
  });

  it('starts one install when two clicks both pass the guard', async () => {
    const guard = script.hold('unreal_block');
    const install = script.hold('update_install');
    script.answers.update_install = ok('1.4.2');
    await page.evaluate((path) => { window.__first = installRow(rowByPath(path)); }, e56.path);
    await guard.reached;
    // The second click's guard answers at once and its install starts (and is held).
    await page.evaluate((path) => { installRow(rowByPath(path)); }, e56.path);
    await install.reached;
    guard.release();
    // The first click, past its guard while the install runs, ends without a second one.
    await withLimit(page.evaluate(() => window.__first), 'the first click to end');
    assert.equal(await page.evaluate((p) => state.busy.has(p), e56.path), true);
    assert.equal(called().filter(([c]) => c === 'update_install').length, 1);
    install.release();
    await settled();
    assert.equal(called().filter(([c]) => c === 'update_install').length, 1);
  });

  it('answers NOT_WRITABLE with the administrator dialog, whose "Choose a project" installs into a project', async () => {
    const cases = [
      ['/opt/Epic Games/UE_5.5/Engine/Plugins/Marketplace', 'Windows only lets administrators change /opt/Epic Games/UE_5.5/Engine/Plugins/Marketplace. Skarnel Hub never asks for administrator rights.'],
      ['', 'Windows only lets administrators change this folder. Skarnel Hub never asks for administrator rights.'],
    ];
    for (const [folder, first] of cases) {
      script.forget();
      script.answers.update_install = fail(`NOT_WRITABLE:${folder}`);
      script.answers.add_project = ok('Installed Kestrip 1.4.2 into Arena');
      await page.click(`${card(e55.path)} .act-update`);
      const shown = await dialog(page);
      assert.equal(shown.title, 'This engine folder needs administrator rights');
      assert.equal(shown.body, `${first}\n\nInstall Kestrip into a project instead: it works the same in that project, and the Hub keeps it up to date.`);
      assert.deepEqual(shown.buttons, ['Cancel', 'Choose a project']);
      // The card stays busy while the dialog and what it starts are open.
      assert.equal(await page.evaluate((p) => state.busy.has(p), e55.path), true);
      await press(page, 'Choose a project');
      assert.deepEqual(await toastText(page), { text: 'Installed Kestrip 1.4.2 into Arena', error: false });
      // The companion offer after the project install.
      assert.equal((await dialog(page)).title, 'Add Kestrip Desktop? (recommended)');
      await press(page, 'Not now');
      await settled();
      assert.deepEqual(called().map(([c]) => c), ['unreal_block', 'update_install', 'add_project']);
    }
  });

  it('shows any other install error as it is', async () => {
    script.answers.update_install = fail('No Kestrip build is available for Unreal Engine 5.6.');
    await page.click(`${card(e56.path)} .act-update`);
    assert.deepEqual(await toastText(page), { text: 'No Kestrip build is available for Unreal Engine 5.6.', error: true });
    await settled();
    assert.equal(await page.$eval(`${card(e56.path)} .pill`, (p) => p.textContent), 'Update available');
  });

  it('replaces an old-name folder after asking, guarding both folders', async () => {
    const old = engineRow('5.3', { installed: '', status: 'notinstalled', replaces: '/opt/Epic Games/UE_5.3/Engine/Plugins/Ormandel' });
    await reread(page, script, { engines: [old] });
    script.forget();
    script.answers.replace_old_install = ok('1.4.2');
    await page.click(`${card(old.path)} .act-replace`);
    assert.deepEqual(await dialog(page), {
      title: 'Replace the old version with Kestrip?',
      body: `An older version of Kestrip is in:\n\n${old.replaces}\n\nThe Hub installs Kestrip into:\n\n${old.path}\n\nThen it deletes the old folder.`,
      buttons: ['Cancel', 'Replace'],
    });
    await press(page, 'Replace');
    assert.deepEqual(await toastText(page), { text: 'Kestrip 1.4.2 replaced the old version in Unreal Engine 5.3', error: false });
    await settled();
    assert.deepEqual(called(), [
      ['unreal_block', { targets: [target(old), { path: old.replaces, ue: '5.3' }], action: 'update' }],
      ['replace_old_install', { old: old.replaces, ue: '5.3' }],
    ]);
    assert.equal(await page.isVisible('#modal'), false, 'no companion offer after a replace');
  });

  it('turns an OLD_PLUGIN answer of add_project into the replace question for that project', async () => {
    const oldFolder = '/home/ada/Projects/Old|Timer/Plugins/Ormandel';
    script.answers.add_project = fail(`OLD_PLUGIN:${oldFolder}|5.4`);
    script.answers.replace_old_install = ok('1.4.2');
    await page.evaluate(() => { addProject(); });
    const shown = await dialog(page);
    assert.equal(shown.title, 'Replace the old version with Kestrip?');
    assert.equal(shown.body, `An older version of Kestrip is in:\n\n${oldFolder}\n\nThe Hub installs Kestrip into:\n\n/home/ada/Projects/Old|Timer/Plugins/Kestrip\n\nThen it deletes the old folder.`);
    await press(page, 'Replace');
    assert.deepEqual(await toastText(page), { text: 'Kestrip 1.4.2 replaced the old version in Old|Timer', error: false });
    await page.waitForFunction(() => state.busy.size === 0);
    assert.deepEqual(called(), [
      ['add_project', {}],
      ['unreal_block', { targets: [{ path: '/home/ada/Projects/Old|Timer/Plugins/Kestrip', ue: '5.4' }, { path: oldFolder, ue: '5.4' }], action: 'update' }],
      ['replace_old_install', { old: oldFolder, ue: '5.4' }],
    ]);
  });

  it('cancelled file dialogs do nothing but re-read', async () => {
    script.answers.add_project = ok('');
    script.answers.add_engine = ok('');
    await page.evaluate(() => addProject());
    await page.click('#add-engine');
    await script.called('add_engine');
    await script.idle();
    assert.equal(await page.isVisible('#modal'), false);
    assert.deepEqual(called(), [['add_project', {}], ['add_engine', {}]]);
  });

  it('locates an engine from the heading and from the empty text', async () => {
    script.answers.add_engine = ok('Installed Kestrip 1.4.2 into Unreal Engine 5.7');
    await page.click('#add-engine');
    assert.deepEqual(await toastText(page), { text: 'Installed Kestrip 1.4.2 into Unreal Engine 5.7', error: false });
    await reread(page, script, { projects: [projectRow('Bare', { installed: '', status: 'notinstalled' })] });
    script.answers.add_engine = fail("That folder isn't an Unreal Engine install (no Engine\\Build\\Build.version inside it). Pick the engine root, e.g. C:\\Program Files\\Epic Games\\UE_5.6.");
    await page.click('#empty-locate');
    assert.deepEqual(await toastText(page), { text: script.answers.add_engine.error, error: true });
    assert.equal(await page.isVisible('#modal'), false, 'no companion offer after locating an engine');
  });
});

describe('companion offer', () => {
  const installE55 = async () => {
    script.answers.update_install = ok('1.4.2');
    await page.click(`${card(e55.path)} .act-update`);
  };

  it('follows a first install and installs Kestrip Desktop on request', async () => {
    script.answers.app_install = ok('0.9.0');
    await installE55();
    assert.equal((await toastText(page)).text, 'Kestrip 1.4.2 installed in Unreal Engine 5.5');
    assert.deepEqual(await dialog(page), {
      title: 'Add Kestrip Desktop? (recommended)',
      body: 'Kestrip Desktop is the same Kestrip in its own window, outside Unreal.\n\n' +
        'The panel inside Unreal runs in the editor, so it can lag while the editor is busy. Kestrip Desktop runs on its own, so it stays smooth, and it works with the editor you have open.\n\n' +
        'You can use both at the same time: keep the panel inside Unreal and open Kestrip Desktop next to it.\n\n' +
        'Same account, same projects, no extra cost. You can add or remove it later on the Kestrip page.',
      buttons: ["Don't ask again", 'Not now', 'Install Kestrip Desktop'],
    });
    await press(page, 'Install Kestrip Desktop');
    assert.deepEqual(await toastText(page), { text: 'Kestrip Desktop 0.9.0 installed', error: false });
    await settled();
    assert.deepEqual(called().map(([c, a]) => (c === 'app_install' ? [c, a] : c)),
      ['unreal_block', 'update_install', ['app_install', { id: 'kestrip-desktop' }]]);
  });

  it('is not asked again after "Don\'t ask again", and never after an update', async () => {
    await installE55();
    await dialog(page);
    await press(page, "Don't ask again");
    assert.equal(await page.evaluate(() => localStorage.getItem('hub.desktopOffer')), 'never');
    await settled();
    await installE55();
    await settled();
    script.answers.update_install = ok('1.4.2');
    await page.evaluate(() => localStorage.removeItem('hub.desktopOffer'));
    await page.click(`${card(e56.path)} .act-update`);
    await settled();
    assert.equal(await page.isVisible('#modal'), false);
  });

  it('is not shown when Kestrip Desktop is there, not in the catalog or not published', async () => {
    const cases = [
      { apps: [pluginApp(), desktopApp({ installed: '0.9.0', status: 'current' })] },
      { apps: [pluginApp(), desktopApp()], desktop: { store: false, installed: true, path: '/opt/Kestrip/Desktop/Kestrip', version: '0.7.0' } },
      { apps: [pluginApp()] },
      { apps: [pluginApp(), desktopApp({ latest: '', download_size: 0 })] },
    ];
    for (const data of cases) {
      await reread(page, script, { ...machine, ...data });
      await installE55();
      await settled();
      assert.equal(await page.isVisible('#modal'), false, JSON.stringify(data));
    }
  });

  it('goes by when the storage cannot be read', async () => {
    await page.evaluate(() => {
      window.__storage = Object.getOwnPropertyDescriptor(window, 'localStorage');
      Object.defineProperty(window, 'localStorage', { configurable: true, get() { throw new DOMException('no', 'SecurityError'); } });
    });
    try {
      await installE55();
      await dialog(page);
      await press(page, "Don't ask again");
      await settled();
      assert.deepEqual(problems, []);
    } finally {
      await page.evaluate(() => Object.defineProperty(window, 'localStorage', window.__storage));
    }
  });
});

describe('uninstall, remove from the list, open', () => {
  it('guards before it asks, then deletes', async () => {
    script.answers.uninstall_install = ok('removed');
    await menuItem(page, `${card(e54.path)}`, 'Uninstall');
    assert.deepEqual(await dialog(page), {
      title: 'Uninstall Kestrip?', body: `This deletes the plugin folder:\n\n${e54.path}`, buttons: ['Cancel', 'Uninstall'],
    });
    assert.deepEqual(called(), [['unreal_block', { targets: [target(e54)], action: 'uninstall' }]]);
    assert.equal(await page.$eval('#modal-actions button:last-child', (b) => b.className), 'btn btn-danger');
    await press(page, 'Uninstall');
    assert.deepEqual(await toastText(page), { text: 'Kestrip removed', error: false });
    assert.deepEqual(called().slice(1), [['uninstall_install', { path: e54.path }]]);
  });

  it('answers NOT_WRITABLE with the folder of the row, other errors as they are', async () => {
    script.answers.uninstall_install = fail('NOT_WRITABLE:/opt/Epic Games/UE_5.4/Engine/Plugins/Marketplace');
    await page.evaluate((p) => { uninstallRow(rowByPath(p)); }, e54.path);
    await dialog(page);
    await press(page, 'Uninstall');
    await page.waitForFunction(() => document.getElementById('modal-title').textContent === 'This folder needs administrator rights');
    const shown = await dialog(page);
    assert.deepEqual(shown, {
      title: 'This folder needs administrator rights',
      body: `Skarnel Hub never asks for administrator rights, so it cannot delete ${e54.path}.\n\nDelete that folder in File Explorer instead (Windows will ask you for permission).`,
      buttons: ['OK'],
    });
    await press(page, 'OK');
    script.answers.uninstall_install = fail('Unreal Engine 5.4 is using the plugin folder. Close it and try again.');
    await menuItem(page, `${card(e54.path)}`, 'Uninstall');
    await dialog(page);
    await press(page, 'Uninstall');
    assert.deepEqual(await toastText(page), { text: 'Unreal Engine 5.4 is using the plugin folder. Close it and try again.', error: true });
  });

  it('a guard that blocks stops the uninstall before the question', async () => {
    script.answers.unreal_block = ok(block);
    await menuItem(page, `${card(e54.path)}`, 'Uninstall');
    assert.deepEqual((await dialog(page)).buttons, ['Cancel', 'Try the uninstall anyway']);
    await press(page, 'Cancel');
    assert.deepEqual(called().map(([c]) => c), ['unreal_block']);
  });

  it('removes a row from the list without asking', async () => {
    script.answers.forget_install = ok('forgotten');
    await menuItem(page, `${card(bare.path)}`, 'Remove from list');
    assert.deepEqual(await toastText(page), { text: 'Removed from the list', error: false });
    script.answers.forget_install = fail('Kestrip is still installed there. Use Uninstall to remove it.');
    await menuItem(page, `${card(bare.path)}`, 'Remove from list');
    assert.deepEqual(await toastText(page), { text: 'Kestrip is still installed there. Use Uninstall to remove it.', error: true });
    assert.deepEqual(called(), [['forget_install', { path: bare.path }], ['forget_install', { path: bare.path }]]);
  });

  it('opens the editor, the project and the folders', async () => {
    script.answers.open_install = ok(null);
    script.answers.open_folder = ok(null);
    await page.click(`${card(e56.path)} .act-open`);
    await page.click(`${card(arena.path)} .act-open`);
    await menuItem(page, `${card(e56.path)}`, 'Open folder');
    await menuItem(page, `${card(e55.path)}`, 'Open folder');
    await script.called('open_install', { count: 2 });
    await script.called('open_folder', { count: 2 });
    await script.idle();
    assert.deepEqual(await page.$eval(`${card(e56.path)} .act-open`, (b) => b.textContent), 'Open Unreal 5.6');
    assert.deepEqual(called(), [
      ['open_install', target(e56)],
      ['open_install', target(arena)],
      ['open_folder', { path: e56.path }],
      ['open_folder', { path: '/opt/Epic Games/UE_5.5/Engine/Plugins/Marketplace' }],
    ]);
    script.answers.open_install = fail('No .uproject in that project folder.');
    await page.click(`${card(arena.path)} .act-open`);
    assert.deepEqual(await toastText(page), { text: 'No .uproject in that project folder.', error: true });
  });

  it('takes both separators for the parent folder', async () => {
    assert.deepEqual(await page.evaluate(() => [
      parentOf('C:\\Users\\ada\\Proj\\Plugins\\Kestrip'), parentOf('/home/ada/Proj'), parentOf('/home'), parentOf('Kestrip'),
      parentOf('\\Kestrip'), parentOf('D:\\UE/Engine\\Plugins'),
    ]), ['C:\\Users\\ada\\Proj\\Plugins', '/home/ada', '/home', 'Kestrip', '\\Kestrip', 'D:\\UE/Engine']);
  });
});

describe('catalog apps', () => {
  const tools = otherApp('tools', { link: 'https://elsewhere.test/tools' });
  const installedTools = otherApp('tools', { installed: '2.0.0', status: 'current', link: 'https://elsewhere.test/tools' });

  it('installs with a busy card and names the app in the outcome', async () => {
    await reread(page, script, { ...machine, apps: [pluginApp(), desktopApp(), tools] });
    await page.evaluate(() => openKestrip(false));
    script.forget();
    const held = script.hold('app_install');
    script.answers.app_install = ok('2.0.0');
    await page.click('[data-app="tools"] .act-app-install');
    await held.reached;
    assert.equal(await page.$eval('[data-app="tools"] .pill', (p) => p.textContent), 'Installing…');
    assert.equal(await page.$eval('[data-app="tools"] .act-app-install', (b) => b.disabled), true);
    held.release();
    assert.deepEqual(await toastText(page), { text: 'Ormandel Tools 2.0.0 installed', error: false });
    await settled();
    script.answers.app_install = fail('No build of this app is published yet.');
    await page.click('[data-app="tools"] .act-app-install');
    assert.deepEqual(await toastText(page), { text: 'Ormandel Tools: No build of this app is published yet.', error: true });
    assert.deepEqual(called(), [['app_install', { id: 'tools' }], ['app_install', { id: 'tools' }]]);
  });

  it('opens, uninstalls without a toast, and always opens the maker\'s site', async () => {
    await reread(page, script, { ...machine, apps: [pluginApp(), desktopApp(), installedTools] });
    await page.evaluate(() => openKestrip(true));
    assert.equal(await page.$$eval('#installed-grid [data-app="tools"]', (els) => els.length), 1);
    script.forget();
    script.answers.app_launch = ok(null);
    script.answers.open_link = ok(null);
    await page.click('#installed-grid [data-app="tools"] .act-app-open');
    await page.click('#installed-grid [data-app="tools"] .act-site');
    script.answers.app_uninstall = async () => {
      script.answers.list_apps = ok([pluginApp(), desktopApp(), tools]);
      return ok(null);
    };
    await menuItem(page, '#installed-grid [data-app="tools"]');
    assert.deepEqual(await page.$$eval('#menu .menu-item', (els) => els.map((e) => [e.textContent, e.className])), [['Uninstall', 'menu-item danger']]);
    await page.click('#menu .menu-item');
    assert.deepEqual(await dialog(page), { title: 'Uninstall this app?', body: 'Its files are removed from this PC.', buttons: ['Cancel', 'Uninstall'] });
    await press(page, 'Uninstall');
    await page.waitForSelector('#available-grid [data-app="tools"]');
    assert.equal(await page.$eval('#available-grid [data-app="tools"] .pill', (p) => p.textContent), 'Available to install');
    assert.equal(await page.$eval('#toast', (t) => t.classList.contains('show')), false, 'no toast');
    await script.called('app_launch');
    await script.called('open_link');
    assert.deepEqual(called(), [
      ['app_launch', { id: 'tools' }], ['open_link', { which: 'site' }], ['app_uninstall', { id: 'tools' }],
    ]);
    script.answers.app_launch = fail('This app is not installed.');
    await reread(page, script, { ...machine, apps: [pluginApp(), desktopApp(), installedTools] });
    await page.click('#installed-grid [data-app="tools"] .act-app-open');
    assert.deepEqual(await toastText(page), { text: 'This app is not installed.', error: true });
  });

  it('shows an uninstall failure and keeps the card', async () => {
    await reread(page, script, { ...machine, apps: [pluginApp(), desktopApp(), installedTools] });
    script.forget();
    script.answers.app_uninstall = fail('Close the app first.');
    await menuItem(page, '#installed-grid [data-app="tools"]', 'Uninstall');
    await dialog(page);
    await press(page, 'Uninstall');
    assert.deepEqual(await toastText(page), { text: 'Close the app first.', error: true });
    assert.deepEqual(script.calls('app_uninstall', 'list_apps').map((c) => c.cmd), ['app_uninstall'], 'no re-read after a failure');
  });

  it('drives Kestrip Desktop from the companion block and the summary card', async () => {
    const desktop = { store: false, installed: true, path: '/opt/Kestrip/Desktop/Kestrip', version: '0.8.0' };
    await reread(page, script, { ...machine, apps: [pluginApp(), desktopApp()], desktop });
    script.forget();
    script.answers.open_desktop = ok(null);
    script.answers.app_install = ok('0.9.0');
    await page.click('[data-desktop] .act-open-desktop');
    assert.deepEqual(await toastText(page), { text: 'Opening Kestrip Desktop', error: false });
    await page.click('[data-desktop] .act-desktop-update');
    assert.deepEqual(await toastText(page), { text: 'Kestrip Desktop 0.9.0 installed', error: false });
    await settled();
    await page.click('#detail-back');
    script.answers.open_desktop = fail('Could not open Kestrip Desktop: permission denied');
    await page.click('[data-kestrip] .act-ks-open');
    assert.deepEqual(await toastText(page), { text: 'Could not open Kestrip Desktop: permission denied', error: true });
    assert.equal(await page.evaluate(() => state.appDetail), false, 'its buttons do not open the plugin view');
    assert.deepEqual(called(), [['open_desktop', {}], ['app_install', { id: 'kestrip-desktop' }], ['open_desktop', {}]]);
  });
});

describe('Update all', () => {
  const old = engineRow('5.3', { replaces: '/opt/Epic Games/UE_5.3/Engine/Plugins/Ormandel' });
  const oldLocked = projectRow('Vault', { installed: '1.4.0', status: 'update', writable: false, replaces: '/srv/Vault/Plugins/Ormandel' });
  const lockedBehind = engineRow('5.2', { writable: false });

  it('updates the due rows and apps one by one and reports failures and skipped rows in one dialog', async () => {
    const apps = [pluginApp(), desktopApp({ installed: '0.8.0', status: 'update' })];
    await reread(page, script, { engines: [e56, old, lockedBehind], projects: [arena, oldLocked], apps });
    await page.evaluate(() => openKestrip(false));
    script.forget();
    const first = script.hold('update_install');
    script.answers.update_install = (args) => (args.path === arena.path
      ? fail('NOT_WRITABLE:/home/ada/Projects/Arena/Plugins') : ok('1.4.2'));
    script.answers.app_install = ok('0.9.0');
    await page.click('[data-kestrip] .act-ks-update-all');
    await first.reached;
    assert.deepEqual(await toastText(page), { text: 'Updating 3 installs…', error: false });
    assert.equal(await page.textContent('#update-all'), 'Updating 1 of 3…');
    assert.equal(await page.$eval('[data-kestrip] .pill', (p) => p.textContent), 'Updating 1 of 3: Unreal Engine 5.6…');
    assert.equal(await page.$$eval('[data-kestrip] .act-ks-update-all', (els) => els.length), 0);
    // A second start while it runs does nothing.
    await page.evaluate(() => updateAll());
    first.release();
    const shown = await dialog(page);
    assert.equal(shown.title, 'Updated 2 of 5');
    assert.equal(shown.body, 'This one did not update:\n\nArena: /home/ada/Projects/Arena/Plugins needs administrator rights\n\n' +
      'Skipped, because an old version of Kestrip is still there. Use "Replace with Kestrip" on the card:\n\nUnreal Engine 5.3\n\n' +
      'Skipped, because an old version of Kestrip is in a folder that needs administrator rights. Delete the old plugin in File Explorer, or install Kestrip in a project instead:\n\nVault');
    assert.deepEqual(shown.buttons, ['OK']);
    assert.equal(await page.$eval('#toast', (t) => t.classList.contains('show')), false, 'the running toast is gone');
    assert.deepEqual(called(), [
      ['unreal_block', { targets: [target(e56), target(arena)], action: 'update' }],
      ['update_install', target(e56)],
      ['update_install', target(arena)],
      ['app_install', { id: 'kestrip-desktop' }],
    ]);
    await press(page, 'OK');
    assert.equal(await page.evaluate(() => state.updateAll), null);
  });

  it('counts two rows and an app with one failing, and skips an old-name row', async () => {
    const second = engineRow('5.5');
    const apps = [pluginApp(), otherApp('tools', { installed: '1.0.0', status: 'update' })];
    await reread(page, script, { engines: [e56, second, old], apps });
    script.forget();
    script.answers.update_install = (args) => (args.path === second.path
      ? fail('NOT_WRITABLE:/opt/Epic Games/UE_5.5/Engine/Plugins/Marketplace') : ok('1.4.2'));
    script.answers.app_install = ok('2.0.0');
    await page.click('#update-all');
    const shown = await dialog(page);
    assert.equal(shown.title, 'Updated 2 of 4');
    assert.match(shown.body, /^This one did not update:\n\nUnreal Engine 5\.5: \/opt\/Epic Games\/UE_5\.5\/Engine\/Plugins\/Marketplace needs administrator rights\n\nSkipped, because an old version of Kestrip is still there\. Use "Replace with Kestrip" on the card:\n\nUnreal Engine 5\.3$/);
    await press(page, 'OK');
  });

  it('needs no guard for app updates only, and says how many were updated', async () => {
    const apps = [pluginApp(), desktopApp({ installed: '0.8.0', status: 'update' }), otherApp('tools', { installed: '1.0.0', status: 'update' })];
    await reread(page, script, { engines: [e54], apps });
    script.forget();
    script.answers.app_install = ok('1.0.1');
    await page.click('#update-all');
    await page.waitForFunction(() => document.querySelector('#toast.show')?.textContent === 'Updated 2 installs');
    assert.deepEqual(called(), [['app_install', { id: 'kestrip-desktop' }], ['app_install', { id: 'tools' }]]);
    await reread(page, script, { engines: [e56] });
    script.answers.update_install = ok('1.4.2');
    await page.click('#update-all');
    await page.waitForFunction(() => document.querySelector('#toast.show')?.textContent === 'Updated 1 install');
  });

  it('stops when the guard is cancelled, and lists several failures', async () => {
    await reread(page, script, { engines: [e56], projects: [arena] });
    script.forget();
    script.answers.unreal_block = ok(block);
    await page.click('#update-all');
    assert.deepEqual((await dialog(page)).buttons, ['Cancel', 'Try the update anyway']);
    await page.keyboard.press('Escape');
    assert.deepEqual(called().map(([c]) => c), ['unreal_block']);
    assert.equal(await page.evaluate(() => state.updateAll), null);
    script.answers.unreal_block = ok(null);
    script.answers.update_install = fail('Could not reach the release server. Check your connection and try again.');
    await page.click('#update-all');
    const shown = await dialog(page);
    assert.equal(shown.title, 'Updated 0 of 2');
    assert.equal(shown.body, 'These did not update:\n\n' +
      'Unreal Engine 5.6: Could not reach the release server. Check your connection and try again.\n\n' +
      'Arena: Could not reach the release server. Check your connection and try again.');
    await press(page, 'OK');
  });

  // A card's own install of a due item that still runs when Update all reaches it: Update all
  // waits for it and counts its outcome with the others (also after the card's own dialog).
  const e55behind = engineRow('5.5');
  const tools = otherApp('tools', { installed: '1.0.0', status: 'update' });
  const ownRuns = [
    { name: 'a row whose update succeeds', cmd: 'update_install', start: `${card(e56.path)} .act-update`,
      data: { engines: [e56, e55behind] }, answer: ok('1.4.2'), toast: 'Updated 2 installs',
      calls: [['update_install', target(e56)], ['update_install', target(e55behind)]] },
    { name: 'a row whose update fails', cmd: 'update_install', start: `${card(e56.path)} .act-update`,
      data: { engines: [e56, e55behind] }, answer: fail('Could not reach the release server.'),
      result: { title: 'Updated 1 of 2', body: 'This one did not update:\n\nUnreal Engine 5.6: Could not reach the release server.' },
      calls: [['update_install', target(e56)], ['update_install', target(e55behind)]] },
    { name: 'a row whose update ends in the administrator dialog', cmd: 'update_install', start: `${card(e56.path)} .act-update`,
      data: { engines: [e56, e55behind] }, answer: fail('NOT_WRITABLE:/opt/Epic Games/UE_5.6/Engine/Plugins/Marketplace'),
      own: 'This engine folder needs administrator rights',
      result: { title: 'Updated 1 of 2', body: 'This one did not update:\n\n' +
        'Unreal Engine 5.6: /opt/Epic Games/UE_5.6/Engine/Plugins/Marketplace needs administrator rights' },
      calls: [['update_install', target(e56)], ['update_install', target(e55behind)]] },
    { name: 'an app whose install succeeds', cmd: 'app_install', start: '[data-app="tools"] .act-app-install',
      data: { apps: [pluginApp(), desktopApp(), tools] }, answer: ok('2.0.0'), toast: 'Updated 1 install',
      calls: [['app_install', { id: 'tools' }]] },
  ];
  for (const c of ownRuns) {
    it(`waits for ${c.name} from its own card and reports it with the others`, async () => {
      await reread(page, script, c.data);
      script.forget();
      const held = script.hold(c.cmd);
      script.answers.update_install = ok('1.4.2');
      script.answers.app_install = ok('2.0.0');
      await page.click(c.start);
      await held.reached;
      await page.click('#update-all');
      // Update all has started (its toast, shown as it starts, is this test's: the one before was
      // taken away) and stands at the running item.
      await page.waitForFunction(() => state.updateAll && /^Updating \d installs?…$/.test(document.querySelector('#toast.show')?.textContent));
      // Update all stands at the running item: nothing else has started, nothing is reported.
      assert.equal(await page.textContent('#update-all'), c.cmd === 'app_install' ? 'Updating 1 of 1…' : 'Updating 1 of 2…');
      assert.equal(script.calls('update_install', 'app_install').length, 1);
      held.release(c.answer);
      if (c.own) {
        assert.equal((await dialog(page)).title, c.own);
        assert.notEqual(await page.evaluate(() => state.updateAll), null, 'waits while the card reports');
        await press(page, 'Cancel');
      }
      if (c.toast) {
        await page.waitForFunction((text) => document.querySelector('#toast.show')?.textContent === text, c.toast);
        assert.equal(await page.isVisible('#modal'), false);
      } else {
        const shown = await dialog(page);
        assert.deepEqual([shown.title, shown.body], [c.result.title, c.result.body]);
        await press(page, 'OK');
      }
      await settled();
      assert.deepEqual(script.calls('update_install', 'app_install').map((x) => [x.cmd, x.args]), c.calls);
    });
  }
});

// Waits that name what they waited for, so that a timeout on a busy machine says what was missing.
const LIMIT = 10000;
async function within(what, promise, ms = LIMIT) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`waited ${ms} ms for ${what}`)), ms);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}
const waitUntil = (what, check, arg) => page.waitForFunction(check, arg, { timeout: LIMIT }).catch((e) => {
  throw new Error(`waited ${LIMIT} ms for ${what}: ${e.message}`);
});
const toastIs = (text) => waitUntil(`the toast "${text}"`, (t) => document.getElementById('toast').textContent === t, text);
const pillIs = (holder, text) => waitUntil(`the pill "${text}" on ${holder}`,
  ([sel, t]) => document.querySelector(`${sel} .pill`)?.textContent === t, [holder, text]);

describe('Update all and a card install that ended before it got there', () => {
  // Every install that answers leaves its item up to date in the next read of the lists.
  const upToDate = (data) => (args) => {
    const now = (item) => (item.path === args.path || item.id === args.id ? { ...item, installed: item.latest, status: 'current' } : item);
    Object.assign(data, { engines: data.engines.map(now), apps: data.apps.map(now) });
    Object.assign(script.answers, lists(data));
    return ok('1.4.2');
  };
  const later = engineRow('5.5');
  const tools = otherApp('tools', { installed: '1.0.0', status: 'update' });
  const cases = [
    { name: 'a row', cmd: 'update_install', first: target(e56), own: target(later), holder: card(later.path),
      data: () => ({ engines: [e56, later], apps: [pluginApp(), desktopApp()] }) },
    { name: 'a row whose re-read is still on its way', cmd: 'update_install', first: target(e56), own: target(later),
      holder: card(later.path), slowRead: true, data: () => ({ engines: [e56, later], apps: [pluginApp(), desktopApp()] }) },
    { name: 'an app', cmd: 'app_install', first: { id: 'kestrip-desktop' }, own: { id: 'tools' }, holder: '[data-app="tools"]',
      data: () => ({ engines: [e54], apps: [pluginApp(), desktopApp({ installed: '0.8.0', status: 'update' }), tools] }) },
  ];
  for (const c of cases) {
    it(`counts ${c.name} updated from its card meanwhile and does not install it again`, async () => {
      const data = c.data();
      await reread(page, script, data);
      script.forget();
      script.answers[c.cmd] = upToDate(data);
      // A hold takes the next call of its command: each is set once the call before it arrived.
      const own = script.hold(c.cmd);
      let first = null;
      let read = null;
      try {
        await page.click(`${c.holder} ${c.cmd === 'app_install' ? '.act-app-install' : '.act-update'}`);
        assert.deepEqual(await within(`the card's own ${c.cmd}`, own.reached), c.own);
        first = script.hold(c.cmd);
        await page.click('#update-all');
        assert.deepEqual(await within(`Update all's first ${c.cmd}`, first.reached), c.first);
        if (c.slowRead) read = script.hold('list_engines');
        own.release();
        if (read) {
          await within("the card's re-read after its install", read.reached);
          first.release();
          await waitUntil('Update all at its second item', () => state.updateAll && state.updateAll.done === 1);
          read.release();
        } else {
          await pillIs(c.holder, 'Up to date');
          first.release();
        }
        await toastIs('Updated 2 installs');
      } finally {
        for (const held of [own, first, read]) held?.release();
      }
      await settled();
      assert.deepEqual(script.calls(c.cmd).map((x) => x.args), [c.own, c.first]);
    });
  }
});

describe('items of a row or app that the background loop updates', () => {
  const menuView = () => page.$$eval('#menu .menu-item', (els) => els.map((e) => e.textContent + (e.disabled ? ' (disabled)' : '')));
  const menuIs = (items) => waitUntil(`the menu ${JSON.stringify(items)}`,
    (want) => JSON.stringify([...document.querySelectorAll('#menu .menu-item')].map((e) => e.textContent + (e.disabled ? ' (disabled)' : ''))) === want,
    JSON.stringify(items));
  const installedTools = (auto) => otherApp('tools', { installed: '2.0.0', status: 'current', auto });
  const cases = [
    { name: 'a row', holder: card(e54.path), item: 'Uninstall', answer: 'uninstall_install',
      data: (auto) => ({ engines: [{ ...e54, auto }] }),
      idle: ['Open folder', 'Reinstall', 'Uninstall'], busy: ['Open folder', 'Reinstall (disabled)', 'Uninstall (disabled)'] },
    { name: 'an app', holder: '#installed-grid [data-app="tools"]', item: 'Uninstall', answer: 'app_uninstall',
      data: (auto) => ({ engines: [e54], apps: [pluginApp(), desktopApp(), installedTools(auto)] }),
      idle: ['Uninstall'], busy: ['Uninstall (disabled)'] },
    { name: 'Kestrip Desktop', holder: '#desktop-slot [data-app="kestrip-desktop"]', item: 'Uninstall', answer: 'app_uninstall',
      data: (auto) => ({ engines: [e54], apps: [pluginApp(), desktopApp({ installed: '0.9.0', status: 'current', auto })] }),
      idle: ['Uninstall'], busy: ['Uninstall (disabled)'] },
  ];
  for (const c of cases) {
    it(`disables the write items of ${c.name} while it is updated in the background, also in an open menu`, async () => {
      script.answers[c.answer] = ok(null);
      await reread(page, script, c.data('updating'));
      await pillIs(c.holder, 'Updating…');
      await menuItem(page, c.holder);
      assert.deepEqual(await menuView(), c.busy);
      await page.$eval('#menu .menu-item:disabled', (b) => b.click());
      // The background update ends while the menu is open, and starts again.
      await reread(page, script, c.data(''));
      await menuIs(c.idle);
      await reread(page, script, c.data('updating'));
      await menuIs(c.busy);
      await page.keyboard.press('Escape');
      // A question that was open when the background update began does not go on.
      await reread(page, script, c.data(''));
      await menuItem(page, c.holder, c.item);
      await within('the uninstall question', dialog(page));
      await reread(page, script, c.data('updating'));
      await press(page, 'Uninstall');
      await page.waitForSelector('#modal', { state: 'hidden' });
      await script.idle();
      assert.equal(await page.isVisible('#modal'), false);
      assert.deepEqual(script.calls(c.answer, 'update_install', 'app_install'), []);
    });
  }
});

describe('the focus after a menu item', () => {
  const more = (holder) => `${holder} .btn-more`;
  const cases = [
    { name: 'a clicked item', holder: card(e54.path), item: 'Uninstall', title: 'Uninstall Kestrip?' },
    { name: 'an item chosen with the keyboard', holder: card(e54.path), keys: ['Tab', 'Tab'], title: 'Uninstall Kestrip?' },
    { name: "an app's item chosen with the keyboard", holder: '#desktop-slot [data-app="kestrip-desktop"]', keys: [],
      title: 'Uninstall this app?', data: { ...machine, apps: [pluginApp(), desktopApp({ installed: '0.9.0', status: 'current' })] } },
  ];
  for (const c of cases) {
    it(`is given back to the "…" button when the dialog of ${c.name} closes with Escape`, async () => {
      if (c.data) await reread(page, script, c.data);
      await page.$eval(more(c.holder), (b) => b.scrollIntoView({ block: 'center' }));
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      if (c.keys) {
        await page.focus(more(c.holder));
        await page.keyboard.press('Enter');
        await page.waitForSelector('#menu', { state: 'visible' });
        for (const key of c.keys) await page.keyboard.press(key);
        await page.keyboard.press('Enter');
      } else {
        await menuItem(page, c.holder, c.item);
      }
      assert.equal((await within('the dialog of the menu item', dialog(page))).title, c.title);
      await page.keyboard.press('Escape');
      await page.waitForSelector('#modal', { state: 'hidden' });
      await waitUntil('the focus on the "…" button', (sel) => document.activeElement === document.querySelector(sel), more(c.holder));
    });
  }
});

describe('Update all and a row that the background loop is updating', () => {
  it('waits for that update to end and counts it, rather than installing the row beside it', async () => {
    const updating = engineRow('5.5', { auto: 'updating' });
    const data = { engines: [e56, updating], apps: [pluginApp(), desktopApp()] };
    await reread(page, script, data);
    script.forget();
    script.answers.update_install = ok('1.4.2');
    const first = script.hold('update_install');
    try {
      await page.click('#update-all');
      assert.deepEqual(await within("Update all's first update_install", first.reached), target(e56));
      first.release();
      await waitUntil('Update all at the row being updated', () => state.updateAll && state.updateAll.done === 1);
      // The background update ends: the next read shows the row up to date.
      await reread(page, script, { ...data, engines: [{ ...e56, installed: '1.4.2', status: 'current' },
        { ...updating, installed: '1.4.2', status: 'current', auto: '' }] });
      await toastIs('Updated 2 installs');
    } finally {
      first.release();
    }
    await settled();
    assert.deepEqual(script.calls('update_install').map((x) => x.args), [target(e56)]);
  });
});
