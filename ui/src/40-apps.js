
// ==== Apps page: views =========================================================================
// The app list (the plugin summary card and one card per other catalog app) and the plugin view
// (the companion block, "In Unreal" and "Not installed"). Cards are markup text: every value from
// the records goes through esc, translated texts go in as they are. The actions behind the
// buttons are bound by wireAppCards (next section) at the end of every draw.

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
function updatableRows() {
  const behind = installRows().filter((r) => r.status === 'update');
  const ks = behind.filter((r) => r.writable === true && !r.replaces);
  const skipped = behind.filter((r) => r.replaces);
  const apps = catalogEntries().filter((a) => a.kind === 'desktop_app' && a.status === 'update');
  return { ks, apps, skipped, count: ks.length + apps.length };
}

function refreshShown() {
  return updatableRows().count > 0 || !!state.updateAll;
}

function installedIn(n) {
  return n === 1 ? tr('Installed in 1 place') : tr('Installed in {n} places', { n });
}

// ---- pieces of markup -----------------------------------------------------------------------

function pillHtml(kind, html, tip) {
  return `<span class="pill ${kind}"${tip ? ` title="${esc(tip)}"` : ''}>${html}</span>`;
}

const OFFLINE_PILL = pillHtml('pill-off', tr("Can't check: offline"), tr('The release server could not be reached'));

function buttonHtml(classes, html, disabled) {
  return `<button type="button" class="${classes}"${disabled ? ' disabled' : ''}>${html}</button>`;
}
const moreButtonHtml = () => `<button type="button" class="btn btn-more" aria-label="${esc(tr('More'))}">&hellip;</button>`;
const emptyHtml = (html) => `<div class="empty">${html}</div>`;
// A value inside a translated line keeps its own direction (a size, a path or a name in a
// right-to-left sentence).
const isolated = (value) => `<bdi>${esc(value)}</bdi>`;
const VERSION_ARROW = ' &rarr; ';
const versionStep = (from, to) => `<span class="cur">${esc(from)}</span>${VERSION_ARROW}<span class="to">${esc(to)}</span>`;

function kestripIcon() {
  return '<div class="app-icon"><img src="kestrip.png" alt=""></div>';
}

function websiteLink(app) {
  return app.link ? buttonHtml('card-link act-site', tr('Website') + ' &#8599;') : '<span></span>';
}

const installBusy = (row) => state.busy.has(asText(row.path)) || row.auto === 'updating';

// ---- install cards --------------------------------------------------------------------------

function installPill(row) {
  const auto = asText(row.auto);
  if (auto.startsWith('waiting')) return pillHtml('pill-wait', esc(auto.slice(8)));
  if (installBusy(row)) return pillHtml('pill-wait', row.installed ? tr('Updating…') : tr('Installing…'));
  if (auto.startsWith('failed')) return pillHtml('pill-bad', tr('Update failed'), auto);
  if (row.status !== 'missing' && releasesUnknown()) return OFFLINE_PILL;
  if (row.replaces) {
    return row.writable ? pillHtml('pill-update', tr('Old version found')) : pillHtml('pill-bad', tr('Old version: needs admin'));
  }
  if (!row.writable && row.status !== 'missing') {
    if (row.status === 'update') return pillHtml('pill-bad', tr('Update needs admin'));
    if (row.status === 'notinstalled') {
      return pillHtml('pill-off', tr('Install per project'), tr('This engine folder needs administrator rights'));
    }
  }
  switch (row.status) {
    case 'update': return pillHtml('pill-update', tr('Update available'));
    case 'current': return pillHtml('pill-ok', tr('Up to date'));
    case 'missing': return pillHtml('pill-bad', tr('Folder missing'));
    case 'notinstalled':
      return row.latest ? pillHtml('pill-off', tr('Available to install'))
        : pillHtml('pill-off', tr('No build for UE {ue} yet', { ue: esc(row.ue || '?') }));
    default: return pillHtml('pill-off', tr('Offline'));
  }
}

