
// ==== Account, settings panes and program update ===============================================
// The account as account_info reports it (the sign-in is the Kestrip plugin's, shared on this PC),
// the chip and its menu, the browser sign-in and sign-out, the Updates, Startup, Templates and
// About panes, and the program's own update banner. No token ever reaches the page.

// The maker's site host, a value of the build's configuration that the build writes into the
// About pane's button.
const SITE_HOST = $('about-site').textContent.trim();

const ACCOUNT_FOCUS_MS = 15000;
const ACCOUNT_EVERY_MS = 300000;

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const textOf = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));

// ---- the account read -------------------------------------------------------------------------

let accountCalls = 0;
let accountInFlight = null;
let accountStarted = 0;

// Unforced calls share the read in flight; a forced one always asks anew (after a sign-in or a
// sign-out the running read is out of date). Only the newest call's answer is applied; an older
// caller resolves with the newer read.
function refreshAccount(force) {
  if (!force && accountInFlight) return accountInFlight;
  const call = ++accountCalls;
  accountStarted = Date.now();
  const read = invoke('account_info')
    .then((a) => (isObject(a) ? { account: a } : { error: tr('The account answer was not readable.') }),
      (e) => ({ error: String(e) }))
    .then((r) => {
      if (call !== accountCalls) return accountInFlight || state.account;
      accountInFlight = null;
      const knownBefore = state.account !== null;
      const keyBefore = accountKey(state.account);
      if (r.account) state.account = r.account;
      state.accountError = r.account ? '' : r.error;
      showAccount();
      if (r.account && knownBefore && accountKey(state.account) !== keyBefore) reloadCatalog();
      return state.account;
    });
  accountInFlight = read;
  return read;
}

function accountKey(a) {
  return a ? textOf(a.state) + '|' + textOf(a.email) : null;
}

// What the title bar shows of an account.
function accountView(a) {
  if (!a) return null;
  if (a.state !== 'signed_in') {
    return {
      signedIn: false,
      tip: a.state === 'renew' ? tr('Your sign-in expired. Sign in again.') : tr('Sign in with your Skarnel account'),
    };
  }
  const who = textOf(a.name) !== '' ? textOf(a.name) : textOf(a.email);
  const first = Array.from(who.trim())[0];
  return {
    signedIn: true,
    initial: first ? first.toUpperCase() : '?',
    picture: textOf(a.avatar),
    email: textOf(a.email) || tr('Signed in'),
  };
}

// The quiet catalog read after the signed-in account changed: the list stays on screen meanwhile
// and after a failure.
async function reloadCatalog() {
  if (!state.templates.length) return;
  let catalog;
  try {
    catalog = await invoke('list_templates');
  } catch (_) {
    return;
  }
  // A Refresh or a catalog change since then has the newer word.
  if (!isObject(catalog) || !state.templates.length || templatesLoading()) return;
  state.templates = asList(catalog.templates);
  state.tplSource = typeof catalog.source === 'string' ? catalog.source : '';
  $('tpl-note').textContent = catalog.message ? String(catalog.message) : '';
  render();
}

// ---- the account on screen --------------------------------------------------------------------

function showAccount() {
  const a = state.account;
  let line = tr('Could not check the sign-in');
  // The error and the message are the native side's sentences.
  let hint = state.accountError ? nativeLines(state.accountError) : '';
  if (a && !state.accountError) {
    if (a.state === 'signed_in') {
      line = textOf(a.email) ? isolated(textOf(a.email)) : tr('Signed in');
      hint = tr('The same sign-in as Kestrip in Unreal on this PC{dev}.', { dev: a.build === 'dev' ? tr(' (developer build)') : '' });
    } else {
      line = a.state === 'renew' ? tr('Sign-in expired') : tr('Not signed in');
      hint = textOf(a.message) ? nativeLines(textOf(a.message)) : '';
    }
  }
  setText($('acct-line'), line);
  setText($('acct-hint'), hint);
  $('acct-signin').hidden = !a || a.state === 'signed_in';
  $('acct-signout').hidden = !a || a.state !== 'signed_in';
  renderAccountChip();
  updateStatus();
}

