
// ==== Apps page: views =========================================================================
// The app list (the plugin summary card and one card per other catalog app) and the plugin view
// (the companion block, "In Unreal" and "Not installed"). Cards are pieces of the html tag, so
// every value from the records and every translated text is escaped. A button names its action in
// data-action; the page's one listener (next section) runs it, so a draw binds nothing.

const DESKTOP_ID = 'kestrip-desktop';
// Compared on the path in lower case with "/" for either separator.
const ENGINE_MARK = '/engine/plugins/marketplace/';

state.updateAll = null;

const asText = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
const installRows = () => state.engines.concat(state.projects).filter((r) => r && typeof r === 'object');
const catalogEntries = () => state.apps.filter((a) => a && typeof a === 'object');

function isWaiting(auto) {
  return typeof auto === 'string' && auto.startsWith('waiting');
}

// True when the lists were read but no row knows a published version: the release list could
// not be read.
function releasesUnknown() {
  if (!state.checked) return false;
  const rows = installRows();
  const apps = catalogEntries();
  if (!rows.length && !apps.length) return false;
  return !rows.some((r) => r.latest) && !apps.some((a) => a.latest);
}

function isEngine(row) {
  return asText(row && row.path).replace(/\\/g, '/').toLowerCase().includes(ENGINE_MARK);
}

// Dotted versions part by part; a part that is not a number counts 0, as does a missing one.
function cmpVer(a, b) {
  const parts = (v) => asText(v).split('.').map((p) => (/^\d+$/.test(p.trim()) ? Number(p.trim()) : 0));
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] || 0) - (y[i] || 0);
    if (d) return Math.sign(d);
  }
  return 0;
}

function matches(value) {
  return !state.search || asText(value).toLowerCase().includes(state.search);
}

function localeCollator(options) {
  try {
    return new Intl.Collator(i18n.lang, options);
  } catch (_) {
    return new Intl.Collator('en', options);
  }
}
const nameCollator = localeCollator();
const digitCollator = localeCollator({ numeric: true });

// A sorted copy by the toolbar's sort; Array.prototype.sort is stable.
function sortRows(list, nameOf, engineOf, updatedOf) {
  const name = (a, b) => nameCollator.compare(asText(nameOf(a)), asText(nameOf(b)));
  const copy = list.slice();
  if (state.sort === 'engine') {
    copy.sort((a, b) => digitCollator.compare(asText(engineOf(b)), asText(engineOf(a))) || name(a, b));
  } else if (state.sort === 'updated') {
    copy.sort((a, b) => (Number(updatedOf(b)) || 0) - (Number(updatedOf(a)) || 0) || name(a, b));
  } else {
    copy.sort(name);
  }
  return copy;
}

// The due updates: writable rows behind without an old-name folder, and desktop apps behind.
// Rows behind with an old-name folder are skipped (Update all names them); rows behind that are
// not writable are neither.
const rowDue = (r) => r.status === 'update' && r.writable === true && !r.replaces;
const appDue = (a) => a.kind === 'desktop_app' && a.status === 'update';

function updatableRows() {
  const behind = installRows().filter((r) => r.status === 'update');
  const ks = behind.filter(rowDue);
  const skipped = behind.filter((r) => r.replaces);
  const apps = catalogEntries().filter(appDue);
  return { ks, apps, skipped, count: ks.length + apps.length };
}

function refreshShown() {
  return updatableRows().count > 0 || !!state.updateAll;
}

function installedIn(n) {
  return n === 1 ? tr('Installed in 1 place') : tr('Installed in {n} places', { n });
}

// ---- pieces of markup -----------------------------------------------------------------------

function pill(kind, content, tip) {
  return html`<span class="pill ${kind}"${tip ? html` title="${tip}"` : ''}>${content}</span>`;
}

// A pill whose line holds a name that can be long: the name is what gives way, cut with an ellipsis
// at its own end, and the words around it wrap only when even they do not fit; the whole line is
// its tooltip.
function namedPill(kind, line, name) {
  const [before, after = ''] = line.split('{name}');
  return html`<span class="pill ${kind} pill-named" title="${i18n.fill(line, { name })}"><span>${before}</span>${
    isolated(name)}<span>${after}</span></span>`;
}

const OFFLINE_PILL = pill('pill-off', tr("Can't check: offline"), tr('The release server could not be reached'));