function installFacts(row) {
  const facts = [];
  const auto = asText(row.auto);
  const size = Number(row.download_size) || 0;
  if (size > 0 && row.writable && (row.status === 'update' || row.status === 'notinstalled')) {
    facts.push(`<span>${tr('Download size: {size}', { size: isolated(mb(size)) })}</span>`);
  }
  if (auto.startsWith('failed')) facts.push(`<span class="muted">${esc(auto.replace(/^failed: /, ''))}</span>`);
  facts.push(`<span class="path">${esc(row.path)}</span>`);
  if (row.replaces) {
    facts.push(`<span class="muted">${tr('Old plugin: {path}', { path: isolated(row.replaces) })}</span>`);
    if (row.writable && row.status === 'update') {
      facts.push(`<span class="muted">${tr('Update all skips this one until the old version is replaced.')}</span>`);
    }
    if (!row.writable) {
      const after = refreshShown() ? tr('Then press Refresh.') : tr('The Hub checks again within 5 minutes.');
      facts.push(`<span class="muted">${tr('Delete the old plugin folder (the path above) in File Explorer. Windows asks for permission. The Hub never asks for administrator rights. {after} Or install Kestrip in a project.', { after })}</span>`);
    }
  }
  const updated = Number(row.updated) || 0;
  if (updated > 0) facts.push(`<span class="muted">${tr('Last updated: {date}', { date: esc(day(updated)) })}</span>`);
  return facts.join('');
}

function installButtons(row) {
  const locked = installBusy(row) || !!state.updateAll;
  const out = [];
  if (row.installed) {
    out.push(buttonHtml('btn btn-caps act-open',
      isEngine(row) ? tr('Open Unreal {ue}', { ue: esc(row.ue) }) : tr('Open project')));
  }
  if (row.status === 'update' && !row.replaces) out.push(buttonHtml('btn btn-primary btn-caps act-update', tr('Update'), locked));
  if (row.replaces && row.writable && row.latest) {
    out.push(buttonHtml('btn btn-primary btn-caps act-replace', tr('Replace with Kestrip'), locked));
  } else if (row.replaces && !row.writable) {
    out.push(buttonHtml('btn btn-primary btn-caps act-project', tr('Install in a project')));
  } else if (!row.replaces && row.status === 'notinstalled' && row.latest) {
    out.push(row.writable ? buttonHtml('btn btn-primary btn-caps act-update', tr('Install'), locked)
      : buttonHtml('btn btn-primary btn-caps act-project', tr('Install in a project')));
  }
  out.push(moreButtonHtml());
  return out.join('');
}

function installCard(row) {
  let head;
  if (row.installed && row.status === 'update') head = versionStep(row.installed, row.latest);
  else if (row.installed) head = `<span class="cur">${esc(row.installed)}</span>`;
  else head = row.latest ? esc(row.latest) : '&nbsp;';
  const sub = isEngine(row) ? tr('UE {ue}, engine-wide', { ue: esc(row.ue) })
    : tr('UE {ue}, this project', { ue: esc(row.ue || '?') });
  const label = esc(row.label);
  return `<div class="card" data-path="${esc(row.path)}">` +
    `<div class="card-head"><span>${head}</span><span></span></div>` +
    '<div class="card-body">' +
    `<div class="card-top">${kestripIcon()}<div class="card-title-wrap">` +
    `<div class="card-title"><span class="card-name" dir="auto" title="${label}">${label}</span></div>` +
    `<div class="card-sub">${sub}</div></div></div>` +
    installPill(row) +
    `<div class="facts">${installFacts(row)}</div>` +
    `<div class="card-actions">${installButtons(row)}</div>` +
    '</div></div>';
}

// ---- app cards and the companion block ------------------------------------------------------

const appBusy = (app) => state.busy.has('app:' + asText(app.id)) || app.auto === 'updating';

function appHead(app) {
  if (app.status === 'update') return versionStep(app.installed, app.latest);
  if (app.installed) return esc(app.installed);
  return app.latest ? esc(app.latest) : '&nbsp;';
}

function appIcon(app) {
  if (app.icon) return `<div class="app-icon"><img src="${esc(app.icon)}" alt=""></div>`;
  return `<div class="app-icon"><span class="ue">${esc(Array.from(asText(app.name)).slice(0, 2).join(''))}</span></div>`;
}

