
// ==== Apps page: actions =======================================================================
// What every button and menu item of the Apps page does, looked up by the page's one click
// listener (APP_ACTIONS at the end). Each action asks where needed, runs its command (an install,
// update or replace of a row through withBusy), reports the outcome and re-reads the lists. An
// action on a row that is busy (a busy mark, or the background loop updating it) is refused (its
// buttons and menu items are disabled, and a mark that came during the guard's wait is checked
// again), so two clicks never start two installs of one folder.

const NOT_WRITABLE = 'NOT_WRITABLE:';
const OLD_PLUGIN = 'OLD_PLUGIN:';

const errorText = (e) => String(e);
const failToast = (e) => toast(nativeLines(errorText(e)), true);

// The page's path helpers take "/" and "\" alike.
function lastSeparator(path) {
  return Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
}

function parentOf(path) {
  const p = asText(path);
  const at = lastSeparator(p);
  return at <= 0 ? p : p.slice(0, at);
}

function lastPart(path) {
  const p = asText(path);
  return p.slice(lastSeparator(p) + 1);
}

// Joined with the separator the folder itself uses.
function childOf(folder, name) {
  const at = lastSeparator(folder);
  return folder + (at >= 0 ? folder[at] : '/') + name;
}

function rowByPath(path) {
  return installRows().find((r) => r.path === path);
}

const target = (row) => ({ path: asText(row.path), ue: asText(row.ue) });

// ---- busy marks -----------------------------------------------------------------------------

// The running work of each busy mark, so that Update all can wait for a card's own install. It
// stands until the re-read after the work has answered, so that Update all never judges a row by
// the lists read before that install ended.
const busyWork = new Map();

// Every install, update or replace of a row, and every app install, runs here: the busy mark is
// set and the page redrawn (the row shows its busy pill, and its write buttons and menu items are
// disabled), the work runs, and on every path, errors included, the mark is cleared before `after`
// (the re-read of the lists, by default) draws the row's new state. On a row that is already busy
// nothing runs and the answer is undefined; else it is the work's answer.
async function withBusy(key, work, after = refresh) {
  if (state.busy.has(key)) return undefined;
  state.busy.add(key);
  const whole = (async () => {
    try {
      render();
      return await work();
    } finally {
      state.busy.delete(key);
      await after();
    }
  })();
  busyWork.set(key, whole);
  try {
    return await whole;
  } finally {
    // A new run of the same mark may have started during the re-read.
    if (busyWork.get(key) === whole) busyWork.delete(key);
  }
}

// A row or app is busy while this page installs it (its mark) or the background loop updates it.
// Read from the current lists, so that it follows a background update that begins or ends while
// a menu or a question is open.
function rowBusyNow(path) {
  const row = rowByPath(path);
  return row ? installBusy(row) : state.busy.has(path);
}
function appBusyNow(id) {
  const app = catalogEntries().find((a) => a.id === id);
  return app ? appBusy(app) : state.busy.has('app:' + id);
}

// What an install command gave: { version } or { error }.
async function outcomeOf(call) {
  try {
    return { version: asText(await call) };
  } catch (e) {
    return { error: e };
  }
}

// ---- the editor guard -----------------------------------------------------------------------

async function unrealClosed(action, rows) {
  let block = null;
  try {
    block = await invoke('unreal_block', { targets: rows.map(target), action });
  } catch (_) {
    return true; // a guard that cannot tell does not stand in the way
  }
  if (!block || typeof block !== 'object') return true;
  const anyway = action === 'install' ? tr('Try the install anyway')
    : action === 'uninstall' ? tr('Try the uninstall anyway') : tr('Try the update anyway');
  const choice = await modal(nativeLines(asText(block.title)), nativeLines(asText(block.text)), [
    { label: tr('Cancel'), value: false },
    { label: anyway, value: true, kind: 'danger' },
  ]);
  return choice === true;
}

// ---- install errors -------------------------------------------------------------------------