// A button of a card: its action names both the handler (data-action) and the class the styles
// and the focus keeping know it by. A button's label is cut with an ellipsis when even a line of
// its own is too narrow for it.
function actionButton(action, classes, label, disabled) {
  const text = classes.split(' ').includes('btn') ? html`<span class="btn-label">${label}</span>` : label;
  return html`<button type="button" class="${classes} act-${action}" data-action="${action}"${disabled ? html` disabled` : ''}>${text}</button>`;
}
const moreButton = () => html`<button type="button" class="btn btn-more" data-action="more" aria-label="${tr('More')}">&hellip;</button>`;
// A card's buttons wrap as a group when their labels need more than one line, and its "…" button
// stays beside the group's last line.
const cardActions = (buttons, more = '') => html`<div class="card-actions"><div class="card-buttons">${buttons}</div>${more}</div>`;
const emptyBlock = (content) => html`<div class="empty">${content}</div>`;
const VERSION_ARROW = html` &rarr; `;
const versionStep = (from, to) => html`<span class="cur">${from}</span>${VERSION_ARROW}<span class="to">${to}</span>`;
const NO_VERSION = html`&nbsp;`;

const KESTRIP_ICON = html`<div class="app-icon"><img src="kestrip.png" alt=""></div>`;

function websiteLink(app) {
  return app.link ? actionButton('site', 'card-link', html`${tr('Website')} &#8599;`) : html`<span></span>`;
}

const installBusy = (row) => state.busy.has(asText(row.path)) || row.auto === 'updating';

// ---- install cards --------------------------------------------------------------------------

function installPill(row) {
  const auto = asText(row.auto);
  if (auto.startsWith('waiting')) return pill('pill-wait', auto.slice(8));
  if (installBusy(row)) return pill('pill-wait', row.installed ? tr('Updating…') : tr('Installing…'));
  if (auto.startsWith('failed')) return pill('pill-bad', tr('Update failed'), auto);
  if (row.status !== 'missing' && releasesUnknown()) return OFFLINE_PILL;
  if (row.replaces) {
    return row.writable ? pill('pill-update', tr('Old version found')) : pill('pill-bad', tr('Old version: needs admin'));
  }
  if (!row.writable && row.status !== 'missing') {
    if (row.status === 'update') return pill('pill-bad', tr('Update needs admin'));
    if (row.status === 'notinstalled') {
      return pill('pill-off', tr('Install per project'), tr('This engine folder needs administrator rights'));
    }
  }
  switch (row.status) {
    case 'update': return pill('pill-update', tr('Update available'));
    case 'current': return pill('pill-ok', tr('Up to date'));
    case 'missing': return pill('pill-bad', tr('Folder missing'));
    case 'notinstalled':
      return row.latest ? pill('pill-off', tr('Available to install'))
        : pill('pill-off', tr('No build for UE {ue} yet', { ue: row.ue || '?' }));
    default: return pill('pill-off', tr('Offline'));
  }
}

function installFacts(row) {
  const facts = [];
  const auto = asText(row.auto);
  const size = Number(row.download_size) || 0;
  if (size > 0 && row.writable && (row.status === 'update' || row.status === 'notinstalled')) {
    facts.push(html`<span>${fillLine(tr('Download size: {size}'), { size: isolated(mb(size)) })}</span>`);
  }
  // The failure is the native side's sentence.
  if (auto.startsWith('failed')) facts.push(html`<span class="muted">${nativeLines(auto.replace(/^failed: /, ''))}</span>`);
  facts.push(html`<span class="path">${row.path}</span>`);
  if (row.replaces) {
    facts.push(html`<span class="muted">${fillLine(tr('Old plugin: {path}'), { path: isolated(row.replaces) })}</span>`);
    if (row.writable && row.status === 'update') {
      facts.push(html`<span class="muted">${tr('Update all skips this one until the old version is replaced.')}</span>`);
    }
    if (!row.writable) {
      const after = refreshShown() ? tr('Then press Refresh.') : tr('The Hub checks again within 5 minutes.');
      facts.push(html`<span class="muted">${tr('Delete the old plugin folder (the path above) in File Explorer. Windows asks for permission. The Hub never asks for administrator rights. {after} Or install Kestrip in a project.', { after })}</span>`);
    }
  }
  const updated = Number(row.updated) || 0;
  if (updated > 0) facts.push(html`<span class="muted">${tr('Last updated: {date}', { date: day(updated) })}</span>`);
  return facts;
}