const PERSON_ICON = html`<svg viewBox="0 0 24 24" aria-hidden="true"><circle cx="12" cy="8" r="4"/><path d="M4 21c0-4.4 3.6-7 8-7s8 2.6 8 7"/></svg>`;
let chipPictureKey = null;

function renderAccountChip() {
  const view = accountView(state.account);
  const block = $('tb-user');
  if (!view) {
    block.hidden = true;
    return;
  }
  block.hidden = false;
  block.classList.toggle('is-in', view.signedIn);
  const chip = $('tb-chip');
  chip.title = view.signedIn ? '' : view.tip;
  chip.setAttribute('aria-label', view.signedIn ? tr('Account') : tr('Sign in'));
  const badge = $('tb-badge');
  badge.className = view.signedIn ? 'tb-badge' : 'tb-badge is-signin';
  badge.textContent = view.signedIn ? '' : tr('Sign in');
  badge.hidden = view.signedIn;
  // Rebuilt only when it changes, so that the periodic reads never make it blink.
  const key = view.signedIn ? view.picture + '|' + view.initial : 'out';
  if (key !== chipPictureKey) {
    chipPictureKey = key;
    drawAvatar(view);
  }
  const email = $('tb-menu-email');
  email.textContent = view.signedIn ? view.email : '';
  email.title = view.signedIn ? view.email : '';
}

function drawAvatar(view) {
  const avatar = $('tb-avatar');
  if (!view.signedIn) {
    setMarkup(avatar, PERSON_ICON);
    return;
  }
  avatar.textContent = view.initial;
  if (!view.picture) return;
  const img = document.createElement('img');
  img.alt = '';
  // Picture hosts refuse some requests that carry a referrer.
  img.referrerPolicy = 'no-referrer';
  img.addEventListener('error', () => {
    if (img.isConnected) avatar.textContent = view.initial;
  }, { once: true });
  img.src = view.picture;
  avatar.replaceChildren(img);
}

// ---- chip and menu ----------------------------------------------------------------------------

const blurInside = (el) => {
  if (el.contains(document.activeElement)) document.activeElement.blur();
};

$('tb-chip').addEventListener('click', () => {
  const a = state.account;
  if (a && a.state === 'signed_in') {
    // The focus keeps the menu open.
    $('tb-user').classList.remove('is-shut');
    $('tb-chip').focus({ preventScroll: true });
    return;
  }
  $('tb-chip').blur();
  startSignIn();
});
$('tb-account').addEventListener('click', () => {
  $('tb-account').blur();
  openSettings('account');
});
$('tb-signout').addEventListener('click', () => {
  $('tb-signout').blur();
  signOut();
});
// Escape gives the focus back to the chip and shuts the menu, which stays shut while the chip keeps
// the focus: until the chip is pressed again, the pointer comes over the block, or the focus leaves.
$('tb-user').addEventListener('keydown', (e) => {
  if (e.key !== 'Escape') return;
  $('tb-user').classList.add('is-shut');
  $('tb-chip').focus({ preventScroll: true });
});
$('tb-user').addEventListener('mouseenter', () => $('tb-user').classList.remove('is-shut'));
// A window that loses the focus keeps the chip's, and with it the shut menu.
$('tb-user').addEventListener('focusout', (e) => {
  const inside = e.relatedTarget instanceof Node && $('tb-user').contains(e.relatedTarget);
  if (!inside && document.hasFocus()) $('tb-user').classList.remove('is-shut');
});
// The title bar's drag area takes no focus, so a press there could not close the menu by itself.
document.addEventListener('mousedown', (e) => {
  const block = $('tb-user');
  if (!(e.target instanceof Node) || block.contains(e.target)) return;
  blurInside(block);
}, true);

// ---- signing in and out -----------------------------------------------------------------------

function pageLanguage() {
  return typeof i18n === 'object' && i18n && typeof i18n.lang === 'string' ? i18n.lang : 'en';
}

