// The browser sign-in end to end: the program opens the site's sign-in page, a real Chromium shows
// it (a stand-in page served by the loopback backend), and the page posts the tokens to the
// program's listener as the maker's site does: a cross-origin JSON POST, so with its preflight.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { artifactsDir, freePort, hostAndBrowser, startBackend, testConfig, until } from './support.mjs';

const b64url = (text) => Buffer.from(text).toString('base64url');
function unsignedJwt(claims) {
  return `${b64url('{"alg":"HS256","typ":"JWT"}')}.${b64url(JSON.stringify(claims))}.${b64url('unsigned')}`;
}

// What the site's page does once the user has signed in: post the tokens back to the listener.
function sitePage(tokens) {
  return `<!doctype html><meta charset="utf-8"><title>Sign in</title><p id="result">signing in</p>
<script>
const q = new URLSearchParams(location.search);
fetch('http://127.0.0.1:' + q.get('port') + '/auth-callback', {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify(Object.assign({ state: q.get('state') }, ${JSON.stringify(tokens)})),
}).then((r) => r.text().then((t) => { document.getElementById('result').textContent = r.status + ' ' + t; }))
  .catch((e) => { document.getElementById('result').textContent = 'failed: ' + e.name; });
</script>`;
}

describe('browser sign-in', () => {
  let backend, host, browser, config;
  const userId = '6f1d2c3b-0000-4a5b-9c8d-112233445566';
  const access = unsignedJwt({ sub: userId, email: 'ada@example.com', exp: Math.floor(Date.now() / 1000) + 3600 });

  before(async () => {
    backend = await startBackend();
    const site = backend.url;
    await backend.control({ op: 'profile', id: userId, row: { display_name: 'Ada Lovelace', avatar_url: 'https://pictures.test/a/ada.png' } });
    const html = { 'Content-Type': 'text/html; charset=utf-8' };
    await backend.control({ op: 'route', path: '/auth/hub', headers: html,
      body: sitePage({ access_token: access, refresh_token: 'refresh-1', user_id: userId }) });
    // Another origin (the same server under the name localhost) that knows the port but not the state.
    await backend.control({ op: 'route', path: '/elsewhere', headers: html,
      body: sitePage({ state: 'guessed', access_token: access, refresh_token: 'x', user_id: userId }) });
    config = { ...testConfig, backend_url: site, site_origin: site, avatar_hosts: ['pictures.test'], ca_file: backend.caFile };
  });
  hostAndBrowser((started) => ({ host, browser } = started), {
    host: async () => ({ config, hostArgs: ['--sign-in-port', String(await freePort())] }),
    cleanup: () => backend?.stop(),
  });

  it('stores the tokens the site posts, then names the user and signs out', async () => {
    const signedOut = await host.invoke('account_info');
    assert.equal(signedOut.body.value.state, 'signed_out');

    const pending = host.invoke('sign_in', { lang: 'de' });
    const address = await until(async () => (await host.record()).opened.find((a) => a.includes('/auth/hub')));
    const shape = new RegExp(`^${backend.url.replace(/[.:/]/g, '\\$&')}/auth/hub\\?state=[0-9a-f]{32}&port=(\\d+)&lang=de$`);
    assert.match(address, shape);
    const port = address.match(shape)[1];

    const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 800, height: 300 } });
    const page = await context.newPage();
    const logged = [];
    page.on('console', (m) => logged.push(m.text()));
    const result = () => page.waitForFunction(() => document.getElementById('result').textContent !== 'signing in',
      null, { timeout: 15000 }).then(() => page.textContent('#result'));

    // A page of another origin: the preflight names only the site's origin, so its post never goes out.
    const elsewhere = new URL(backend.url);
    elsewhere.hostname = 'localhost';
    await page.goto(`${elsewhere.origin}/elsewhere?port=${port}`);
    assert.equal(await result(), 'failed: TypeError');
    const refusal = `'Access-Control-Allow-Origin' header has a value '${backend.url}'`;
    // The browser's console line may come after the page has its answer.
    await until(() => logged.some((t) => t.includes('preflight') && t.includes(refusal)),
      { what: `the refused preflight on the console (seen: ${logged.join(' | ')})` });

    await page.goto(address);
    assert.equal(await result(), '200 {"ok":true}');
    mkdirSync(artifactsDir, { recursive: true });
    await page.screenshot({ path: path.join(artifactsDir, 'signin-site.png') });
    await context.close();

    assert.deepEqual((await pending).body, { ok: true, value: null });
    const info = await host.invoke('account_info');
    assert.deepEqual(info.body.value, {
      state: 'signed_in', email: 'ada@example.com', build: 'release', message: '', name: 'Ada Lovelace',
      avatar: 'https://pictures.test/a/ada.png',
    });

    assert.deepEqual((await host.invoke('sign_out')).body, { ok: true, value: null });
    const { requests } = await backend.control({ op: 'requests' });
    const logout = requests.find((r) => r.target === '/auth/v1/logout?scope=local');
    assert.ok(logout, 'the logout request was sent');
    assert.deepEqual(logout.headers.find(([k]) => k === 'Authorization'), ['Authorization', `Bearer ${access}`]);
    assert.equal((await host.invoke('account_info')).body.value.state, 'signed_out');
  });

  it('answers canceled when the user gives up', async () => {
    const pending = host.invoke('sign_in', {});
    await until(async () => (await host.record()).opened.filter((a) => a.includes('/auth/hub')).length === 2);
    assert.deepEqual((await host.invoke('cancel_sign_in')).body, { ok: true, value: null });
    assert.deepEqual((await pending).body, { ok: false, error: 'canceled' });
  });
});
