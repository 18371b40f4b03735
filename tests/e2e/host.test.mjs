// The test host's own rules: the token, the origin, the Host header and the caps on requests.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { request } from 'node:http';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { hostAndBrowser, launchBrowser, startHost, testConfig, until } from './support.mjs';
import { withLimit } from './scripted.mjs';

// One raw request on a fresh connection; resolves with the status line's code (0 when closed).
function raw(port, bytes) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    let got = '';
    socket.on('data', (d) => { got += d.toString('latin1'); });
    socket.on('error', () => {});
    socket.on('close', () => resolve(Number((got.match(/^HTTP\/1\.1 (\d{3})/) || [])[1] || 0)));
    socket.end(bytes);
  });
}

// An event stream on a fresh connection, as the page opens it: resolves with its socket once the
// host has opened the stream.
function openStream(port, token) {
  return withLimit(new Promise((resolve, reject) => {
    const socket = connect(port, '127.0.0.1');
    let got = '';
    socket.on('error', reject);
    socket.on('data', (d) => {
      got += d.toString('latin1');
      if (got.includes('\r\n\r\n: open\n\n')) resolve(socket);
      else if (/^HTTP\/1\.1 (?!200)\d{3}/.test(got)) reject(new Error(`the event stream was refused: ${got}`));
    });
    socket.write(`GET /__ipc/events HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Hub-Token: ${token}\r\n\r\n`);
  }), 'an event stream to open');
}

function withHost(port, hostHeader, token) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path: '/__ipc/invoke/get_settings', method: 'POST',
      headers: { Host: hostHeader, 'X-Hub-Token': token, 'Content-Type': 'application/json' } }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.end('{}');
  });
}