function appPill(app) {
  if (appBusy(app)) return pillHtml('pill-wait', app.installed ? tr('Updating…') : tr('Installing…'));
  if (app.auto === 'waiting') return pillHtml('pill-wait', tr('Will update when it closes'));
  if (releasesUnknown()) return OFFLINE_PILL;
  if (app.status === 'update') return pillHtml('pill-update', tr('Update available'));
  if (app.status === 'current') return pillHtml('pill-ok', tr('Up to date'));
  if (app.latest) return pillHtml('pill-off', tr('Available to install'));
  return pillHtml('pill-off', tr('Coming soon'));
}

function appCard(app) {
  const size = Number(app.download_size) || 0;
  const facts = size > 0 && app.status !== 'current' ? `<span>${tr('Download size: {size}', { size: isolated(mb(size)) })}</span>` : '';
  const buttons = [];
  if (app.installed) buttons.push(buttonHtml('btn btn-caps act-app-open', tr('Open')));
  if (app.status === 'update' || (!app.installed && app.latest)) {
    buttons.push(buttonHtml('btn btn-primary btn-caps act-app-install', app.installed ? tr('Update') : tr('Install'),
      appBusy(app) || !!state.updateAll));
  }
  if (app.installed) buttons.push(moreButtonHtml());
  return `<div class="card" data-app="${esc(app.id)}">` +
    `<div class="card-head"><span>${appHead(app)}</span>${websiteLink(app)}</div>` +
    '<div class="card-body">' +
    `<div class="card-top">${appIcon(app)}<div class="card-title-wrap">` +
    `<div class="card-title">${esc(app.name)}</div><div class="card-sub">${esc(app.tagline)}</div></div></div>` +
    appPill(app) +
    `<div class="facts">${facts}</div>` +
    `<div class="card-actions">${buttons.join('')}</div>` +
    '</div></div>';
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
    attr = 'data-desktop="1"';
    version = newer ? `${esc(own || '?')}${VERSION_ARROW}<span class="to">${esc(cat.latest)}</span>` : esc(own);
    status = busy ? pillHtml('pill-wait', tr('Updating…'))
      : newer ? pillHtml('pill-update', tr('Update available')) : pillHtml('pill-ok', tr('Installed'));
    buttons.push(buttonHtml('btn btn-caps act-open-desktop', tr('Open')));
    if (newer) {
      buttons.push(buttonHtml('btn btn-primary btn-caps act-desktop-update', tr('Update'), locked));
      size = Number(cat.download_size) || 0;
    }
    path = asText(legacy.path);
  } else if (cat && cat.installed) {
    const behind = cat.status === 'update';
    attr = `data-app="${esc(DESKTOP_ID)}"`;
    version = behind ? `${esc(cat.installed)}${VERSION_ARROW}<span class="to">${esc(cat.latest)}</span>` : esc(cat.installed);
    // The offline rule holds here too: without a release list "Up to date" would be a guess.
    status = busy ? pillHtml('pill-wait', tr('Updating…'))
      : cat.auto === 'waiting' ? pillHtml('pill-wait', tr('Will update when it closes'))
        : behind ? pillHtml('pill-update', tr('Update available'))
          : releasesUnknown() ? OFFLINE_PILL : pillHtml('pill-ok', tr('Up to date'));
    buttons.push(buttonHtml('btn btn-caps act-app-open', tr('Open')));
    if (behind) {
      buttons.push(buttonHtml('btn btn-primary btn-caps act-app-install', tr('Update'), locked));
      size = Number(cat.download_size) || 0;
    }
    buttons.push(moreButtonHtml());
  } else if (cat) {
    attr = `data-app="${esc(DESKTOP_ID)}"`;
    version = esc(cat.latest);
    status = busy ? pillHtml('pill-wait', tr('Installing…'))
      : releasesUnknown() ? OFFLINE_PILL
        : cat.latest ? pillHtml('pill-off', tr('Not installed')) : pillHtml('pill-off', tr('Coming soon'));
    if (cat.latest) {
      buttons.push(buttonHtml('btn btn-primary btn-caps act-app-install', tr('Install Kestrip Desktop'), locked));
      size = Number(cat.download_size) || 0;
    }
  } else {
    return '';
  }
  const meta = status + (version ? `<span class="desk-version">${version}</span>` : '') +
    (size > 0 ? `<span class="desk-size">${tr('Download {size}', { size: isolated(mb(size)) })}</span>` : '');
  return `<section class="card desk-feature" ${attr}>` +
    '<div class="desk-icon"><img src="kestrip.png" alt=""></div>' +
    '<div class="desk-main">' +
    `<div class="desk-kicker">${tr('Desktop app')}</div>` +
    '<div class="desk-title">Kestrip Desktop</div>' +
    `<div class="desk-text">${tr('The same Kestrip in its own window, outside Unreal. It stays smooth while the editor is busy and works with the editor you have open.')}</div>` +
    `<div class="desk-meta">${meta}</div>` +
    (path !== null ? `<div class="desk-path">${esc(path)}</div>` : '') +
    '</div>' +
    `<div class="desk-actions">${buttons.join('')}</div>` +
    '</section>';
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
    status = pillHtml('pill-wait', tr('Updating {done} of {total}: {name}…',
      { done: Math.min(u.done + 1, u.total), total: u.total, name: isolated(u.current) }));
  } else if (busyNow) {
    status = pillHtml('pill-wait', tr('Updating…'));
  } else if (releasesUnknown()) {
    status = OFFLINE_PILL;
  } else if (updates > 0) {
    status = pillHtml('pill-update', updates === 1 ? tr('1 update available') : tr('{n} updates available', { n: updates }));
  } else if (due.skipped.length) {
    status = pillHtml('pill-update', tr('Old version found'));
  } else if (installed.length) {
    status = pillHtml('pill-ok', tr('Up to date'));
  } else {
    status = pillHtml('pill-off', desktopPresent ? tr('Not in Unreal yet') : tr('Not installed yet'));
  }

  const versions = [...new Set(installed.map((r) => asText(r.installed)))].sort(cmpVer);
  let head;
  if (versions.length === 1) head = esc(versions[0]);
  else if (versions.length > 1) head = tr('{from} to {to}', { from: esc(versions[0]), to: esc(versions[versions.length - 1]) });
  else head = newest ? tr('Latest {version}', { version: esc(newest) }) : '&nbsp;';

  let facts;
  if (installed.length) {
    facts = `<div>${tr('{places}: {engines}, {projects}', {
      places: installedIn(installed.length),
      engines: engines === 1 ? tr('1 engine') : tr('{n} engines', { n: engines }),
      projects: installed.length - engines === 1 ? tr('1 project') : tr('{n} projects', { n: installed.length - engines }),
    })}</div>`;
  } else {
    facts = `<div>${tr('Install it into an Unreal engine or a project.')}</div>`;
  }
  if (desktopPresent) facts += `<div>${tr('Kestrip Desktop installed')}</div>`;

  const buttons = [];
  if (desktopPresent) buttons.push(buttonHtml('btn btn-caps act-ks-open', tr('Open')));
  buttons.push(buttonHtml('btn btn-caps act-manage', installed.length ? tr('Manage') : tr('Install')));
  if (updates > 0 && !busyNow) buttons.push(buttonHtml('btn btn-primary btn-caps act-ks-update-all', tr('Update all')));

  return `<div class="card card-app" data-kestrip="1" tabindex="0" role="button" aria-label="${esc(tr('Open Kestrip'))}">` +
    `<div class="card-head"><span>${head}</span>${websiteLink(app)}</div>` +
    '<div class="card-body">' +
    `<div class="card-top">${kestripIcon()}<div class="card-title-wrap">` +
    `<div class="card-title">${esc(app.name)}</div><div class="card-sub">${esc(app.tagline)}</div></div></div>` +
    status +
    `<div class="facts">${facts}</div>` +
    `<div class="card-actions">${buttons.join('')}</div>` +
    '</div></div>';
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
    grid.innerHTML = emptyHtml(tr('Could not read your installs: {error}', { error: esc(state.loadError) }));
    return;
  }
  if (!state.checked) {
    grid.innerHTML = `<div class="loading">${tr('Looking for Unreal engines and projects…')}</div>`;
    return;
  }
  const cards = catalogEntries()
    .filter((a) => a.id !== DESKTOP_ID && matches(asText(a.name) + ' ' + asText(a.tagline)))
    .map((a) => (a.kind === 'unreal_plugin' ? kestripAppCard(a) : appCard(a)));
  grid.innerHTML = cards.length ? cards.join('') : emptyHtml(tr('Nothing matches your search.'));
  const card = grid.querySelector('[data-kestrip]');
  if (!card) return;
  card.addEventListener('click', (e) => {
    if (e.target instanceof Element && e.target.closest('button')) return;
    openKestrip(true);
  });
  card.addEventListener('keydown', (e) => {
    if (e.target !== card || (e.key !== 'Enter' && e.key !== ' ')) return;
    e.preventDefault();
    openKestrip(true);
  });
  const manage = card.querySelector('.act-manage');
  if (manage) manage.addEventListener('click', () => openKestrip(true));
}