function installButtons(row) {
  const locked = installBusy(row) || !!state.updateAll;
  const out = [];
  if (row.installed) {
    out.push(actionButton('open', 'btn btn-caps', isEngine(row) ? tr('Open Unreal {ue}', { ue: row.ue }) : tr('Open project')));
  }
  if (row.status === 'update' && !row.replaces) out.push(actionButton('update', 'btn btn-primary btn-caps', tr('Update'), locked));
  if (row.replaces && row.writable && row.latest) {
    out.push(actionButton('replace', 'btn btn-primary btn-caps', tr('Replace with Kestrip'), locked));
  } else if (row.replaces && !row.writable) {
    out.push(actionButton('project', 'btn btn-primary btn-caps', tr('Install in a project')));
  } else if (!row.replaces && row.status === 'notinstalled' && row.latest) {
    out.push(row.writable ? actionButton('update', 'btn btn-primary btn-caps', tr('Install'), locked)
      : actionButton('project', 'btn btn-primary btn-caps', tr('Install in a project')));
  }
  return out;
}

function installCard(row) {
  let head;
  if (row.installed && row.status === 'update') head = versionStep(row.installed, row.latest);
  else if (row.installed) head = html`<span class="cur">${row.installed}</span>`;
  else head = row.latest ? row.latest : NO_VERSION;
  const sub = isEngine(row) ? tr('UE {ue}, engine-wide', { ue: row.ue }) : tr('UE {ue}, this project', { ue: row.ue || '?' });
  return html`<div class="card" data-path="${row.path}">
    <div class="card-head"><span>${head}</span><span></span></div>
    <div class="card-body">
    <div class="card-top">${KESTRIP_ICON}<div class="card-title-wrap">
    <div class="card-title"><span class="card-name" dir="auto" title="${row.label}">${row.label}</span></div>
    <div class="card-sub">${sub}</div></div></div>
    ${installPill(row)}
    <div class="facts">${installFacts(row)}</div>
    ${cardActions(installButtons(row), moreButton())}
    </div></div>`;
}

// ---- app cards and the companion block ------------------------------------------------------

const appBusy = (app) => state.busy.has('app:' + asText(app.id)) || app.auto === 'updating';

function appHead(app) {
  if (app.status === 'update') return versionStep(app.installed, app.latest);
  if (app.installed) return app.installed;
  return app.latest ? app.latest : NO_VERSION;
}

function appIcon(app) {
  if (app.icon) return html`<div class="app-icon"><img src="${app.icon}" alt=""></div>`;
  return html`<div class="app-icon"><span class="ue">${Array.from(asText(app.name)).slice(0, 2).join('')}</span></div>`;
}

function appPill(app) {
  if (appBusy(app)) return pill('pill-wait', app.installed ? tr('Updating…') : tr('Installing…'));
  if (app.auto === 'waiting') return pill('pill-wait', tr('Will update when it closes'));
  if (releasesUnknown()) return OFFLINE_PILL;
  if (app.status === 'update') return pill('pill-update', tr('Update available'));
  if (app.status === 'current') return pill('pill-ok', tr('Up to date'));
  if (app.latest) return pill('pill-off', tr('Available to install'));
  return pill('pill-off', tr('Coming soon'));
}

function appCard(app) {
  const size = Number(app.download_size) || 0;
  const facts = size > 0 && app.status !== 'current'
    ? html`<span>${fillLine(tr('Download size: {size}'), { size: isolated(mb(size)) })}</span>` : '';
  const buttons = [];
  if (app.installed) buttons.push(actionButton('app-open', 'btn btn-caps', tr('Open')));
  if (app.status === 'update' || (!app.installed && app.latest)) {
    buttons.push(actionButton('app-install', 'btn btn-primary btn-caps', app.installed ? tr('Update') : tr('Install'),
      appBusy(app) || !!state.updateAll));
  }
  return html`<div class="card" data-app="${app.id}">
    <div class="card-head"><span>${appHead(app)}</span>${websiteLink(app)}</div>
    <div class="card-body">
    <div class="card-top">${appIcon(app)}<div class="card-title-wrap">
    <div class="card-title">${app.name}</div><div class="card-sub">${app.tagline}</div></div></div>
    ${appPill(app)}
    <div class="facts">${facts}</div>
    ${cardActions(buttons, app.installed ? moreButton() : '')}
    </div></div>`;
}