async function handleInstallError(e) {
  const message = errorText(e);
  if (message.startsWith(NOT_WRITABLE)) {
    const folder = message.slice(NOT_WRITABLE.length);
    const choice = await modal(tr('This engine folder needs administrator rights'),
      fillLine(tr('Windows only lets administrators change {folder}. Skarnel Hub never asks for administrator rights.\n\nInstall Kestrip into a project instead: it works the same in that project, and the Hub keeps it up to date.'),
        { folder: isolated(folder || tr('this folder')) }),
      [{ label: tr('Cancel'), value: false }, { label: tr('Choose a project'), value: 'project', kind: 'primary' }]);
    if (choice === 'project') await addProject();
    return;
  }
  if (message.startsWith(OLD_PLUGIN)) {
    // The engine version never holds a "|"; a folder name may.
    const rest = message.slice(OLD_PLUGIN.length);
    const bar = rest.lastIndexOf('|');
    const old = bar < 0 ? rest : rest.slice(0, bar);
    const ue = bar < 0 ? '' : rest.slice(bar + 1);
    const plugins = parentOf(old);
    await replaceRow({ replaces: old, ue, path: childOf(plugins, 'Kestrip'), label: lastPart(parentOf(plugins)) });
    return;
  }
  failToast(message);
}

// ---- plugin rows ----------------------------------------------------------------------------

async function installRow(row) {
  const path = asText(row.path);
  if (rowBusyNow(path)) return;
  const fresh = !row.installed;
  if (!(await unrealClosed(fresh ? 'install' : 'update', [row]))) return;
  const outcome = await withBusy(path, async () => {
    const done = await outcomeOf(invoke('update_install', target(row)));
    if ('error' in done) await handleInstallError(done.error);
    else toast(fillLine(tr('Kestrip {version} installed in {name}'), { version: isolated(done.version), name: isolated(asText(row.label)) }));
    return done;
  });
  if (outcome && 'version' in outcome && fresh) await offerDesktop();
}

async function replaceRow(row) {
  const path = asText(row.path);
  if (rowBusyNow(path)) return;
  const choice = await modal(tr('Replace the old version with Kestrip?'),
    fillLine(tr('An older version of Kestrip is in:\n\n{old}\n\nThe Hub installs Kestrip into:\n\n{path}\n\nThen it deletes the old folder.'),
      { old: isolated(asText(row.replaces)), path: isolated(path) }),
    [{ label: tr('Cancel'), value: false }, { label: tr('Replace'), value: 'replace', kind: 'primary' }]);
  if (choice !== 'replace') return;
  if (!(await unrealClosed('update', [row, { path: row.replaces, ue: row.ue }]))) return;
  await withBusy(path, async () => {
    const done = await outcomeOf(invoke('replace_old_install', { old: asText(row.replaces), ue: asText(row.ue) }));
    if ('error' in done) await handleInstallError(done.error);
    else toast(fillLine(tr('Kestrip {version} replaced the old version in {name}'), { version: isolated(done.version), name: isolated(asText(row.label)) }));
    return done;
  });
}

async function uninstallRow(row) {
  const path = asText(row.path);
  if (rowBusyNow(path)) return;
  if (!(await unrealClosed('uninstall', [row]))) return;
  const choice = await modal(tr('Uninstall Kestrip?'), fillLine(tr('This deletes the plugin folder:\n\n{path}'), { path: isolated(path) }),
    [{ label: tr('Cancel'), value: false }, { label: tr('Uninstall'), value: 'uninstall', kind: 'danger' }]);
  if (choice !== 'uninstall' || rowBusyNow(path)) return;
  try {
    await invoke('uninstall_install', { path });
    toast(tr('Kestrip removed'));
  } catch (e) {
    if (errorText(e).startsWith(NOT_WRITABLE)) {
      info(tr('This folder needs administrator rights'),
        fillLine(tr('Skarnel Hub never asks for administrator rights, so it cannot delete {path}.\n\nDelete that folder in File Explorer instead (Windows will ask you for permission).'),
          { path: isolated(path) }));
    } else {
      failToast(e);
    }
  }
  await refresh();
}

async function forgetRow(row) {
  const path = asText(row.path);
  if (rowBusyNow(path)) return;
  try {
    await invoke('forget_install', { path });
    toast(tr('Removed from the list'));
  } catch (e) {
    failToast(e);
  }
  await refresh();
}

async function addProject() {
  try {
    const message = await invoke('add_project');
    if (message) {
      toast(nativeLines(asText(message)));
      await refresh();
      await offerDesktop();
    }
  } catch (e) {
    await handleInstallError(e);
  }
  await refresh();
}

async function locateEngine() {
  try {
    const message = await invoke('add_engine');
    if (message) toast(nativeLines(asText(message)));
  } catch (e) {
    await handleInstallError(e);
  }
  await refresh();
}

// ---- catalog apps ---------------------------------------------------------------------------

async function installApp(id) {
  const app = catalogEntries().find((a) => a.id === id);
  const name = app ? asText(app.name) : tr('The app');
  await withBusy('app:' + id, async () => {
    const done = await outcomeOf(invoke('app_install', { id }));
    if ('error' in done) toast(nativeLines(name + ': ' + errorText(done.error)), true);
    else toast(fillLine(tr('{name} {version} installed'), { name: isolated(name), version: isolated(done.version) }));
    return done;
  });
}

