// A template becomes a project through the test host: the local catalog is listed, the package is
// checked and unpacked into the chosen folder, the project's config is switched off and its Kestrip
// copy replaced by the newest signed build that the loopback backend publishes. A server template
// needs a sign-in (made through the listener, as the site's page posts it) and is fetched from the
// object store behind the link function, through a cut connection and an expired link.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { freePort, hostAndBrowser, startBackend, testConfig, until } from './support.mjs';

function write(file, text) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
}

// A zip of the folder's entries, made by the system's unpacker.
function zip(folder, file, ...entries) {
  execFileSync('/usr/bin/bsdtar', ['--format', 'zip', '-cf', file, '-C', folder, ...entries]);
  return readFileSync(file);
}

describe('templates', () => {
  let backend, host, work, publicKey;
  const build = 'Kestrip_v1.5.0_UE5.4.zip';

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), 'hub-e2e-templates-'));
    backend = await startBackend();

    // The maker's plugin build, signed with a key made for this run.
    write(path.join(work, 'build/Kestrip/Kestrip.uplugin'), '{"FileVersion":3,"VersionName":"1.5.0"}');
    write(path.join(work, 'build/Kestrip/Binaries/Linux/libKestrip.so'), 'build 1.5.0');
    zip(path.join(work, 'build'), path.join(work, build), 'Kestrip');
    execFileSync('minisign', ['-G', '-W', '-f', '-p', path.join(work, 'key.pub'), '-s', path.join(work, 'key.sec')]);
    execFileSync('minisign', ['-S', '-s', path.join(work, 'key.sec'), '-m', path.join(work, build),
      '-x', path.join(work, `${build}.minisig`), '-t', `file:${build}`]);
    publicKey = readFileSync(path.join(work, 'key.pub'), 'utf8').trim().split('\n')[1];
    for (const name of [build, `${build}.minisig`])
      await backend.control({ op: 'put', bucket: 'plugin-releases', name, file: path.join(work, name) });

    // The template: a project for UE 5.4 with the developer switch on and an old Kestrip copy.
    const project = path.join(work, 'template/Forest');
    write(path.join(project, 'Forest.uproject'), '{"FileVersion":3,"EngineAssociation":"5.4"}');
    write(path.join(project, 'Config/DefaultOrmandel.ini'), '[/Script/Ormandel]\nbDevPowerMode=True\n');
    write(path.join(project, 'Content/Maps/Main.umap'), 'map');
    write(path.join(project, 'Plugins/Kestrip/Kestrip.uplugin'), '{"FileVersion":3,"VersionName":"1.2.0"}');
    write(path.join(project, 'Plugins/Kestrip/Binaries/Win64/Kestrip.pdb'), 'symbols');
    mkdirSync(path.join(work, 'catalog/packs'), { recursive: true });
    const bytes = zip(path.join(work, 'template'), path.join(work, 'catalog/packs/forest.zip'), 'Forest');
    const sha256 = createHash('sha256').update(bytes).digest('hex');
    write(path.join(work, 'catalog/catalog.json'), JSON.stringify({
      templates: [{ id: 'forest', title: 'Forest', engine: '5.4', file: 'packs/forest.zip', sha256 }],
    }));
  });
  hostAndBrowser((started) => ({ host } = started), {
    host: () => ({ config: { ...testConfig, backend_url: backend.url, ca_file: backend.caFile, public_key: publicKey } }),
    browser: false,
    cleanup: async () => {
      await backend?.stop();
      if (work) rmSync(work, { recursive: true, force: true });
    },
  });

  it('lists the chosen catalog and makes the project', async () => {
    await host.control('dialogs', { answers: [path.join(work, 'catalog/catalog.json')] });
    const chosen = await host.invoke('choose_catalog', { clear: false });
    assert.deepEqual(chosen.body, { ok: true, value: path.join(work, 'catalog/catalog.json') });

    const list = await host.invoke('list_templates');
    assert.equal(list.body.value.source, 'file');
    assert.equal(list.body.value.message, `Showing the local catalog ${path.join(work, 'catalog/catalog.json')}.`);
    assert.deepEqual(list.body.value.templates.map((t) => [t.id, t.title, t.engine]), [['forest', 'Forest', '5.4']]);
    assert.ok(!('file' in list.body.value.templates[0]));

    const parent = path.join(host.root, 'Unreal Projects');
    await host.control('dialogs', { answers: [parent] });
    const picked = await host.invoke('pick_folder', { start: '' });
    assert.deepEqual(picked.body, { ok: true, value: parent });

    const made = await host.invoke('download_template', { id: 'forest', parent, name: 'My Forest' });
    const dir = path.join(parent, 'My Forest');
    assert.deepEqual(made.body, {
      ok: true,
      value: {
        uproject: path.join(dir, 'Forest.uproject'),
        project_dir: dir,
        engine: '5.4',
        kestrip_note: 'Developer-only Kestrip settings in the project config were switched off. Kestrip in this ' +
          'project was updated to 1.5.0 (the latest build for UE 5.4).',
      },
    });
    assert.equal(readFileSync(path.join(dir, 'Config/DefaultOrmandel.ini'), 'utf8'),
      '[/Script/Ormandel]\r\nbDevPowerMode=False\r\n');
    assert.equal(readFileSync(path.join(dir, 'Plugins/Kestrip/Binaries/Linux/libKestrip.so'), 'utf8'), 'build 1.5.0');
    assert.ok(!existsSync(path.join(dir, 'Plugins/Kestrip/Binaries/Win64/Kestrip.pdb')));
    assert.ok(!existsSync(path.join(parent, '.kestrip-hub-downloads')));
    assert.ok(existsSync(path.join(work, 'catalog/packs/forest.zip')), 'a local package stays');

    const phases = (await host.record()).events.filter((e) => e.event === 'template-progress').map((e) => e.payload.phase);
    assert.deepEqual(phases, ['resolving', 'verifying', 'extracting', 'kestrip', 'done']);

    // The new project's plugin copy is one of the installs now, and the folder is the next default.
    const projects = await host.invoke('list_projects');
    const row = projects.body.value.find((r) => r.path === path.join(dir, 'Plugins/Kestrip'));
    assert.ok(row, JSON.stringify(projects.body.value));
    assert.equal(row.installed, '1.5.0');
    assert.deepEqual((await host.invoke('default_projects_dir')).body, { ok: true, value: parent });
    assert.deepEqual((await host.invoke('template_job')).body, { ok: true, value: '' });

    // The same name again is refused in the words the page recognises.
    const again = await host.invoke('download_template', { id: 'forest', parent, name: 'My Forest' });
    assert.deepEqual(again.body, { ok: false, error: `${dir} already exists and is not empty. Pick another name.` });
  });
});

