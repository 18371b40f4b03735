// The small page of this build: a title bar that works through the page interface, the settings
// read from the native side, and the events it sends.
(() => {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const hub = window.__HUB__;
  if (!hub) {
    $('status').textContent = 'The page interface is missing.';
    return;
  }
  const { invoke } = hub.core;
  const { listen } = hub.event;
  const appWindow = hub.window.getCurrentWindow();

  function showError(e) {
    const box = $('error');
    box.textContent = String(e);
    box.hidden = false;
  }

  // ---- title bar ---------------------------------------------------------------------------
  $('win-min').addEventListener('click', () => appWindow.minimize().catch(showError));
  $('win-max').addEventListener('click', () => appWindow.toggleMaximize().catch(showError));
  $('win-close').addEventListener('click', () => appWindow.close().catch(showError));

  async function syncMaxButton() {
    let maximized = false;
    try {
      maximized = (await appWindow.isMaximized()) === true;
    } catch (_) {
      // A failed question counts as not maximized.
    }
    const button = $('win-max');
    const label = maximized ? 'Restore' : 'Maximize';
    button.title = label;
    button.setAttribute('aria-label', label);
    $('win-max-icon').setAttribute('d', maximized ? 'M2.5 4.5h5v5h-5zM4.5 4.5v-2h5v5h-2' : 'M2.5 2.5h7v7h-7z');
  }
  appWindow.onResized(syncMaxButton).catch(() => {});
  syncMaxButton();

  // ---- settings ----------------------------------------------------------------------------
  async function loadSettings() {
    $('error').hidden = true;
    try {
      const settings = await invoke('get_settings');
      const table = $('settings');
      table.replaceChildren();
      for (const [key, value] of Object.entries(settings)) {
        const row = table.insertRow();
        row.insertCell().textContent = key;
        row.insertCell().textContent = JSON.stringify(value);
      }
      $('status').textContent = 'Settings read from hub.json';
    } catch (e) {
      showError(e);
      $('status').textContent = 'The settings could not be read';
    }
  }
  $('reload').addEventListener('click', loadSettings);

  // ---- events ------------------------------------------------------------------------------
  function logEvent(e) {
    const item = document.createElement('li');
    item.textContent = e.event + ' ' + JSON.stringify(e.payload);
    $('events').append(item);
  }
  for (const name of ['installs-changed', 'template-progress']) listen(name, logEvent).catch(showError);

  loadSettings();
})();