describe('test host', () => {
  let host, port;
  hostAndBrowser((started) => ({ host } = started), { browser: false });
  before(async () => {
    port = Number(new URL(host.origin).port);
  });

  it('prints the page address with a fresh token first', async () => {
    assert.match(host.address, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{48}$/);
    const other = await startHost();
    try {
      assert.notEqual(other.token, host.token);
      assert.notEqual(other.origin, host.origin);
    } finally {
      await other.stop();
    }
  });

  it('answers commands in the bridge format', async () => {
    const ok = await host.invoke('get_settings', { unrelated: 1 });
    assert.equal(ok.status, 200);
    assert.equal(ok.body.ok, true);
    assert.equal(ok.body.value.auto_update_kestrip, true);
    const err = await host.invoke('open_video', { id: 'short' });
    assert.deepEqual(err, { status: 200, body: { ok: false, error: 'Unknown video.' } });
    const notObject = await fetch(`${host.origin}/__ipc/invoke/get_settings`, {
      method: 'POST', headers: { 'X-Hub-Token': host.token }, body: '[1,2]',
    });
    assert.deepEqual(await notObject.json(), { ok: false, error: 'The page sent arguments that are not an object.' });
    const empty = await fetch(`${host.origin}/__ipc/invoke/default_projects_dir`, {
      method: 'POST', headers: { 'X-Hub-Token': host.token },
    });
    assert.equal((await empty.json()).ok, true);
  });

  it('refuses a missing or wrong token, a foreign origin and a foreign Host', async () => {
    const cases = [
      ['no token', {}],
      ['wrong token', { 'X-Hub-Token': host.token.replace(/.$/, (c) => (c === '0' ? '1' : '0')) }],
      ['short token', { 'X-Hub-Token': host.token.slice(0, 10) }],
      ['foreign origin', { 'X-Hub-Token': host.token, Origin: 'http://evil.example' }],
      ['null origin', { 'X-Hub-Token': host.token, Origin: 'null' }],
      ['other port', { 'X-Hub-Token': host.token, Origin: 'http://127.0.0.1:1' }],
    ];
    for (const [name, headers] of cases) {
      const r = await fetch(`${host.origin}/__ipc/invoke/set_settings`, {
        method: 'POST', headers, body: JSON.stringify({ autoUpdateKestrip: false, autoUpdateHub: false, startWithWindows: false }),
      });
      assert.equal(r.status, 403, name);
      assert.equal((await r.json()).ok, false, name);
      const events = await fetch(`${host.origin}/__ipc/events`, { headers });
      assert.equal(events.status, 403, name);
      const record = await fetch(`${host.origin}/__test/record`, { headers });
      assert.equal(record.status, 403, name);
    }
    assert.equal(await withHost(port, `localhost:${port}`, host.token), 403);
    assert.equal(await withHost(port, 'evil.example', host.token), 403);
    assert.equal(await withHost(port, `127.0.0.1:${port}`, host.token), 200);
    // Nothing refused got through to the settings.
    assert.equal((await host.invoke('get_settings')).body.value.auto_update_kestrip, true);
  });

  it('refuses the bridge to a page of another origin, and the page\'s promise settles', async () => {
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage();
      await page.goto('data:text/html,<title>elsewhere</title>');
      const outcome = await page.evaluate(async ({ origin, token }) => {
        try {
          const r = await fetch(`${origin}/__ipc/invoke/get_settings`, {
            method: 'POST', headers: { 'X-Hub-Token': token, 'Content-Type': 'application/json' }, body: '{}',
          });
          return `status ${r.status}`;
        } catch (e) {
          return 'refused';
        }
      }, { origin: host.origin, token: host.token });
      assert.equal(outcome, 'refused');
    } finally {
      await browser.close();
    }
  });

  it('caps and checks what a client sends', async () => {
    const head = (extra) => `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n${extra}\r\n`;
    assert.equal(await raw(port, head('')), 200);
    assert.equal(await raw(port, head(`X-Big: ${'a'.repeat(20000)}\r\n`)), 431);
    assert.equal(await raw(port, 'GARBAGE\r\n\r\n'), 400);
    assert.equal(await raw(port, `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nbad header\r\n\r\n`), 400);
    assert.equal(await raw(port, head(`Host: 127.0.0.1:${port}\r\n`)), 400);
    const post = (headers) => `POST /__ipc/invoke/get_settings HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Hub-Token: ${host.token}\r\n${headers}\r\n`;
    assert.equal(await raw(port, post('Content-Length: 2000000\r\n')), 413);
    assert.equal(await raw(port, post('Content-Length: -1\r\n')), 400);
    assert.equal(await raw(port, post('Transfer-Encoding: chunked\r\n')), 501);
    assert.equal(await raw(port, post('Content-Length: 2\r\n') + '{}'), 200);
    const put = await fetch(`${host.origin}/index.html`, { method: 'PUT', body: 'x' });
    assert.equal(put.status, 405);
  });

  // A page reload leaves its event stream behind: the host lets it go as soon as the client has
  // gone, well before its keep-alive write (every 15 s) would find it, so reloads never fill its
  // connections. The cap on connections stays, and its refusal names itself.
  it('frees an event stream\'s connection as soon as its client goes, and names a refusal of its cap', async () => {
    const streams = async () => (await host.record()).streams;
    const gone = { timeout: 10000, what: 'the host to let the dropped event streams go' };
    assert.equal(await streams(), 0);
    // 100 streams, in two rounds that fit under the cap of 64.
    for (const round of [50, 50]) {
      const sockets = await Promise.all(Array.from({ length: round }, () => openStream(port, host.token)));
      assert.equal(await streams(), round);
      for (const socket of sockets) socket.destroy();
      await until(async () => (await streams()) === 0, gone);
    }
    assert.deepEqual((await host.invoke('get_settings')).status, 200);

    // 64 open streams fill the host: the next connection is refused, and says why.
    const sockets = [];
    for (let i = 0; i < 64; i++) sockets.push(await openStream(port, host.token));
    await assert.rejects(host.record(), /hub-test-host refused the record \(503\): hub-test-host: refused a connection: 64 connections are open/);
    for (const socket of sockets) socket.destroy();
    await until(async () => (await streams().catch(() => -1)) === 0, gone);
    assert.deepEqual((await host.invoke('get_settings')).status, 200);
  });

  it('hands scripted answers to the dialogs and records them', async () => {
    await host.control('dialogs', { answers: ['/chosen/folder', null] });
    const bad = await fetch(`${host.origin}/__test/dialogs`, {
      method: 'POST', headers: { 'X-Hub-Token': host.token }, body: JSON.stringify({ answers: [1] }),
    });
    assert.equal(bad.status, 400);
    const record = await host.record();
    assert.deepEqual(record.dialogs, []);
    assert.ok(Array.isArray(record.window) && Array.isArray(record.events) && Array.isArray(record.opened));
  });

  it('records the programs that commands start, which really start', async () => {
    // An engine registered as a custom build, as Unreal does on Linux, and a project of its version.
    const engine = path.join(host.root, 'engines', 'UE_5.4');
    mkdirSync(path.join(engine, 'Engine', 'Build'), { recursive: true });
    writeFileSync(path.join(engine, 'Engine', 'Build', 'Build.version'), '{"MajorVersion":5,"MinorVersion":4}');
    const editor = path.join(engine, 'Engine', 'Binaries', 'Linux', 'UnrealEditor');
    mkdirSync(path.dirname(editor), { recursive: true });
    const marker = path.join(host.root, 'editor-ran');
    writeFileSync(editor, `#!/bin/sh\necho "$1" > '${marker}'\n`, { mode: 0o755 });
    mkdirSync(path.join(host.dirs.config, 'Epic', 'UnrealEngine'), { recursive: true });
    writeFileSync(path.join(host.dirs.config, 'Epic', 'UnrealEngine', 'Install.ini'), `[Installations]\n{B1}=${engine}\n`);
    const project = path.join(host.root, 'Shooter', 'Shooter.uproject');
    mkdirSync(path.dirname(project), { recursive: true });
    writeFileSync(project, '{"EngineAssociation":"5.4"}');

    const r = await host.invoke('open_project', { uproject: project });
    assert.deepEqual(r.body, { ok: true, value: null });
    const record = await host.record();
    assert.equal(record.started.length, 1);
    assert.equal(record.started[0].program, editor);
    assert.deepEqual(record.started[0].args, [project]);
    for (let i = 0; i < 100 && !existsSync(marker); i++) await new Promise((res) => setTimeout(res, 50));
    assert.equal(readFileSync(marker, 'utf8'), `${project}\n`);
  });
});

describe('test host configuration', () => {
  it('needs every key of the configuration, with the right types', () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'hub-e2e-config-'));
    try {
      const cases = [
        [{ ...testConfig, api_key: undefined }, 'the configuration needs the text "api_key"'],
        [{ ...testConfig, avatar_hosts: 'site.test' }, 'the configuration needs the list "avatar_hosts"'],
        [{ ...testConfig, avatar_hosts: [1] }, '"avatar_hosts" holds texts only'],
        ['not an object', 'is not a JSON object'],
      ];
      for (const [config, message] of cases) {
        const file = path.join(dir, 'config.json');
        writeFileSync(file, JSON.stringify(config));
        const r = spawnSync(process.env.HUB_TEST_HOST, ['--config', file], { encoding: 'utf8', timeout: 10000 });
        assert.equal(r.status, 2, message);
        assert.ok(r.stderr.includes(message), r.stderr);
        assert.equal(r.stdout, '');
      }
      const usage = spawnSync(process.env.HUB_TEST_HOST, [], { encoding: 'utf8', timeout: 10000 });
      assert.equal(usage.status, 2);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
