// The program's own window and tray logic behind the test host: the setup step, the tray's
// handlers and the second start, against the recorded window and tray.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { hostAndBrowser, startHost } from './support.mjs';

describe('setup step and tray behind the test host', () => {
  let host;
  hostAndBrowser((started) => ({ host } = started), { browser: false });

  const windowSince = async (n) => (await host.record()).window.slice(n);

  it('builds the tray icon with its three items from the default icon', async () => {
    const record = await host.record();
    assert.deepEqual(record.tray[0], {
      id: 'main',
      tooltip: 'Skarnel Hub',
      menu: [
        { id: 'open', label: 'Open Skarnel Hub' },
        { id: 'check', label: 'Check for updates now' },
        { id: 'quit', label: 'Quit' },
      ],
      menu_on_left_click: false,
      icon: '16x16',
    });
    assert.equal(record.window_state.visible, true);
  });

  it('shows the window on a left-button release and on "Open Skarnel Hub", nothing else', async () => {
    let n = (await host.record()).window.length;
    await host.control('tray', { icon: { kind: 'click', button: 'left', state: 'down' } });
    await host.control('tray', { icon: { kind: 'click', button: 'right', state: 'up' } });
    await host.control('tray', { icon: { kind: 'double_click', button: 'left', state: 'up' } });
    assert.deepEqual(await windowSince(n), []);
    await host.control('tray', { icon: { kind: 'click', button: 'left', state: 'up' } });
    assert.deepEqual(await windowSince(n), ['show', 'unminimize', 'focus']);
    n += 3;
    await host.control('tray', { menu: 'open' });
    assert.deepEqual(await windowSince(n), ['show', 'unminimize', 'focus']);
  });

  it('leaves the window alone for a second start with --tray and brings it forward otherwise', async () => {
    const n = (await host.record()).window.length;
    await host.control('second-instance', { args: ['/opt/skarnel-hub', '--tray'], cwd: '/tmp' });
    assert.deepEqual(await windowSince(n), []);
    await host.control('second-instance', { args: ['/opt/skarnel-hub'], cwd: '/tmp' });
    assert.deepEqual(await windowSince(n), ['show', 'unminimize', 'focus']);
  });

  it('asks the application to exit with code 0 on "Quit"', async () => {
    await host.control('tray', { menu: 'nonsense' });
    assert.deepEqual((await host.record()).exit, []);
    await host.control('tray', { menu: 'quit' });
    assert.deepEqual((await host.record()).exit, [0]);
  });
});

describe('hidden start', () => {
  it('hides the window for --tray', async () => {
    const host = await startHost({ args: ['--tray'] });
    try {
      const record = await host.record();
      assert.equal(record.window_state.visible, false);
      assert.equal(record.window.at(-1), 'hide');
    } finally {
      await host.stop();
    }
  });
});