// The browser sign-in with its waiting dialog; true once signed in.
async function startSignIn() {
  for (;;) {
    let finished = false;
    let gaveUp = false;
    const waiting = modal(tr('Waiting for your browser'),
      fillLine(tr('Sign in on the {host} page that opens, with the same sign-in as the website. The Hub carries on by itself.\n\nKestrip in Unreal on this PC uses the same sign-in.'), { host: isolated(SITE_HOST) }),
      [{ label: tr('Cancel'), value: 'cancel' }]);
    const cancelButton = $('modal-actions').querySelector('button');
    waiting.then(() => {
      // Cancel or Escape; a dialog that took the waiting dialog's place leaves the sign-in running.
      if (finished || !cancelButton.isConnected) return;
      gaveUp = true;
      invoke('cancel_sign_in').catch(() => {});
    });
    let error = null;
    try {
      await invoke('sign_in', { lang: pageLanguage() });
    } catch (e) {
      error = String(e);
    }
    finished = true;
    // Only the waiting dialog itself is closed, never one that was opened meanwhile.
    if (cancelButton.isConnected && !$('modal').hidden) cancelButton.click();
    if (error === null) {
      await refreshAccount(true);
      if (gaveUp) return false;
      toast(tr('Signed in'));
      return true;
    }
    if (gaveUp || error === 'canceled') {
      toast(tr('Sign-in canceled'));
      return false;
    }
    const again = await modal(tr('Sign-in did not finish'), nativeLines(error),
      [{ label: tr('Close'), value: false }, { label: tr('Try again'), value: true, kind: 'primary' }]);
    if (again !== true) return false;
  }
}

// Asks before a download that needs a sign-in; true once signed in.
async function askSignIn(a) {
  const renew = !!a && a.state === 'renew';
  const message = a && textOf(a.message) ? nativeLines(textOf(a.message)) : tr('Sign in with your Skarnel account to download templates.');
  const answer = await modal(renew ? tr('Your sign-in expired') : tr('Sign in to get this template'), message,
    [{ label: tr('Cancel'), value: false }, { label: tr('Sign in'), value: true, kind: 'primary' }]);
  if (answer !== true) return false;
  return startSignIn();
}

async function signOut() {
  const answer = await modal(tr('Sign out of Kestrip?'), tr('This signs you out of Kestrip on this PC, in the Hub and in Unreal.'),
    [{ label: tr('Cancel'), value: false }, { label: tr('Sign out'), value: true, kind: 'danger' }]);
  if (answer !== true) return;
  try {
    await invoke('sign_out');
    toast(tr('Signed out'));
  } catch (e) {
    info(tr('Could not sign out'), nativeLines(e));
  }
  await refreshAccount(true);
}

function loadAccount() {
  $('acct-line').textContent = tr('Checking your Kestrip sign-in…');
  $('acct-hint').textContent = '';
  return refreshAccount(true);
}

$('acct-signin').addEventListener('click', () => startSignIn());
$('acct-signout').addEventListener('click', () => signOut());
$('acct-check').addEventListener('click', () => loadAccount());

// A sign-in or renewal done in Unreal shows when the user comes back.
window.addEventListener('focus', () => {
  if (Date.now() - accountStarted > ACCOUNT_FOCUS_MS) refreshAccount();
});
setInterval(() => {
  if (document.hasFocus()) refreshAccount();
}, ACCOUNT_EVERY_MS);

// ---- the settings panes -----------------------------------------------------------------------

const TOGGLES = [
  ['set-auto-kestrip', 'auto_update_kestrip', 'autoUpdateKestrip'],
  ['set-auto-hub', 'auto_update_hub', 'autoUpdateHub'],
  ['set-startup', 'start_with_windows', 'startWithWindows'],
  ['set-minimized', 'start_minimized', 'startMinimized'],
];
function showCatalogPath(path) {
  setText($('catalog-path'), textOf(path) ? isolated(textOf(path)) : tr('Used only when the server list is not available.'));
}