function nothingInstalledText(rows) {
  if (rows.some(isEngine)) return tr('Kestrip is not installed anywhere yet. Install it into an engine below.');
  const locate = `<button type="button" class="btn btn-primary btn-sm" id="empty-locate">${tr('Locate an engine…')}</button>`;
  return tr('No Unreal Engine was found. Pick its folder with {button}.', { button: locate });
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
  $('desktop-slot').innerHTML = matches('kestrip desktop') ? desktopFeature(legacy, cat) : '';

  const installedGrid = $('installed-grid');
  if (state.loadError) {
    installedGrid.innerHTML = emptyHtml(tr('Could not read your installs: {error}', { error: esc(state.loadError) }));
  } else {
    const cards = inUnreal.map(installCard).concat(desktopApps.filter((a) => a.installed).map(appCard));
    installedGrid.innerHTML = cards.length ? cards.join('')
      : emptyHtml(state.search ? tr('Nothing matches your search.') : nothingInstalledText(rows));
  }
  const availableGrid = $('available-grid');
  availableGrid.innerHTML = notInstalled.map(installCard).concat(desktopApps.filter((a) => !a.installed).map(appCard)).join('');
  $('notinstalled-label').hidden = !!state.search && availableGrid.innerHTML === '';
  for (const grid of [installedGrid, availableGrid]) grid.classList.toggle('list', state.view === 'list');
}