// The site's callback as a browser sends it: a JSON POST to the listener carrying the site origin.
function postCallback(port, origin, body) {
  return new Promise((resolve, reject) => {
    const text = JSON.stringify(body);
    const req = request({ host: '127.0.0.1', port, method: 'POST', path: '/auth-callback',
      headers: { Origin: origin, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) } },
    (res) => {
      let answer = '';
      res.on('data', (c) => { answer += c; });
      res.on('end', () => resolve({ status: res.statusCode, body: answer }));
    });
    req.on('error', reject);
    req.end(text);
  });
}

const b64url = (text) => Buffer.from(text).toString('base64url');
const unsignedJwt = (claims) => `${b64url('{"alg":"HS256","typ":"JWT"}')}.${b64url(JSON.stringify(claims))}.${b64url('x')}`;

describe('templates from the server', () => {
  let backend, host, work, size, config;
  const userId = '0b7d5c1e-1111-4a5b-9c8d-aabbccddeeff';
  const access = unsignedJwt({ sub: userId, email: 'ada@example.com', exp: Math.floor(Date.now() / 1000) + 3600 });

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), 'hub-e2e-server-templates-'));
    backend = await startBackend();
    // A project with the developer switch on and enough content that a cut lands inside the body.
    const project = path.join(work, 'template/Canyon');
    write(path.join(project, 'Canyon.uproject'), '{"FileVersion":3,"EngineAssociation":"5.4"}');
    write(path.join(project, 'Config/DefaultOrmandel.ini'), 'bExposeMcpToExternalCallers=true\n');
    mkdirSync(path.join(project, 'Content'), { recursive: true });
    writeFileSync(path.join(project, 'Content/Terrain.uasset'), randomBytes(600 * 1024));
    size = zip(path.join(work, 'template'), path.join(work, 'canyon.zip'), 'Canyon').length;
    await backend.control({ op: 'put', bucket: 'template-store', name: 'canyon.zip', file: path.join(work, 'canyon.zip') });
    await backend.control({ op: 'template_list', list: [{ id: 'canyon', title: 'Canyon', engine: '5.4' }] });
    // Each link opens the package once: the resume after the cut needs a fresh one.
    await backend.control({ op: 'template', id: 'canyon', name: 'canyon.zip', link_uses: 1 });
    await backend.control({ op: 'template_tokens', tokens: [access] });

    config = { ...testConfig, backend_url: backend.url, ca_file: backend.caFile, template_host: '127.0.0.1' };
  });
  hostAndBrowser((started) => ({ host } = started), {
    host: async () => ({ config, hostArgs: ['--sign-in-port', String(await freePort())], keepStderr: true }),
    browser: false,
    cleanup: async () => {
      await backend?.stop();
      if (work) rmSync(work, { recursive: true, force: true });
    },
  });

  it('asks for a sign-in, then downloads through a cut and an expired link and makes the project', async () => {
    const parent = path.join(host.root, 'Unreal Projects');
    const listed = await host.invoke('list_templates');
    assert.deepEqual([listed.body.value.source, listed.body.value.signed_in], ['server', false]);
    assert.deepEqual(listed.body.value.templates.map((t) => t.id), ['canyon']);

    // Signed out: the page is told to sign in, and the link function is not asked.
    const refused = await host.invoke('download_template', { id: 'canyon', parent, name: 'Canyon' });
    assert.deepEqual(refused.body, { ok: false,
      error: 'SIGN_IN:You are not signed in on this PC. Sign in with your Skarnel account to download templates.' });

    const pending = host.invoke('sign_in', { lang: 'en' });
    const address = await until(async () => (await host.record()).opened.find((a) => a.includes('/auth/hub')));
    const [, state, port] = address.match(/state=([0-9a-f]{32})&port=(\d+)/);
    const posted = await postCallback(Number(port), testConfig.site_origin,
      { state, access_token: access, refresh_token: 'refresh-1', user_id: userId });
    assert.deepEqual(posted, { status: 200, body: '{"ok":true}' });
    assert.deepEqual((await pending).body, { ok: true, value: null });
    assert.equal((await host.invoke('list_templates')).body.value.signed_in, true);

    // The first answer of the store breaks off halfway (sent slowly, so that the bytes before the
    // cut reach the program); the link it used is spent by then.
    const half = Math.floor(size / 2);
    await backend.control({ op: 'route', path: '/store/*', drop_after: half, rate: 2 * 1024 * 1024, times: 1 });
    await backend.control({ op: 'clear' });
    const made = await host.invoke('download_template', { id: 'canyon', parent, name: 'Canyon' });
    const dir = path.join(parent, 'Canyon');
    assert.deepEqual(made.body, { ok: true, value: {
      uproject: path.join(dir, 'Canyon.uproject'), project_dir: dir, engine: '5.4',
      kestrip_note: 'Developer-only Kestrip settings in the project config were switched off.',
    } });
    assert.equal(readFileSync(path.join(dir, 'Content/Terrain.uasset')).length, 600 * 1024);
    assert.equal(readFileSync(path.join(dir, 'Config/DefaultOrmandel.ini'), 'utf8'), 'bExposeMcpToExternalCallers=False\r\n');
    assert.ok(!existsSync(path.join(parent, '.kestrip-hub-downloads')), 'the download folder goes with its package');

    const { requests } = await backend.control({ op: 'requests' });
    const header = (r, name) => r.headers.find(([k]) => k.toLowerCase() === name.toLowerCase())?.[1];
    const links = requests.filter((r) => r.method === 'POST' && r.target === '/functions/v1/skarnel-package');
    assert.equal(links.length, 2, 'a fresh link after the expired one');
    for (const r of links) {
      assert.equal(header(r, 'Authorization'), `Bearer ${access}`);
      assert.deepEqual(JSON.parse(r.body), { template: 'canyon' });
    }
    // The resume starts at the bytes on disk (a cut connection may lose what the kernel still held),
    // on the expired link and again on the fresh one.
    const gets = requests.filter((r) => r.target.startsWith('/store/'));
    const ranges = gets.map((r) => header(r, 'Range') ?? '');
    assert.equal(ranges.length, 3, JSON.stringify(ranges));
    assert.equal(ranges[0], '');
    const resumed = Number(ranges[1].match(/^bytes=(\d+)-$/)?.[1]);
    assert.ok(resumed > 0 && resumed <= half, JSON.stringify(ranges));
    assert.equal(ranges[2], ranges[1]);
    const sig = (r) => new URL(r.target, backend.url).searchParams.get('sig');
    assert.equal(sig(gets[0]), sig(gets[1]));
    assert.notEqual(sig(gets[1]), sig(gets[2]));

    const events = (await host.record()).events.filter((e) => e.event === 'template-progress').map((e) => e.payload);
    const phases = events.map((p) => p.phase).filter((p, i, all) => p !== 'downloading' || all[i - 1] !== 'downloading');
    assert.deepEqual(phases, ['resolving', 'failed', 'resolving', 'downloading', 'verifying', 'extracting', 'kestrip',
      'done'], 'the refused job ended with its one final event');
    const downloading = events.filter((p) => p.phase === 'downloading');
    assert.deepEqual(downloading.at(-1), { id: 'canyon', phase: 'downloading', received: size, total: size, message: '' });

    // Neither the token nor a signed address reaches the page, the record, the log or standard error.
    const log = path.join(host.dirs.localappdata, 'Skarnel Hub/hub.log');
    const seen = JSON.stringify(await host.record()) + JSON.stringify(made.body) + host.stderr() +
      (existsSync(log) ? readFileSync(log, 'utf8') : '');
    assert.ok(!seen.includes(access), 'the access token stays native');
    assert.ok(!seen.includes('sig='), 'no signed address leaks');
  });
});
