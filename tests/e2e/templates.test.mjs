// A template becomes a project through the test host: the local catalog is listed, the package is
// checked and unpacked into the chosen folder, the project's config is switched off and its Kestrip
// copy replaced by the newest signed build that the loopback backend publishes.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startBackend, startHost, testConfig } from './support.mjs';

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
  let backend, host, work;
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
    const publicKey = readFileSync(path.join(work, 'key.pub'), 'utf8').trim().split('\n')[1];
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

    host = await startHost({ config: { ...testConfig, backend_url: backend.url, ca_file: backend.caFile, public_key: publicKey } });
  });
  after(async () => {
    await host?.stop();
    await backend?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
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