async function uninstallApp(id) {
  if (appBusyNow(id)) return;
  const choice = await modal(tr('Uninstall this app?'), tr('Its files are removed from this PC.'),
    [{ label: tr('Cancel'), value: false }, { label: tr('Uninstall'), value: 'uninstall', kind: 'danger' }]);
  if (choice !== 'uninstall' || appBusyNow(id)) return;
  try {
    await invoke('app_uninstall', { id });
  } catch (e) {
    failToast(e);
    return;
  }
  await refresh();
}

// After a first install: the same Kestrip in its own window, unless it is there or was declined.
// Without a published build there is nothing to install, so nothing is offered.
async function offerDesktop() {
  const cat = catalogEntries().find((a) => a.id === DESKTOP_ID);
  if (!cat || cat.installed || !cat.latest) return;
  if (state.desktop && state.desktop.installed === true) return;
  if (storeGet('hub.desktopOffer') === 'never') return;
  const body = [
    tr('Kestrip Desktop is the same Kestrip in its own window, outside Unreal.'),
    tr('The panel inside Unreal runs in the editor, so it can lag while the editor is busy. Kestrip Desktop runs on its own, so it stays smooth, and it works with the editor you have open.'),
    tr('You can use both at the same time: keep the panel inside Unreal and open Kestrip Desktop next to it.'),
    tr('Same account, same projects, no extra cost. You can add or remove it later on the Kestrip page.'),
  ].join('\n\n');
  const choice = await modal(tr('Add Kestrip Desktop? (recommended)'), body, [
    { label: tr("Don't ask again"), value: 'never' },
    { label: tr('Not now'), value: 'later' },
    { label: tr('Install Kestrip Desktop'), value: 'install', kind: 'primary' },
  ]);
  if (choice === 'never') storeSet('hub.desktopOffer', 'never');
  else if (choice === 'install') await installApp(DESKTOP_ID);
}

// ---- Update all -----------------------------------------------------------------------------

function failureReason(e) {
  const message = errorText(e);
  if (!message.startsWith(NOT_WRITABLE)) return message;
  return tr('{folder} needs administrator rights', { folder: message.slice(NOT_WRITABLE.length) || tr('this folder') });
}

async function updateAll() {
  if (state.updateAll) return;
  const due = updatableRows();
  if (!due.count) return;
  if (due.ks.length && !(await unrealClosed('update', due.ks))) return;
  if (state.updateAll) return;
  const total = due.ks.length + due.apps.length;
  const run = { done: 0, total, current: '' };
  state.updateAll = run;
  toast(total === 1 ? tr('Updating 1 install…') : tr('Updating {n} installs…', { n: total }));
  let updated = 0;
  const failures = [];
  const count = (outcome, name, reason) => {
    if (!outcome) return;
    if ('error' in outcome) failures.push(name + ': ' + reason(outcome.error));
    else updated++;
  };
  // A card's own install of an item that still runs is waited for and counted with the others,
  // never skipped: its outcome once it ends, or null when none runs.
  const cardRun = (mark) => (busyWork.has(mark) ? busyWork.get(mark).catch((e) => ({ error: e })) : null);
  // The due list is taken at the start, so each item is looked at again in the current lists
  // before it is installed: one that its card updated meanwhile counts as updated and is not
  // installed twice; one that is no longer due for another reason (gone, no longer writable) is
  // left out, as the rows behind that cannot be updated are.
  // One that the background loop is updating is judged once that update has ended, never
  // installed beside it.
  const step = async (mark, find, due, latest, install) => {
    const own = cardRun(mark);
    if (own) {
      render();
      return own;
    }
    let item = find();
    while (item && item.auto === 'updating') {
      render();
      await nextListsRead();
      const later = cardRun(mark);
      if (later) return later;
      item = find();
    }
    if (item && due(item)) return install();
    return item && item.installed && cmpVer(item.installed, latest) >= 0 ? { version: asText(item.installed) } : null;
  };
  try {
    for (const row of due.ks) {
      const path = asText(row.path);
      const name = asText(row.label);
      run.current = name;
      count(await step(path, () => rowByPath(path), rowDue, row.latest,
        () => withBusy(path, () => outcomeOf(invoke('update_install', target(row))), () => {})), name, failureReason);
      run.done++;
    }
    for (const app of due.apps) {
      const name = asText(app.name);
      run.current = name;
      render();
      count(await step('app:' + app.id, () => catalogEntries().find((a) => a.id === app.id), appDue, app.latest,
        () => outcomeOf(invoke('app_install', { id: app.id }))), name, errorText);
      run.done++;
    }
  } finally {
    state.updateAll = null;
  }
  await refresh();

  const labels = (rows) => joined(rows.map((r) => isolated(asText(r.label))), '\n');
  const replaceable = due.skipped.filter((r) => r.writable);
  const locked = due.skipped.filter((r) => !r.writable);
  const notes = [];
  if (replaceable.length) {
    notes.push(html`${tr('Skipped, because an old version of Kestrip is still there. Use "Replace with Kestrip" on the card:')}${
      '\n\n'}${labels(replaceable)}`);
  }
  if (locked.length) {
    notes.push(html`${tr('Skipped, because an old version of Kestrip is in a folder that needs administrator rights. Delete the old plugin in File Explorer, or install Kestrip in a project instead:')}${
      '\n\n'}${labels(locked)}`);
  }
  if (!failures.length && !due.skipped.length) {
    toast(updated === 1 ? tr('Updated 1 install') : tr('Updated {n} installs', { n: updated }));
    return;
  }
  hideToast();
  const parts = [];
  if (failures.length) {
    parts.push(html`${failures.length === 1 ? tr('This one did not update:') : tr('These did not update:')}${'\n\n'}${
      joined(failures.map(nativeLines), '\n\n')}`);
  }
  parts.push(...notes);
  await info(tr('Updated {done} of {total}', { done: updated, total: total + due.skipped.length }), joined(parts, '\n\n'));
}