// The companion program: an older copy this program did not install (legacy), or the catalog
// entry installed or not; nothing when there is neither.
function desktopFeature(legacy, cat) {
  const busy = state.busy.has('app:' + DESKTOP_ID) || !!(cat && cat.auto === 'updating');
  const locked = busy || !!state.updateAll;
  let attr;
  let version = '';
  let status;
  let size = 0;
  let path = null;
  const buttons = [];
  if (legacy) {
    const own = asText(legacy.version);
    const newer = !!(cat && cat.latest && cmpVer(cat.latest, own || '0') > 0);
    attr = html`data-desktop="1"`;
    version = newer ? html`${own || '?'}${VERSION_ARROW}<span class="to">${cat.latest}</span>` : own;
    status = busy ? pill('pill-wait', tr('Updating…'))
      : newer ? pill('pill-update', tr('Update available')) : pill('pill-ok', tr('Installed'));
    buttons.push(actionButton('open-desktop', 'btn btn-caps', tr('Open')));
    if (newer) {
      buttons.push(actionButton('desktop-update', 'btn btn-primary btn-caps', tr('Update'), locked));
      size = Number(cat.download_size) || 0;
    }
    path = asText(legacy.path);
  } else if (cat && cat.installed) {
    const behind = cat.status === 'update';
    attr = html`data-app="${DESKTOP_ID}"`;
    version = behind ? html`${cat.installed}${VERSION_ARROW}<span class="to">${cat.latest}</span>` : cat.installed;
    // The offline rule holds here too: without a release list "Up to date" would be a guess.
    status = busy ? pill('pill-wait', tr('Updating…'))
      : cat.auto === 'waiting' ? pill('pill-wait', tr('Will update when it closes'))
        : behind ? pill('pill-update', tr('Update available'))
          : releasesUnknown() ? OFFLINE_PILL : pill('pill-ok', tr('Up to date'));
    buttons.push(actionButton('app-open', 'btn btn-caps', tr('Open')));
    if (behind) {
      buttons.push(actionButton('app-install', 'btn btn-primary btn-caps', tr('Update'), locked));
      size = Number(cat.download_size) || 0;
    }
    buttons.push(moreButton());
  } else if (cat) {
    attr = html`data-app="${DESKTOP_ID}"`;
    version = asText(cat.latest);
    status = busy ? pill('pill-wait', tr('Installing…'))
      : releasesUnknown() ? OFFLINE_PILL
        : cat.latest ? pill('pill-off', tr('Not installed')) : pill('pill-off', tr('Coming soon'));
    if (cat.latest) {
      buttons.push(actionButton('app-install', 'btn btn-primary btn-caps', tr('Install Kestrip Desktop'), locked));
      size = Number(cat.download_size) || 0;
    }
  } else {
    return html``;
  }
  return html`<section class="card desk-feature" ${attr}>
    <div class="desk-icon"><img src="kestrip.png" alt=""></div>
    <div class="desk-main">
    <div class="desk-kicker">${tr('Desktop app')}</div>
    <div class="desk-title">Kestrip Desktop</div>
    <div class="desk-text">${tr('The same Kestrip in its own window, outside Unreal. It stays smooth while the editor is busy and works with the editor you have open.')}</div>
    <div class="desk-meta">${status}${version ? html`<span class="desk-version">${version}</span>` : ''}${
  size > 0 ? html`<span class="desk-size">${fillLine(tr('Download {size}'), { size: isolated(mb(size)) })}</span>` : ''}</div>
    ${path !== null ? html`<div class="desk-path">${path}</div>` : ''}
    </div>
    <div class="desk-actions">${buttons}</div>
    </section>`;
}

// ---- the plugin summary card ----------------------------------------------------------------

