
// ==== Title bar ================================================================================

$('win-min').addEventListener('click', () => appWindow.minimize().catch(() => {}));
$('win-max').addEventListener('click', () => appWindow.toggleMaximize().catch(() => {}));

const ICON_MAXIMIZE = 'M2.5 2.5h7v7h-7z';
const ICON_RESTORE = 'M2 4h6v6H2zM4 4V2h6v6H8';

async function syncMaxButton() {
  let maximized = false;
  try {
    maximized = (await appWindow.isMaximized()) === true;
  } catch (_) {
    // a failed question counts as not maximized
  }
  const label = maximized ? tr('Restore') : tr('Maximize');
  const button = $('win-max');
  button.title = label;
  button.setAttribute('aria-label', label);
  $('win-max-icon').setAttribute('d', maximized ? ICON_RESTORE : ICON_MAXIMIZE);
}
appWindow.onResized(() => syncMaxButton()).catch(() => {});
syncMaxButton();

// Closing only hides the window (the program lives on in the tray); the first time, say so.
$('win-close').addEventListener('click', async () => {
  if (storeGet('hub.trayHint') !== '1') {
    await info(tr('Skarnel Hub keeps running in the tray'),
      tr('It stays next to the clock so Kestrip and your apps keep updating. Click its icon there to open it again, or right-click it and choose Quit to close it completely.'));
    storeSet('hub.trayHint', '1');
  }
  appWindow.close().catch(() => {});
});

function syncBrandTip() {
  if (state.notes && state.notes.version) $('tb-brand').dataset.tip = 'Skarnel Hub v' + state.notes.version;
}

// ==== Tabs =====================================================================================

function show(page) {
  state.page = page;
  for (const tab of document.querySelectorAll('.tb-tab')) tab.classList.toggle('active', tab.dataset.page === page);
  $('page-apps').hidden = page !== 'apps';
  $('page-templates').hidden = page !== 'templates';
  for (const el of document.querySelectorAll('[data-only]')) el.hidden = el.dataset.only !== page;
  $('refresh').hidden = true;
  if (page === 'templates' && !state.templates.length && !templatesLoading()) loadTemplates();
  render();
}

const sortUpdated = document.querySelector('#sort option[value="updated"]');

for (const tab of document.querySelectorAll('.tb-tab')) {
  tab.addEventListener('click', () => {
    const page = tab.dataset.page;
    if (page === 'apps') state.appDetail = false;
    sortUpdated.hidden = page === 'templates';
    if (page === 'templates' && state.sort === 'updated') {
      state.sort = 'name';
      $('sort').value = 'name';
    }
    show(page);
    if (page === 'templates') $('refresh').hidden = false;
  });
}

// ==== Toolbar ==================================================================================

$('search').addEventListener('input', () => {
  state.search = $('search').value.trim().toLowerCase();
  render();
});
$('sort').addEventListener('change', () => {
  state.sort = $('sort').value;
  render();
});

function setView(v) {
  state.view = v === 'list' ? 'list' : 'grid';
  $('view-grid').classList.toggle('active', state.view === 'grid');
  $('view-list').classList.toggle('active', state.view === 'list');
  storeSet('hub.view', state.view);
  render();
}
$('view-grid').addEventListener('click', () => setView('grid'));
$('view-list').addEventListener('click', () => setView('list'));
if (storeGet('hub.view') === 'list') setView('list');

$('refresh').addEventListener('click', () => {
  if (state.page === 'templates') {
    state.templates = [];
    loadTemplates();
  } else {
    refresh();
  }
});

function syncPageHead() {
  const head = $('page-head');
  if (state.page === 'apps' && state.appDetail) {
    head.hidden = true;
    return;
  }
  head.hidden = false;
  if (state.page === 'templates') {
    $('page-head-title').textContent = tr('All templates');
    const n = $('tpl-grid').querySelectorAll('.tpl-card').length;
    $('page-head-count').textContent = n === 1 ? tr('1 template') : n ? tr('{n} templates', { n }) : '';
  } else {
    $('page-head-title').textContent = tr('All apps');
    const n = $('apps-grid').querySelectorAll(':scope > .card').length;
    $('page-head-count').textContent = n === 1 ? tr('1 app') : n ? tr('{n} apps', { n }) : '';
  }
}

// ==== Settings pop-up frame ====================================================================

const PANE_TITLES = {
  account: tr('Account'),
  updates: tr('Kestrip installs and updates'),
  templates: tr('Templates'),
  startup: tr('Startup'),
  language: tr('Language'),
  about: tr('About'),
};

const navItems = () => Array.from(document.querySelectorAll('#set-nav .set-nav-item'));
const settingsPanes = () => Array.from(document.querySelectorAll('#set-content .set-pane'));

function settingsPane(name) {
  for (const item of navItems()) item.classList.toggle('active', item.dataset.pane === name);
  for (const pane of settingsPanes()) pane.hidden = pane.dataset.pane !== name;
  $('set-head-title').textContent = Object.hasOwn(PANE_TITLES, name) ? PANE_TITLES[name] : tr('Settings');
  $('set-content').scrollTop = 0;
}

function openSettings(pane) {
  $('settings-overlay').hidden = false;
  $('go-settings').classList.add('active');
  settingsPane(pane || 'account');
  loadSettings();
  const active = document.querySelector('#set-nav .set-nav-item.active');
  if (active) active.focus({ preventScroll: true });
}

function closeSettings() {
  $('settings-overlay').hidden = true;
  const button = $('go-settings');
  button.classList.remove('active');
  button.focus({ preventScroll: true });
  $('set-search').value = '';
  filterSettingsNav('');
}

function filterSettingsNav(text) {
  const q = String(text || '').trim().toLowerCase();
  let first = null;
  for (const item of navItems()) {
    const name = item.dataset.pane;
    const pane = document.querySelector(`#set-content .set-pane[data-pane="${name}"]`);
    const label = (item.textContent.trim() + ' ' + (PANE_TITLES[name] || '')).toLowerCase();
    const match = !q || label.includes(q) || (pane !== null && pane.textContent.toLowerCase().includes(q));
    item.hidden = !match;
    if (match && !first) first = item;
  }
  for (const el of document.querySelectorAll('#set-nav .set-nav-label, #set-nav .set-nav-sep')) el.hidden = q !== '';
  $('set-empty').hidden = !q || first !== null;
  if (q && first) {
    settingsPane(first.dataset.pane);
  } else if (q) {
    for (const pane of settingsPanes()) pane.hidden = true;
    $('set-head-title').textContent = tr('Search');
  } else {
    const active = document.querySelector('#set-nav .set-nav-item.active');
    settingsPane(active ? active.dataset.pane : 'account');
  }
}

$('go-settings').addEventListener('click', () => {
  if ($('settings-overlay').hidden) openSettings();
  else closeSettings();
});
$('set-close').addEventListener('click', closeSettings);
$('settings-overlay').addEventListener('click', (e) => {
  if (e.target === e.currentTarget) closeSettings();
});
for (const item of navItems()) item.addEventListener('click', () => settingsPane(item.dataset.pane));
$('set-search').addEventListener('input', () => filterSettingsNav($('set-search').value));
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && !$('settings-overlay').hidden && $('modal').hidden) closeSettings();
});

// ==== Links ====================================================================================

for (const el of document.querySelectorAll('[data-link]')) {
  el.addEventListener('click', () => invoke('open_link', { which: el.dataset.link }).catch(() => {}));
}