// ---- the page's actions ----------------------------------------------------------------------

function openDesktop() {
  invoke('open_desktop').then(() => toast(tr('Opening Kestrip Desktop')), failToast);
}

function openFolder(row) {
  const path = row.installed ? asText(row.path) : parentOf(row.path);
  invoke('open_folder', { path }).catch(failToast);
}

// The write items are disabled while the row is busy.
function installMenu(anchor, row) {
  const path = asText(row.path);
  const busy = () => rowBusyNow(path);
  const items = [];
  if (row.status !== 'missing') items.push({ label: tr('Open folder'), run: () => openFolder(row) });
  if (row.installed && row.status !== 'update' && !row.replaces) items.push({ label: tr('Reinstall'), busy, run: () => installRow(row) });
  if (row.installed) items.push({ label: tr('Uninstall'), danger: true, busy, run: () => uninstallRow(row) });
  if (!row.installed && !isEngine(row)) items.push({ label: tr('Remove from list'), busy, run: () => forgetRow(row) });
  openMenu(anchor, items);
}

function appMenu(anchor, id) {
  openMenu(anchor, [{ label: tr('Uninstall'), danger: true, busy: () => appBusyNow(id), run: () => uninstallApp(id) }]);
}

// The row of a card's control: its install row, or the id of its catalog app.
function rowOf(control) {
  const card = control.closest('[data-path]');
  return card ? rowByPath(card.dataset.path) : undefined;
}
function appOf(control) {
  const card = control.closest('[data-app]');
  return card ? card.dataset.app : undefined;
}
const onRow = (run) => (control) => {
  const row = rowOf(control);
  if (row) run(row, control);
};
const onApp = (run) => (control) => {
  const id = appOf(control);
  if (id !== undefined) run(id, control);
};
const openSite = () => invoke('open_link', { which: 'site' }).catch(failToast);

const APP_ACTIONS = {
  'open': onRow((row) => invoke('open_install', target(row)).catch(failToast)),
  'update': onRow(installRow),
  'replace': onRow(replaceRow),
  'project': () => addProject(),
  'more': (control) => {
    const row = rowOf(control);
    if (row) installMenu(control, row);
    else onApp((id) => appMenu(control, id))(control);
  },
  'site': openSite,
  'app-open': onApp((id) => invoke('app_launch', { id }).catch(failToast)),
  'app-install': onApp(installApp),
  'open-desktop': openDesktop,
  'desktop-update': () => installApp(DESKTOP_ID),
  'ks-open': openDesktop,
  'ks-update-all': () => $('update-all').click(),
  'manage': () => openKestrip(true),
  'open-kestrip': () => openKestrip(true),
  'locate': () => locateEngine(),
};

delegateActions($('page-apps'), APP_ACTIONS);
$('update-all').addEventListener('click', () => updateAll());
$('add-engine').addEventListener('click', () => locateEngine());
