// The Apps page against the real native side: a sandbox with a fixture engine, the loopback backend
// publishing signed plugin builds, and a stand-in editor for the guard. The page installs into the
// engine, updates it, is stopped by the guard while the editor runs, locates a second engine and
// uninstalls; the plugin folder ends as the commands leave it.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { artifactsDir, hostAndBrowser, openPage, startBackend, testConfig, until } from './support.mjs';
import { dialog, menuItem, press, toastText } from './apps-fixture.mjs';

function write(file, text) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
}

function makeEngine(root, major, minor) {
  write(path.join(root, 'Engine/Build/Build.version'), JSON.stringify({ MajorVersion: major, MinorVersion: minor, PatchVersion: 1 }));
  const editor = path.join(root, 'Engine/Binaries/Linux/UnrealEditor');
  mkdirSync(path.dirname(editor), { recursive: true });
  copyFileSync(process.env.HUB_FAKE_EDITOR, editor);
  execFileSync('chmod', ['755', editor]);
  return editor;
}

describe('Apps page against the native side', () => {
  let backend, host, browser, work, page, context, problems, editor;
  let keys;
  const engine = () => path.join(host.root, 'engines/UE_5.6');
  const plugin = () => path.join(engine(), 'Engine/Plugins/Marketplace/Kestrip');
  const card = () => `.card[data-path="${plugin()}"]`;
  const version = () => JSON.parse(readFileSync(path.join(plugin(), 'Kestrip.uplugin'), 'utf8')).VersionName;

  // A signed build of that version for that engine, published on the backend.
  async function publish(pluginVersion, ue) {
    const name = `Kestrip_v${pluginVersion}_UE${ue}.zip`;
    const dir = path.join(work, `build-${pluginVersion}-${ue}`);
    write(path.join(dir, 'Kestrip/Kestrip.uplugin'), JSON.stringify({ FileVersion: 3, VersionName: pluginVersion }));
    write(path.join(dir, 'Kestrip/Binaries/Linux/libKestrip.so'), `build ${pluginVersion}`);
    execFileSync('/usr/bin/bsdtar', ['--format', 'zip', '-cf', path.join(work, name), '-C', dir, 'Kestrip']);
    execFileSync('minisign', ['-S', '-s', keys.secret, '-m', path.join(work, name), '-x', path.join(work, `${name}.minisig`),
      '-t', `file:${name}`]);
    for (const file of [name, `${name}.minisig`])
      await backend.control({ op: 'put', bucket: 'plugin-releases', name: file, file: path.join(work, file) });
  }

  async function reread() {
    await page.evaluate(() => refresh());
  }

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), 'hub-e2e-apps-'));
    keys = { public: path.join(work, 'key.pub'), secret: path.join(work, 'key.sec') };
    execFileSync('minisign', ['-G', '-W', '-f', '-p', keys.public, '-s', keys.secret]);
    backend = await startBackend();
    await publish('1.4.2', '5.6');
  });
  hostAndBrowser((started) => ({ host, browser } = started), {
    host: () => {
      const publicKey = readFileSync(keys.public, 'utf8').trim().split('\n')[1];
      return { config: { ...testConfig, backend_url: backend.url, ca_file: backend.caFile, public_key: publicKey } };
    },
    cleanup: async () => {
      await backend?.stop();
      if (work) rmSync(work, { recursive: true, force: true });
    },
  });
  before(async () => {
    // One engine registered where Unreal registers its builds; first-run setup already done.
    editor = makeEngine(engine(), 5, 6);
    write(path.join(host.dirs.config, 'Epic/UnrealEngine/Install.ini'), `[Installations]\n{A1B2}=${engine()}\n`);
    // First-run setup done, and the background loop kept from updating behind the page's back.
    write(path.join(host.dirs.localappdata, 'Skarnel Hub/hub.json'),
      JSON.stringify({ auto_update_kestrip: false, auto_update_hub: false, setup_done: true }));
    ({ page, context, problems } = await openPage(browser, host));
    page.setDefaultTimeout(20000);
    await page.evaluate(() => openKestrip(true));
  });

  it('installs into the engine', async () => {
    assert.equal(await page.$eval(`${card()} .pill`, (p) => p.textContent), 'Available to install');
    assert.ok(await page.$(`#available-grid ${card()}`), 'the engine waits under "Not installed"');
    await page.click(`${card()} .act-update`);
    assert.deepEqual(await toastText(page), { text: 'Kestrip 1.4.2 installed in Unreal Engine 5.6', error: false });
    await page.waitForSelector(`#installed-grid ${card()}`);
    assert.equal(version(), '1.4.2');
    assert.equal(readFileSync(path.join(plugin(), 'Binaries/Linux/libKestrip.so'), 'utf8'), 'build 1.4.2');
    assert.equal(await page.$eval(`${card()} .pill`, (p) => p.textContent), 'Up to date');
    assert.equal(await page.textContent('#detail-sub'), 'Installed in 1 place');
    // No Kestrip Desktop build is published: no offer to install one.
    assert.equal(await page.isVisible('#modal'), false);
  });

  it('updates when a newer build is published', async () => {
    await publish('1.5.0', '5.6');
    await reread();
    assert.equal(await page.$eval(`${card()} .pill`, (p) => p.textContent), 'Update available');
    assert.equal(await page.$eval(`${card()} .card-head`, (h) => h.textContent.trim()), '1.4.2 → 1.5.0');
    assert.equal(await page.textContent('#update-all'), 'Update all (1)');
    await page.click(`${card()} .act-update`);
    assert.deepEqual(await toastText(page), { text: 'Kestrip 1.5.0 installed in Unreal Engine 5.6', error: false });
    await page.waitForFunction(() => document.getElementById('update-all').hidden);
    assert.equal(version(), '1.5.0');
  });

  it('stops an update while the editor runs, and goes on when asked to', async () => {
    await publish('1.6.0', '5.6');
    await reread();
    const ready = path.join(work, 'editor-ready');
    rmSync(ready, { force: true });
    const running = spawn(editor, [], { stdio: 'ignore', env: { PATH: process.env.PATH, FAKE_EDITOR_READY: ready } });
    try {
      // The snapshot needs the stand-in to be the editor image already: it says when it runs.
      await until(() => existsSync(ready), { what: 'the stand-in editor to run' });
      await page.click(`${card()} .act-update`);
      const shown = await dialog(page);
      assert.deepEqual(shown, {
        title: 'Unreal is busy in the background',
        body: 'A background Unreal 5.6 task is running (no window). Updating 5.6 waits until it ends; other engines can update now.',
        buttons: ['Cancel', 'Try the update anyway'],
      });
      await page.screenshot({ path: path.join(artifactsDir, 'apps-guard.png') });
      await press(page, 'Cancel');
      await page.waitForSelector('#modal', { state: 'hidden' });
      assert.equal(await page.$eval(`${card()} .pill`, (p) => p.textContent), 'Update available');
      assert.equal(version(), '1.5.0', 'the folder is untouched');

      await page.click(`${card()} .act-update`);
      await dialog(page);
      await press(page, 'Try the update anyway');
      assert.deepEqual(await toastText(page), { text: 'Kestrip 1.6.0 installed in Unreal Engine 5.6', error: false });
      assert.equal(version(), '1.6.0');
    } finally {
      running.kill();
    }
  });

  it('locates an engine in a folder dialog and installs there', async () => {
    const second = path.join(host.root, 'elsewhere/UE_5.5');
    makeEngine(second, 5, 5);
    await publish('1.6.0', '5.5');
    await host.control('dialogs', { answers: [second] });
    await page.click('#add-engine');
    assert.deepEqual(await toastText(page), { text: 'Installed Kestrip 1.6.0 into Unreal Engine 5.5', error: false });
    const seen = (await host.record()).dialogs.at(-1);
    assert.equal(seen.title, 'Select your Unreal Engine folder (the one containing the Engine subfolder)');
    const secondCard = `.card[data-path="${path.join(second, 'Engine/Plugins/Marketplace/Kestrip')}"]`;
    await page.waitForSelector(`#installed-grid ${secondCard}`);
    assert.equal(await page.textContent('#detail-sub'), 'Installed in 2 places');
    // A cancelled dialog does nothing.
    const shown = (await host.record()).dialogs.length;
    await host.control('dialogs', { answers: [null] });
    await page.click('#add-engine');
    await until(async () => (await host.record()).dialogs.length > shown);
    assert.equal(await page.isVisible('#modal'), false);
    assert.equal(await page.$eval('#toast', (t) => t.classList.contains('show')), false);
  });

  it('uninstalls after asking', async () => {
    await menuItem(page, card(), 'Uninstall');
    assert.deepEqual(await dialog(page), {
      title: 'Uninstall Kestrip?', body: `This deletes the plugin folder:\n\n${plugin()}`, buttons: ['Cancel', 'Uninstall'],
    });
    await press(page, 'Uninstall');
    assert.deepEqual(await toastText(page), { text: 'Kestrip removed', error: false });
    await page.waitForSelector(`#available-grid ${card()}`);
    assert.equal(existsSync(plugin()), false);
    assert.equal(existsSync(path.join(engine(), 'Engine/Plugins/Marketplace')), true, 'only the plugin folder goes');
    assert.equal(await page.$eval(`${card()} .pill`, (p) => p.textContent), 'Available to install');
    assert.deepEqual(problems, []);
  });
});