async function loadSettings() {
  loadAccount();
  try {
    const settings = await invoke('get_settings');
    if (isObject(settings)) {
      state.settings = settings;
      $('set-auto-kestrip').checked = settings.auto_update_kestrip === true;
      $('set-auto-hub').checked = settings.auto_update_hub === true;
      $('set-startup').checked = settings.start_with_windows === true;
      $('set-minimized').checked = settings.start_minimized !== false;
      syncMinimized();
      showCatalogPath(settings.catalog_path);
    }
  } catch (_) {
    // the toggles keep what they showed
  }
  if (state.notes) {
    const line = tr('Skarnel Hub v{version}', { version: textOf(state.notes.version) });
    $('set-foot-version').textContent = line;
    $('hub-version-line').textContent = line;
    setText($('hub-version-hint'), textOf(state.notes.note) ? nativeLines(textOf(state.notes.note)) : tr('Look for a new version of the Hub now.'));
  }
}

// "Start minimized" matters only when the program starts with Windows; it keeps its value.
function syncMinimized() {
  const off = !$('set-startup').checked;
  $('set-minimized').disabled = off;
  $('set-minimized-row').classList.toggle('is-disabled', off);
}

async function saveSettings() {
  const args = {};
  for (const [id, , arg] of TOGGLES) args[arg] = $(id).checked;
  try {
    await invoke('set_settings', args);
    if (state.settings) {
      for (const [id, key] of TOGGLES) state.settings[key] = $(id).checked;
    }
    toast(tr('Saved'));
  } catch (e) {
    toast(nativeLines(e), true);
  }
  updateStatus();
}

for (const [id] of TOGGLES) {
  $(id).addEventListener('change', () => {
    syncMinimized();
    saveSettings();
  });
}

// A new catalog setting empties the list, so that the Templates page reads it again.
async function chooseCatalog(clear) {
  try {
    const path = await invoke('choose_catalog', { clear });
    showCatalogPath(clear ? '' : path);
    if (state.settings) state.settings.catalog_path = clear ? '' : textOf(path);
  } catch (e) {
    toast(nativeLines(e), true);
    return;
  }
  state.templates = [];
  state.tplSource = '';
  if (state.page === 'templates') loadTemplates();
}
$('catalog-pick').addEventListener('click', () => chooseCatalog(false));
$('catalog-clear').addEventListener('click', () => chooseCatalog(true));

$('about-site').title = SITE_HOST;

// ---- the program's own update -----------------------------------------------------------------

let hubUpdate = null;

async function checkHub(manual) {
  let v;
  try {
    v = await invoke('version_info');
  } catch (e) {
    if (manual) toast(nativeLines(e), true);
    return;
  }
  if (!isObject(v)) return;
  const update = v.update === true;
  hubUpdate = update ? v : null;
  // The Store updates a Store copy.
  $('set-auto-hub').closest('.settings-row').hidden = v.store === true;
  if (manual && v.store === true) {
    toast(tr('Skarnel Hub updates come from the Microsoft Store'));
    return;
  }
  $('hub-banner').hidden = !update;
  $('hub-banner-text').textContent = tr('Skarnel Hub v{latest} is available (you have v{current}).',
    { latest: textOf(v.latest), current: textOf(v.current) });
  if (manual && !update) toast(fillLine(tr('Skarnel Hub v{version} is the latest version'), { version: isolated(textOf(v.current)) }));
  if (manual && update) {
    toast(fillLine(tr('Skarnel Hub v{version} is available. Use "Update Skarnel Hub" at the top of the window.'), { version: isolated(textOf(v.latest)) }));
    // The banner lies behind the Settings pop-up.
    $('hub-version-hint').textContent = tr('Version {version} is available.', { version: textOf(v.latest) });
  }
  $('hub-version-line').textContent = tr('Skarnel Hub v{current}', { current: textOf(v.current) });
}

$('hub-check').addEventListener('click', async () => {
  const button = $('hub-check');
  button.disabled = true;
  try {
    await checkHub(true);
  } finally {
    button.disabled = false;
  }
});

$('hub-banner-btn').addEventListener('click', async () => {
  if (!hubUpdate) return;
  const button = $('hub-banner-btn');
  button.disabled = true;
  button.textContent = tr('Updating…');
  try {
    // On success the program replaces itself and restarts: no answer comes.
    await invoke('update_manager', { url: textOf(hubUpdate.url) });
  } catch (e) {
    toast(fillLine(tr('Skarnel Hub update failed: {error}'), { error: isolated(String(e)) }), true);
  }
  button.disabled = false;
  button.textContent = tr('Update Skarnel Hub');
});