function kestripAppCard(app) {
  const rows = installRows();
  const installed = rows.filter((r) => r.installed);
  const engines = installed.filter(isEngine).length;
  const due = updatableRows();
  const updates = due.ks.length;
  const newest = rows.reduce((best, r) => (r.latest && (!best || cmpVer(r.latest, best) > 0) ? asText(r.latest) : best), '');
  const busyNow = !!state.updateAll || installed.some((r) => state.busy.has(asText(r.path)));
  const desktopPresent = !!(state.desktop && state.desktop.installed === true);

  let status;
  if (state.updateAll) {
    const u = state.updateAll;
    const line = tr('Updating {done} of {total}: {name}…', { done: Math.min(u.done + 1, u.total), total: u.total });
    status = namedPill('pill-wait', line, asText(u.current));
  } else if (busyNow) {
    status = pill('pill-wait', tr('Updating…'));
  } else if (releasesUnknown()) {
    status = OFFLINE_PILL;
  } else if (updates > 0) {
    status = pill('pill-update', updates === 1 ? tr('1 update available') : tr('{n} updates available', { n: updates }));
  } else if (due.skipped.length) {
    status = pill('pill-update', tr('Old version found'));
  } else if (installed.length) {
    status = pill('pill-ok', tr('Up to date'));
  } else {
    status = pill('pill-off', desktopPresent ? tr('Not in Unreal yet') : tr('Not installed yet'));
  }

  const versions = [...new Set(installed.map((r) => asText(r.installed)))].sort(cmpVer);
  let head;
  if (versions.length === 1) head = versions[0];
  else if (versions.length > 1) head = tr('{from} to {to}', { from: versions[0], to: versions[versions.length - 1] });
  else head = newest ? tr('Latest {version}', { version: newest }) : NO_VERSION;

  const facts = [];
  if (installed.length) {
    facts.push(html`<div>${tr('{places}: {engines}, {projects}', {
      places: installedIn(installed.length),
      engines: engines === 1 ? tr('1 engine') : tr('{n} engines', { n: engines }),
      projects: installed.length - engines === 1 ? tr('1 project') : tr('{n} projects', { n: installed.length - engines }),
    })}</div>`);
  } else {
    facts.push(html`<div>${tr('Install it into an Unreal engine or a project.')}</div>`);
  }
  if (desktopPresent) facts.push(html`<div>${tr('Kestrip Desktop installed')}</div>`);

  const buttons = [];
  if (desktopPresent) buttons.push(actionButton('ks-open', 'btn btn-caps', tr('Open')));
  buttons.push(actionButton('manage', 'btn btn-caps', installed.length ? tr('Manage') : tr('Install')));
  if (updates > 0 && !busyNow) buttons.push(actionButton('ks-update-all', 'btn btn-primary btn-caps', tr('Update all')));

  return html`<div class="card card-app" data-kestrip="1" data-action="open-kestrip" tabindex="0" role="button" aria-label="${tr('Open Kestrip')}">
    <div class="card-head"><span>${head}</span>${websiteLink(app)}</div>
    <div class="card-body">
    <div class="card-top">${KESTRIP_ICON}<div class="card-title-wrap">
    <div class="card-title">${app.name}</div><div class="card-sub">${app.tagline}</div></div></div>
    ${status}
    <div class="facts">${facts}</div>
    ${cardActions(buttons)}
    </div></div>`;
}

// ---- the two views --------------------------------------------------------------------------

function openKestrip(open) {
  state.appDetail = !!open;
  render();
}

function renderAppList() {
  const grid = $('apps-grid');
  grid.classList.toggle('list', state.view === 'list');
  if (state.loadError) {
    setMarkup(grid, emptyBlock(tr('Could not read your installs: {error}', { error: state.loadError })));
    return;
  }
  if (!state.checked) {
    setMarkup(grid, html`<div class="loading">${tr('Looking for Unreal engines and projects…')}</div>`);
    return;
  }
  const cards = catalogEntries()
    .filter((a) => a.id !== DESKTOP_ID && matches(asText(a.name) + ' ' + asText(a.tagline)))
    .map((a) => (a.kind === 'unreal_plugin' ? kestripAppCard(a) : appCard(a)));
  setMarkup(grid, cards.length ? cards : emptyBlock(tr('Nothing matches your search.')));
}

function nothingInstalledText(rows) {
  if (rows.some(isEngine)) return tr('Kestrip is not installed anywhere yet. Install it into an engine below.');
  const locate = html`<button type="button" class="btn btn-primary btn-sm" id="empty-locate" data-action="locate">${tr('Locate an engine…')}</button>`;
  return fillLine(tr('No Unreal Engine was found. Pick its folder with {button}.'), { button: locate });
}