function syncUpdateButtons(count) {
  const on = state.page === 'apps' && (count > 0 || !!state.updateAll);
  $('update-all').hidden = !on;
  $('refresh').hidden = !on;
}

// A draw rebuilds the cards, which would drop the keyboard focus whenever the lists are read again
// (a timer, an event, an action): the focused control is found again in the new markup.
const CARD_KEYS = ['path', 'app', 'kestrip', 'desktop'];

function focusedControl() {
  const el = document.activeElement;
  if (!(el instanceof HTMLElement) || !$('page-apps').contains(el)) return null;
  const holder = el.closest('[data-path], [data-app], [data-kestrip], [data-desktop]');
  if (!holder) return el.id ? { id: el.id } : null;
  const key = CARD_KEYS.find((k) => k in holder.dataset);
  const control = el === holder ? '' : [...el.classList].find((c) => c.startsWith('act-') || c === 'btn-more') || '';
  return { key, value: holder.dataset[key], control };
}

function refocus(kept) {
  if (!kept || (document.activeElement && document.activeElement !== document.body)) return;
  let el = null;
  if (kept.id) {
    el = $(kept.id);
  } else {
    const holder = [...$('page-apps').querySelectorAll(`[data-${kept.key}]`)].find((h) => h.dataset[kept.key] === kept.value);
    el = holder && (kept.control ? holder.querySelector(`.${kept.control}`) : holder);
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
  wireAppCards();
  refocus(kept);
}

$('detail-back').addEventListener('click', () => openKestrip(false));
