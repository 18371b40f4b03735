// What the host serves: the embedded files byte for byte, the fall-back page and its policy.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { hostAndBrowser, openPage, pageDir } from './support.mjs';

const uiDir = pageDir;
function uiFiles(dir = uiDir) {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    return statSync(full).isDirectory() ? uiFiles(full) : [full];
  });
}
const withoutInterface = (html) => html.replace(/<script nonce="[^"]*">[\s\S]*?<\/script>/, '');

describe('page files', () => {
  let host;
  hostAndBrowser((started) => ({ host } = started), { browser: false });

  it('serves every page file byte for byte, HTML with the interface injected first', async () => {
    const files = uiFiles();
    assert.ok(files.some((f) => path.relative(uiDir, f).includes('/')), 'a file in a subfolder is served too');
    for (const file of files) {
      const key = '/' + path.relative(uiDir, file).split(path.sep).join('/');
      const r = await fetch(host.origin + key);
      assert.equal(r.status, 200, key);
      const body = Buffer.from(await r.arrayBuffer());
      const want = readFileSync(file);
      if (key.endsWith('.html')) {
        const text = body.toString('utf8');
        assert.match(text, /<head><script nonce="[A-Za-z0-9+/=]{24}">\/\/ Skarnel Hub's page interface/);
        assert.equal(withoutInterface(text), want.toString('utf8'), key);
        assert.ok(r.headers.get('content-security-policy'), key);
      } else {
        assert.ok(body.equals(want), key);
        assert.equal(r.headers.get('content-security-policy'), null, key);
      }
    }
  });

  it('falls back to /index.html for unknown paths', async () => {
    const index = withoutInterface(await (await fetch(host.origin + '/')).text());
    for (const p of ['/nowhere', '/i18n/xx.js', '/deep/down/here/', '/index', '/%2e%2e/etc/passwd', '/..%2f..%2fetc']) {
      const r = await fetch(host.origin + p);
      assert.equal(r.status, 200, p);
      assert.equal(r.headers.get('content-type'), 'text/html; charset=utf-8', p);
      assert.equal(withoutInterface(await r.text()), index, p);
    }
    const css = await fetch(host.origin + '/styles.css');
    assert.equal(css.headers.get('content-type'), 'text/css; charset=utf-8');
  });

  it('puts the policy on HTML with the shell\'s script hash and a fresh nonce', async () => {
    const a = (await fetch(host.origin + '/')).headers.get('content-security-policy');
    const b = (await fetch(host.origin + '/')).headers.get('content-security-policy');
    const shape = new RegExp(
      "^default-src 'self'; img-src 'self' data: https://site\\.test https://127\\.0\\.0\\.1:9 https://127\\.0\\.0\\.1 " +
        "https://pictures\\.test; style-src 'self' 'unsafe-inline'; font-src 'self'; " +
        "script-src 'self' 'sha256-[A-Za-z0-9+/]{43}=' 'nonce-([A-Za-z0-9+/=]{24})'; " +
        `connect-src ${host.origin.replace(/[.]/g, '\\.')}; object-src 'none'; base-uri 'self'; form-action 'none'$`,
    );
    assert.match(a, shape);
    assert.notEqual(a.match(shape)[1], b.match(shape)[1]);
  });
});

describe('content security policy in the browser', () => {
  let host, browser, page;
  hostAndBrowser((started) => ({ host, browser } = started));
  before(async () => {
    ({ page } = await openPage(browser, host));
  });

  it('blocks an inline script and eval, and lets the page interface run', async () => {
    const result = await page.evaluate(async () => {
      const violations = [];
      // Its report is an event of its own, dispatched later: waited for, up to a limit.
      const reported = new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation', (e) => {
          violations.push(e.violatedDirective);
          if (e.violatedDirective.startsWith('script-src')) resolve();
        });
        setTimeout(resolve, 10000);
      });
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.body.append(s);
      const b = document.createElement('button');
      b.setAttribute('onclick', 'window.__handlerRan = true');
      document.body.append(b);
      b.click();
      // Later, from a timer: the test driver's own evaluation may compile strings, the page may not.
      const evalBlocked = await new Promise((resolve) => setTimeout(() => {
        try {
          window.eval('1 + 1');
          resolve(false);
        } catch (_) {
          resolve(true);
        }
      }));
      await reported;
      return { inline: window.__inlineRan === true, handler: window.__handlerRan === true, evalBlocked, violations,
        bridge: typeof window.__HUB__?.core?.invoke };
    });
    assert.equal(result.inline, false);
    assert.equal(result.handler, false);
    assert.equal(result.evalBlocked, true);
    assert.ok(result.violations.some((d) => d.startsWith('script-src')));
    assert.equal(result.bridge, 'function');
  });

  it('loads data: images and refuses images from hosts the policy does not list', async () => {
    const result = await page.evaluate(async () => {
      const load = (src) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('refused');
        img.src = src;
      });
      const violations = [];
      const reported = new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation', (e) => {
          violations.push(e.blockedURI);
          if (e.blockedURI === 'https://unlisted.example/avatar.png') resolve();
        });
        setTimeout(resolve, 10000);
      });
      const dataImage = await load('data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==');
      const foreign = await load('https://unlisted.example/avatar.png');
      const own = await load('/cube.png');
      await reported;
      return { dataImage, foreign, own, violations };
    });
    assert.equal(result.dataImage, 'loaded');
    assert.equal(result.own, 'loaded');
    assert.equal(result.foreign, 'refused');
    assert.ok(result.violations.includes('https://unlisted.example/avatar.png'));
  });
});
