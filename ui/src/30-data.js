
// ==== Data loads and drawing ===================================================================

// Those waiting for the next read of the lists to be drawn (Update all, for a background update).
const listWaiters = [];
const nextListsRead = () => new Promise((resolve) => listWaiters.push(resolve));

async function refresh() {
  const [engines, projects, apps, desktop] = await Promise.allSettled(
    [invoke('list_engines'), invoke('list_projects'), invoke('list_apps'), invoke('desktop_info')]);
  state.apps = apps.status === 'fulfilled' ? asList(apps.value) : [];
  state.desktop = desktop.status === 'fulfilled' && desktop.value && typeof desktop.value === 'object' ? desktop.value : null;
  if (engines.status === 'fulfilled' && projects.status === 'fulfilled') {
    state.engines = asList(engines.value);
    state.projects = asList(projects.value);
    state.checked = Date.now();
    state.loadError = null;
  } else {
    state.loadError = String(engines.status === 'rejected' ? engines.reason : projects.reason);
  }
  render();
  updateStatus();
  for (const resolve of listWaiters.splice(0)) resolve();
}

// Only the newest template read applies its answer; while one runs the grid keeps its loading line.
let templateReads = 0;
let templateReadRunning = false;
const templatesLoading = () => templateReadRunning;

async function loadTemplates() {
  const read = ++templateReads;
  templateReadRunning = true;
  setMarkup($('tpl-grid'), html`<div class="loading">${tr('Loading templates…')}</div>`);
  const account = state.account ? Promise.resolve(state.account) : Promise.resolve().then(() => refreshAccount());
  const [catalog] = await Promise.allSettled([invoke('list_templates'), account]);
  if (read !== templateReads) return;
  const note = $('tpl-note');
  if (catalog.status === 'fulfilled' && catalog.value && typeof catalog.value === 'object') {
    state.templates = asList(catalog.value.templates);
    state.tplSource = typeof catalog.value.source === 'string' ? catalog.value.source : '';
    note.textContent = catalog.value.message ? String(catalog.value.message) : '';
  } else {
    state.templates = [];
    note.textContent = catalog.status === 'rejected' ? String(catalog.reason) : '';
  }
  templateReadRunning = false;
  render();
}

let updatedToastShown = false;

async function loadNotes() {
  try {
    const notes = await invoke('hub_notes');
    if (notes && typeof notes === 'object') state.notes = notes;
  } catch (_) {
    // the notes stay unknown
  }
  try {
    if (state.notes && state.notes.updated_from && !updatedToastShown) {
      updatedToastShown = true;
      toast(fillLine(tr('Updated to Skarnel Hub v{version}'), { version: isolated(state.notes.version) }));
    }
    syncBrandTip();
    updateStatus();
  } catch (_) {
    // never rejects
  }
}

function render() {
  if (!pageStarted) return;
  if (state.page === 'templates') renderTemplates();
  else renderApps();
  syncPageHead();
}

listen('installs-changed', () => refresh()).catch(() => {});

// ==== Status line ==============================================================================

function updateStatus() {
  const parts = [];
  if (releasesUnknown()) {
    parts.push(tr('Offline: could not check for updates'));
  } else if (state.checked) {
    const m = Math.round((Date.now() - state.checked) / 60000);
    parts.push(m === 0 ? tr('Checked just now') : tr('Checked {n} min ago', { n: m }));
  }
  const waiting = state.engines.concat(state.projects).filter((row) => row && isWaiting(row.auto)).length;
  if (waiting > 0) {
    parts.push(tr('{n} update(s) wait for Unreal', { n: waiting }));
  } else if (state.settings) {
    const on = state.settings.setup_done === true && state.settings.auto_update_kestrip === true;
    parts.push(on ? tr('Auto-update on') : tr('Auto-update off'));
  }
  if (state.account) parts.push(state.account.state === 'signed_in' ? tr('Signed in') : tr('Not signed in'));
  if (state.notes && state.notes.note) parts.push(String(state.notes.note));
  $('status-text').textContent = parts.length ? parts.join(' · ') : tr('Ready');
}

// ==== First-run dialog =========================================================================

const AUTO_HINT = 'Kestrip, Kestrip Desktop and the Hub update by themselves in the background (never while Unreal is open). Off: the Hub shows each update and you install it with one click.';
const AUTO_HINT_STORE = 'Kestrip updates by themselves in the background (never while Unreal is open). Off: the Hub shows each update and you install it with one click.';

function setupRow(id, label, hint, on) {
  return html`<label class="settings-row toggle-row set-row"><span class="settings-main">
    <span class="set-label">${label}</span><span class="settings-hint">${hint}</span></span>
    <input type="checkbox" class="switch" id="${id}"${on ? html` checked` : ''}></label>`;
}

// A Store copy has no companion program and is updated by the Store.
const autoHint = (store) => (store ? tr(AUTO_HINT_STORE) : tr(AUTO_HINT));

async function firstRunSetup() {
  const store = !!(state.desktop && state.desktop.store === true);
  const rows = [
    setupRow('fr-startup', tr('Start with Windows'),
      tr('The Hub is ready when you sign in to Windows, so updates and installs are never waiting on you.'), true),
    setupRow('fr-minimized', tr('Start minimized'),
      tr('It starts in the tray, next to the clock, instead of opening its window.'), true),
    setupRow('fr-auto', tr('Update automatically'), autoHint(store), false),
  ];
  const answer = modal(tr('Set up Skarnel Hub'), tr('Choose how the Hub runs. You can change these any time in Settings.'),
    [{ label: tr('Save'), value: 'save', kind: 'primary' }], rows);
  const startup = $('fr-startup');
  const minimized = $('fr-minimized');
  const auto = $('fr-auto');
  startup.addEventListener('change', () => {
    minimized.disabled = !startup.checked;
    minimized.closest('label').classList.toggle('is-disabled', !startup.checked);
  });
  if ((await answer) !== 'save') return;
  try {
    await invoke('finish_setup', { startWithWindows: startup.checked, startMinimized: minimized.checked, autoUpdate: auto.checked });
    state.settings = await invoke('get_settings');
  } catch (e) {
    toast(nativeLines(e), true);
  }
  updateStatus();
}
