// The page interface's other transport: the WebKit window's script message handler with reply,
// played by a stand-in installed before the interface loads.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { hostAndBrowser } from './support.mjs';

describe('page interface over the message handler', () => {
  let host, browser, page;
  hostAndBrowser((started) => ({ host, browser } = started));
  before(async () => {
    const context = await browser.newContext();
    await context.addInitScript(() => {
      window.__sent = [];
      window.webkit = {
        messageHandlers: {
          hub: {
            postMessage(message) {
              const m = JSON.parse(message);
              window.__sent.push(m);
              if (m.cmd === 'window.is_maximized') return Promise.resolve(JSON.stringify({ ok: true, value: true }));
              if (m.cmd === 'fails') return Promise.resolve(JSON.stringify({ ok: false, error: 'It failed.' }));
              if (m.cmd === 'broken') return Promise.reject(new Error('handler gone'));
              return Promise.resolve(JSON.stringify({ ok: true, value: null }));
            },
          },
        },
      };
    });
    page = await context.newPage();
    await page.goto(host.address);
    await page.waitForFunction(() => window.__sent.some((m) => m.cmd === 'get_settings'));
  });

  it('lets the browser keep its own files in its temp root, not in the real home', () => {
    assert.ok(existsSync(path.join(browser.home, 'config', 'chromium')));
  });

  it('sends one {cmd, args} message per call and settles with the reply', async () => {
    const out = await page.evaluate(async () => {
      const { invoke } = window.__HUB__.core;
      const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e }));
      window.__sent.length = 0;
      return {
        max: await settle(window.__HUB__.window.getCurrentWindow().isMaximized()),
        fails: await settle(invoke('fails', { a: 1 })),
        broken: await settle(invoke('broken')),
        sent: window.__sent,
      };
    });
    assert.deepEqual(out.max, { ok: true });
    assert.deepEqual(out.fails, { error: 'It failed.' });
    assert.deepEqual(out.broken, { error: 'handler gone' });
    assert.deepEqual(out.sent, [
      { cmd: 'window.is_maximized', args: {} },
      { cmd: 'fails', args: { a: 1 } },
      { cmd: 'broken', args: {} },
    ]);
    // Nothing went over HTTP: the host saw no window action.
    assert.deepEqual((await host.record()).window, []);
  });

  it('takes events from the host as JSON strings, in order, and the page acts on them', async () => {
    const got = await page.evaluate(() => {
      const seen = [];
      window.__sent.length = 0;
      return window.__HUB__.event.listen('template-progress', (e) => seen.push(e.payload.n)).then(() => {
        for (let n = 0; n < 5; n++) {
          window.__HUB_INTERNAL__.deliver(JSON.stringify({ event: 'template-progress', payload: { n } }));
        }
        window.__HUB_INTERNAL__.deliver('not json');
        window.__HUB_INTERNAL__.deliver(JSON.stringify({ event: 'installs-changed', payload: null }));
        return seen;
      });
    });
    assert.deepEqual(got, [0, 1, 2, 3, 4]);
    // "installs-changed" makes the page read its install lists again.
    await page.waitForFunction(() => ['list_engines', 'list_projects', 'list_apps', 'desktop_info']
      .every((cmd) => window.__sent.some((m) => m.cmd === cmd)));
  });
});
