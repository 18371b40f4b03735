// The page end to end against the real native side: a browser sign-in round trip from the chip,
// the Templates page listing the loopback backend's catalog, its Get flow making a real project
// folder in the sandbox with the download's progress on the card, a cancelled download, and
// sign-out from the account menu.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { artifactsDir, freePort, hostAndBrowser, openPage, startBackend, testConfig, until } from './support.mjs';

const b64url = (text) => Buffer.from(text).toString('base64url');
const unsignedJwt = (claims) => `${b64url('{"alg":"HS256","typ":"JWT"}')}.${b64url(JSON.stringify(claims))}.${b64url('unsigned')}`;

// The maker's site once the user has signed in there: it posts the tokens back to the listener.
function sitePage(tokens) {
  return `<!doctype html><meta charset="utf-8"><title>Sign in</title><p id="result">signing in</p>
<script>
const q = new URLSearchParams(location.search);
fetch('http://127.0.0.1:' + q.get('port') + '/auth-callback', {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify(Object.assign({ state: q.get('state') }, ${JSON.stringify(tokens)})),
}).then((r) => r.text().then((t) => { document.getElementById('result').textContent = r.status + ' ' + t; }));
</script>`;
}

function write(file, data) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, data);
}

describe('a template from the page, end to end', () => {
  let backend, host, browser, work, page, context, problems, config;
  const userId = '0b7e9a52-1d4c-4f2e-8a61-5c3d2e1f0a9b';
  const access = unsignedJwt({ sub: userId, email: 'ada@example.com', exp: Math.floor(Date.now() / 1000) + 3600 });

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), 'hub-e2e-get-'));
    backend = await startBackend();
    // A project for UE 5.4 with 3 MiB that do not compress, so that a throttled store shows progress.
    const project = path.join(work, 'package/Climbing');
    write(path.join(project, 'Climbing.uproject'), '{"FileVersion":3,"EngineAssociation":"5.4"}');
    write(path.join(project, 'Config/DefaultOrmandel.ini'), '[/Script/Ormandel]\nbExposeMcpToExternalCallers=true\n');
    write(path.join(project, 'Content/Climbing.uasset'), randomBytes(3 * 1048576));
    const zip = path.join(work, 'climbing.zip');
    execFileSync('/usr/bin/bsdtar', ['--format', 'zip', '-cf', zip, '-C', path.join(work, 'package'), 'Climbing']);
    const bytes = readFileSync(zip);
    await backend.control({ op: 'put', bucket: 'template-store', name: 'climbing.zip', file: zip });
    await backend.control({ op: 'template', id: 'climbing-system', name: 'climbing.zip' });
    await backend.control({ op: 'template_list', list: [{ id: 'climbing-system', title: 'Climbing System', system: 'Climbing', engine: '5.4',
      size_bytes: bytes.length, sha256: createHash('sha256').update(bytes).digest('hex'), live: true }] });
    await backend.control({ op: 'profile', id: userId, row: { display_name: 'Ada Lovelace', avatar_url: '' } });
    await backend.control({ op: 'route', path: '/auth/hub', headers: { 'Content-Type': 'text/html; charset=utf-8' },
      body: sitePage({ access_token: access, refresh_token: 'refresh-1', user_id: userId }) });
    config = { ...testConfig, backend_url: backend.url, site_origin: backend.url, template_host: '127.0.0.1',
      avatar_hosts: ['127.0.0.1'], ca_file: backend.caFile };
  });
  hostAndBrowser((started) => ({ host, browser } = started), {
    host: async () => ({ config, hostArgs: ['--sign-in-port', String(await freePort())] }),
    cleanup: async () => {
      await backend?.stop();
      if (work) rmSync(work, { recursive: true, force: true });
    },
  });
  before(async () => {
    await host.invoke('finish_setup', { startWithWindows: false, startMinimized: true, autoUpdate: false });
    ({ page, context, problems } = await openPage(browser, host));
  });

  it('signs in through the browser from the chip', async () => {
    await page.waitForFunction(() => !$('tb-user').hidden && $('tb-badge').textContent === 'Sign in');
    await page.click('#tb-chip');
    assert.equal(await page.textContent('#modal-title'), 'Waiting for your browser');
    const address = await until(async () => (await host.record()).opened.find((a) => a.includes('/auth/hub')));
    assert.match(address, /[?&]lang=en$/);
    const site = await (await browser.newContext({ ignoreHTTPSErrors: true })).newPage();
    await site.goto(address);
    await site.waitForFunction(() => document.getElementById('result').textContent !== 'signing in');
    assert.equal(await site.textContent('#result'), '200 {"ok":true}');
    await site.context().close();
    await page.waitForFunction(() => $('tb-user').classList.contains('is-in'));
    assert.equal(await page.isHidden('#modal'), true);
    assert.deepEqual(await page.evaluate(() => [$('tb-avatar').textContent, $('tb-menu-email').textContent, $('tb-badge').hidden]),
      ['A', 'ada@example.com', true]);
  });

  it('makes the project with its progress on the card', async () => {
    await backend.control({ op: 'store', rate: 1048576 });
    await page.click('.tb-tab[data-page="templates"]');
    await page.waitForSelector('.tpl-card[data-tpl="climbing-system"]');
    assert.equal(await page.$eval('.tpl-card .tpl-img', (i) => i.getAttribute('src')), 'thumbs/climbing-system.jpg');
    const parent = path.join(host.root, 'Unreal Projects');
    mkdirSync(parent, { recursive: true });
    await page.click('.tpl-card[data-tpl="climbing-system"] .act-get');
    await page.fill('#tpl-parent', parent);
    await page.fill('#tpl-name', 'My Climbing');
    await page.click('#modal-actions button:text-is("Download")');
    await page.waitForFunction(() => /^Downloading \d+ MB of 3 MB…$/.test(document.querySelector('.tpl-card .progress span')?.textContent ?? ''));
    mkdirSync(artifactsDir, { recursive: true });
    await page.screenshot({ path: path.join(artifactsDir, 'templates-downloading.png') });
    await page.waitForFunction(() => $('modal-title').textContent === 'Climbing System is ready', null, { timeout: 30000 });
    const dir = path.join(parent, 'My Climbing');
    assert.equal((await page.textContent('#modal-body')).split('\n')[0], dir);
    assert.ok(existsSync(path.join(dir, 'Climbing.uproject')));
    assert.match(readFileSync(path.join(dir, 'Config/DefaultOrmandel.ini'), 'utf8'), /bExposeMcpToExternalCallers=False/);
    await page.click('#modal-actions button:text-is("Show folder")');
    await until(async () => (await host.record()).opened.some((a) => decodeURIComponent(a).endsWith(dir)));
    assert.equal(await page.$eval('.tpl-card .tpl-actions button', (b) => b.textContent), 'Get');
    const phases = (await host.record()).events.filter((e) => e.event === 'template-progress').map((e) => e.payload.phase);
    assert.deepEqual([...new Set(phases)], ['resolving', 'downloading', 'verifying', 'extracting', 'kestrip', 'done']);
  });

  it('honours Cancel on the card', async () => {
    await backend.control({ op: 'store', rate: 65536 });
    const parent = path.join(host.root, 'Unreal Projects');
    await page.click('.tpl-card[data-tpl="climbing-system"] .act-get');
    assert.equal(await page.inputValue('#tpl-parent'), parent, 'the last parent folder is proposed');
    await page.fill('#tpl-name', 'Second Climb');
    await page.click('#modal-actions button:text-is("Download")');
    await page.waitForFunction(() => /^Downloading \d+ MB of 3 MB…$/.test(document.querySelector('.tpl-card .progress span')?.textContent ?? ''));
    await page.click('.tpl-card .act-cancel');
    await page.waitForSelector('#toast.show.err');
    assert.match(await page.textContent('#toast'), /cancel/i);
    await page.waitForFunction(() => document.querySelector('.tpl-card .tpl-actions button').textContent === 'Get');
    assert.ok(!existsSync(path.join(parent, 'Second Climb')));
    assert.deepEqual((await host.invoke('template_job')).body, { ok: true, value: '' });
  });

  it('signs out from the account menu', async () => {
    await page.hover('#tb-chip');
    await page.click('#tb-signout');
    await page.click('#modal-actions button:text-is("Sign out")');
    await page.waitForFunction(() => !$('tb-user').classList.contains('is-in') && $('tb-badge').textContent === 'Sign in');
    const { requests } = await backend.control({ op: 'requests' });
    assert.ok(requests.some((r) => r.target === '/auth/v1/logout?scope=local'));
    assert.equal((await host.invoke('account_info')).body.value.state, 'signed_out');
    assert.deepEqual(problems, []);
  });
});