function renderKestripView() {
  const rows = installRows();
  const installed = rows.filter((r) => r.installed);
  $('detail-sub').textContent = installed.length ? installedIn(installed.length) : tr('Not installed yet');

  const inUnreal = sortRows(rows.filter((r) => r.installed || r.replaces || r.status === 'missing'),
    (r) => r.label, (r) => r.ue, (r) => r.updated)
    .filter((r) => matches([r.label, r.path, 'kestrip', r.ue].map(asText).join(' ')));
  const notInstalled = sortRows(rows.filter((r) => isEngine(r) && !r.installed && !r.replaces && r.status !== 'missing'),
    (r) => r.label, (r) => r.ue, () => 0)
    .filter((r) => matches(asText(r.label) + ' ' + asText(r.ue)));
  const desktopApps = catalogEntries()
    .filter((a) => a.kind === 'desktop_app' && a.id !== DESKTOP_ID && matches(asText(a.name) + ' ' + asText(a.tagline)));

  const cat = catalogEntries().find((a) => a.id === DESKTOP_ID);
  const legacy = state.desktop && state.desktop.installed === true && !(cat && cat.installed) ? state.desktop : null;
  setMarkup($('desktop-slot'), matches('kestrip desktop') ? desktopFeature(legacy, cat) : '');

  const installedGrid = $('installed-grid');
  if (state.loadError) {
    setMarkup(installedGrid, emptyBlock(tr('Could not read your installs: {error}', { error: state.loadError })));
  } else {
    const cards = inUnreal.map(installCard).concat(desktopApps.filter((a) => a.installed).map(appCard));
    setMarkup(installedGrid, cards.length ? cards
      : emptyBlock(state.search ? tr('Nothing matches your search.') : nothingInstalledText(rows)));
  }
  const availableGrid = $('available-grid');
  const available = notInstalled.map(installCard).concat(desktopApps.filter((a) => !a.installed).map(appCard));
  setMarkup(availableGrid, available);
  $('notinstalled-label').hidden = !!state.search && !available.length;
  for (const grid of [installedGrid, availableGrid]) grid.classList.toggle('list', state.view === 'list');
}

function syncUpdateButtons(count) {
  const on = state.page === 'apps' && (count > 0 || !!state.updateAll);
  $('update-all').hidden = !on;
  $('refresh').hidden = !on;
}

// A draw rebuilds the cards, which would drop the keyboard focus whenever the lists are read again
// (a timer, an event, an action): the focused control is found again in the new markup by its
// card's key and its action.
const CARD_KEYS = ['path', 'app', 'kestrip', 'desktop'];

function focusedControl() {
  const el = document.activeElement;
  if (!(el instanceof HTMLElement) || !$('page-apps').contains(el)) return null;
  const holder = el.closest('[data-path], [data-app], [data-kestrip], [data-desktop]');
  if (!holder) return el.id ? { id: el.id } : null;
  const key = CARD_KEYS.find((k) => k in holder.dataset);
  const control = el === holder ? '' : el.dataset.action || '';
  return { key, value: holder.dataset[key], control };
}

function refocus(kept) {
  if (!kept || (document.activeElement && document.activeElement !== document.body)) return;
  let el = null;
  if (kept.id) {
    el = $(kept.id);
  } else {
    const holder = [...$('page-apps').querySelectorAll(`[data-${kept.key}]`)].find((h) => h.dataset[kept.key] === kept.value);
    el = holder && (kept.control ? [...holder.querySelectorAll('[data-action]')].find((c) => c.dataset.action === kept.control) : holder);
  }
  if (el && el.offsetParent !== null) el.focus({ preventScroll: true });
}

function renderApps() {
  const kept = focusedControl();
  $('apps-overview').hidden = state.appDetail;
  $('kestrip-detail').hidden = !state.appDetail;
  if (state.appDetail) renderKestripView();
  else renderAppList();

  const count = updatableRows().count;
  const toolbarButton = $('update-all');
  if (state.updateAll) {
    const u = state.updateAll;
    toolbarButton.textContent = tr('Updating {done} of {total}…', { done: Math.min(u.done + 1, u.total), total: u.total });
    toolbarButton.disabled = true;
  } else {
    toolbarButton.textContent = tr('Update all ({n})', { n: count });
    toolbarButton.disabled = count === 0;
  }
  syncUpdateButtons(count);
  syncMenu();
  refocus(kept);
}

$('detail-back').addEventListener('click', () => openKestrip(false));
