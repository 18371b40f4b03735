
// ==== Apps page ================================================================================
// The app list's loading and failure lines; the cards, the plugin view and their actions replace
// this section.

function isWaiting(auto) {
  return typeof auto === 'string' && auto.startsWith('waiting');
}

// True when the lists were read but no row knows a published version: the release list could
// not be read.
function releasesUnknown() {
  if (!state.checked) return false;
  const rows = state.engines.concat(state.projects);
  if (!rows.length && !state.apps.length) return false;
  return !rows.some((r) => r && r.latest) && !state.apps.some((a) => a && a.latest);
}

function renderApps() {
  $('apps-overview').hidden = state.appDetail;
  $('kestrip-detail').hidden = !state.appDetail;
  const grid = $('apps-grid');
  grid.classList.toggle('list', state.view === 'list');
  if (state.loadError) {
    grid.innerHTML = `<div class="empty">${esc(tr('Could not read your installs: {error}', { error: state.loadError }))}</div>`;
  } else if (!state.checked) {
    grid.innerHTML = `<div class="loading">${esc(tr('Looking for Unreal engines and projects…'))}</div>`;
  } else {
    grid.innerHTML = `<div class="empty">${esc(tr('Nothing matches your search.'))}</div>`;
  }
  $('update-all').hidden = true;
  $('refresh').hidden = true;
}
