'use strict';
// Skarnel Hub's page. Built from ui/src/*.js, joined in file-name order into main.js; every
// section shares the page-wide names below. Loaded last, after the tables, the flags, the language
// module and the template lists.

// ==== The page bridge ==========================================================================

const HUB = window.__HUB__;
const missingInterface = () => Promise.reject('The page interface is missing.');
const invoke = HUB ? HUB.core.invoke : missingInterface;
const listen = HUB ? HUB.event.listen : missingInterface;
const appWindow = HUB
  ? HUB.window.getCurrentWindow()
  : { minimize: missingInterface, toggleMaximize: missingInterface, isMaximized: missingInterface,
      onResized: missingInterface, close: missingInterface };

const $ = (id) => document.getElementById(id);

// ==== State ====================================================================================

const state = {
  page: 'apps',
  engines: [],
  projects: [],
  apps: [],
  desktop: null,
  templates: [],
  tplSource: '',
  account: null,
  accountError: '',
  settings: null,
  notes: null,
  view: 'grid',
  sort: 'name',
  appDetail: false,
  search: '',
  progress: new Map(),
  busy: new Set(),
};

// Nothing is drawn before the start sequence's first show(), so that the marked texts are still
// the page's English when they are translated.
let pageStarted = false;

// Browser storage holds only the page's own preferences; a storage that fails is ignored.
function storageOf(session) {
  return session ? window.sessionStorage : window.localStorage;
}
function storeGet(key, session) {
  try {
    return storageOf(session).getItem(key);
  } catch (_) {
    return null;
  }
}
function storeSet(key, value, session) {
  try {
    storageOf(session).setItem(key, value);
  } catch (_) {
    // not stored: the default comes back next time
  }
}
function storeRemove(key, session) {
  try {
    storageOf(session).removeItem(key);
  } catch (_) {
    // nothing to do
  }
}

// ==== Helpers ==================================================================================

// Byte counts in the page: "1.5 GB" from one GiB up, else whole MB (at least 1). Not translated.
function mb(bytes) {
  const n = Number(bytes);
  if (!n || !Number.isFinite(n) || n < 0) return '';
  const gb = n / 1073741824;
  if (gb >= 1) return gb.toFixed(1) + ' GB';
  return Math.max(1, Math.round(n / 1048576)) + ' MB';
}

function day(secs) {
  const n = Number(secs);
  if (!n || !Number.isFinite(n)) return '';
  const date = new Date(n * 1000);
  if (Number.isNaN(date.getTime())) return '';
  const style = { year: 'numeric', month: 'short', day: 'numeric' };
  try {
    return date.toLocaleDateString(i18n.lang, style);
  } catch (_) {
    return date.toLocaleDateString('en', style);
  }
}

const asList = (v) => (Array.isArray(v) ? v : []);

// ==== Markup ===================================================================================
// Markup is made only by the html tag: every value given to it is escaped, except a piece that
// html itself made, which passes as it is (a list of values and pieces is joined by the same
// rule; null and undefined give nothing). Only pieces reach innerHTML, through setMarkup,
// so no record, answer, typed text or translation can add an element or an attribute.

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
function esc(s) {
  if (s === null || s === undefined) return '';
  return String(s).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

class Markup {
  constructor(text) {
    this.text = text;
  }

  // A piece joined to text with "+" would lose its markup or smuggle it in as text: refused.
  toString() {
    throw new TypeError('A piece of markup goes into html`...`, not into a text.');
  }
}

function markupOf(value) {
  if (value instanceof Markup) return value.text;
  if (Array.isArray(value)) return value.map(markupOf).join('');
  return esc(value);
}

// A line break in a template and the indentation after it are not part of the markup, so that a
// long piece can be written over several lines.
const templateParts = new WeakMap();

function html(strings, ...values) {
  let parts = templateParts.get(strings);
  if (!parts) {
    parts = strings.map((s) => s.replace(/\n\s*/g, ''));
    templateParts.set(strings, parts);
  }
  let text = parts[0];
  for (let i = 0; i < values.length; i++) text += markupOf(values[i]) + parts[i + 1];
  return new Markup(text);
}

// A line of text with pieces in it: the line is escaped and each {name} takes the named value,
// escaped unless it is a piece. A translation that needs an element in it (a button, an isolated
// value) is filled this way, after tr() gave the line with its placeholders.
function fillLine(line, values) {
  const parts = String(line).split(/\{([A-Za-z0-9_]+)\}/);
  let text = '';
  for (let i = 0; i < parts.length; i++) {
    if (i % 2 === 0) text += esc(parts[i]);
    else text += Object.hasOwn(values, parts[i]) ? markupOf(values[parts[i]]) : esc('{' + parts[i] + '}');
  }
  return new Markup(text);
}

// A value inside a translated line keeps its own direction (a size, a path or a name in a
// right-to-left sentence).
const isolated = (value) => html`<bdi>${value}</bdi>`;

// Pieces one after another with a text between them (a line break shows in a dialog or a toast).
const joined = (pieces, between) => html`${pieces.map((piece, i) => html`${i ? between : ''}${piece}`)}`;

// The native side's own sentences (its errors and notes) stay English in every language: each
// line reads in its own direction, so that a right-to-left page keeps its full stop at its end.
const nativeLines = (text) => joined(String(text).split('\n').map(isolated), '\n');

// A plain value given here shows as text.
function setMarkup(el, piece) {
  el.innerHTML = markupOf(piece);
}

function replaceWithMarkup(el, piece) {
  const holder = document.createElement('template');
  setMarkup(holder, piece);
  el.replaceWith(holder.content);
}

// The flags are the one piece made elsewhere: flags.js draws them from its own constants, the
// country only choosing a drawing.
const flagMarkup = (country) => new Markup(flagSvg(country));

// ==== Actions ==================================================================================
// A control says what it does (data-action="update"); the row it belongs to carries its key on
// the card around it (data-path, data-app, data-tpl, ...). One click listener per page looks the
// action up in the page's table, so that a redraw attaches nothing. A holder that is not a button
// but takes the focus (a card with a tabindex) runs its action on Enter and Space too.

function delegateActions(root, actions) {
  const run = (control, e) => {
    const name = control.dataset.action;
    if (Object.hasOwn(actions, name)) actions[name](control, e);
  };
  root.addEventListener('click', (e) => {
    const control = e.target instanceof Element ? e.target.closest('[data-action]') : null;
    if (control && root.contains(control) && !control.disabled) run(control, e);
  });
  root.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    const control = e.target;
    if (!(control instanceof HTMLElement) || control.tagName === 'BUTTON' || !control.dataset.action) return;
    e.preventDefault();
    run(control, e);
  });
}

// ==== Toast ====================================================================================

// A text, or a piece (a translated line with isolated values, the native side's lines).
const setText = (el, text) => (text instanceof Markup ? setMarkup(el, text) : (el.textContent = String(text)));

let toastTimer = 0;
function toast(msg, isErr) {
  const el = $('toast');
  setText(el, msg);
  el.classList.toggle('err', !!isErr);
  el.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(hideToast, isErr ? 6000 : 3400);
}
function hideToast() {
  clearTimeout(toastTimer);
  toastTimer = 0;
  $('toast').classList.remove('show');
}

// ==== Dialog ===================================================================================

// The one dialog element. A new dialog takes it over: the one it replaces answers null and
// never touches the dialog that took its place. `extra` is a piece of markup under the body.
let openDialog = null;

function modal(title, body, buttons, extra) {
  if (openDialog) openDialog.finish(null, true);
  const back = document.activeElement;
  setText($('modal-title'), title);
  setText($('modal-body'), body);
  setMarkup($('modal-extra'), extra || html``);
  const actions = $('modal-actions');
  actions.replaceChildren();
  return new Promise((resolve) => {
    const dialog = { values: [] };
    const onKey = (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      dialog.finish(null, false);
    };
    dialog.finish = (value, takenOver) => {
      if (openDialog !== dialog) return;
      openDialog = null;
      document.removeEventListener('keydown', onKey, true);
      if (!takenOver) {
        $('modal').hidden = true;
        if (back && back.isConnected && typeof back.focus === 'function') back.focus({ preventScroll: true });
      }
      resolve(value);
    };
    let first = null;
    let strong = null;
    for (const b of asList(buttons)) {
      const el = document.createElement('button');
      el.type = 'button';
      el.className = 'btn ' + (b.kind === 'primary' ? 'btn-primary' : b.kind === 'danger' ? 'btn-danger' : 'btn-ghost');
      el.textContent = String(b.label);
      el.dataset.index = String(dialog.values.length);
      dialog.values.push(b.value);
      actions.append(el);
      first = first || el;
      if (!strong && (b.kind === 'primary' || b.kind === 'danger')) strong = el;
    }
    openDialog = dialog;
    // Capture, so that an Escape meant for the dialog never reaches the layers under it.
    document.addEventListener('keydown', onKey, true);
    $('modal').hidden = false;
    $('modal-scroll').scrollTop = 0;
    const focus = strong || first;
    if (focus) focus.focus({ preventScroll: true });
  });
}

$('modal-actions').addEventListener('click', (e) => {
  const button = e.target instanceof Element ? e.target.closest('button[data-index]') : null;
  if (button && openDialog) openDialog.finish(openDialog.values[Number(button.dataset.index)], false);
});

function info(title, body) {
  return modal(title, body, [{ label: tr('OK'), value: true, kind: 'primary' }]);
}

// ==== Focus trap ===============================================================================

function openLayer() {
  for (const id of ['modal', 'settings-overlay', 'tpl-detail']) {
    const el = $(id);
    if (el && !el.hidden) return el;
  }
  return null;
}

function focusables(layer) {
  return Array.from(layer.querySelectorAll('button, input, select, textarea, [tabindex]')).filter(
    (el) => el.tabIndex !== -1 && !el.disabled && el.getClientRects().length > 0);
}

document.addEventListener('keydown', (e) => {
  if (e.key !== 'Tab') return;
  const layer = openLayer();
  if (!layer) return;
  const items = focusables(layer);
  if (!items.length) return;
  const at = items.indexOf(document.activeElement);
  if (at < 0 || (e.shiftKey && at === 0) || (!e.shiftKey && at === items.length - 1)) {
    e.preventDefault();
    items[e.shiftKey ? items.length - 1 : 0].focus();
  }
});

// ==== Card menu ================================================================================

let menuAnchor = null;
let menuItems = [];

function closeMenu(giveFocusBack) {
  const menu = $('menu');
  if (menu.hidden) return;
  menu.hidden = true;
  menuItems = [];
  const anchor = menuAnchor;
  menuAnchor = null;
  if (giveFocusBack && anchor && anchor.isConnected) anchor.focus({ preventScroll: true });
}

// An item {label, run, danger, busy}: while `busy()` answers true the item is disabled (also when
// that changes while the menu is open: every draw of the page calls syncMenu).
function openMenu(anchor, items) {
  const menu = $('menu');
  menuItems = asList(items);
  setMarkup(menu, menuItems.map((item, i) =>
    html`<button type="button" class="menu-item${item.danger ? ' danger' : ''}" role="menuitem" data-index="${i}">${item.label}</button>`));
  syncMenu();
  menu.hidden = false;
  const a = anchor.getBoundingClientRect();
  const w = menu.offsetWidth;
  const h = menu.offsetHeight;
  // It opens over its card: from the button's end edge towards the page's start.
  const toward = document.documentElement.dir === 'rtl' ? a.left : a.right - w;
  const left = Math.max(8, Math.min(toward, window.innerWidth - w - 8));
  const top = a.bottom + h + 8 > window.innerHeight ? a.top - h - 4 : a.bottom + 4;
  menu.style.left = left + 'px';
  menu.style.top = top + 'px';
  menuAnchor = anchor;
  const first = menu.querySelector('button:not(:disabled)');
  if (first) first.focus({ preventScroll: true });
}

function syncMenu() {
  const buttons = $('menu').querySelectorAll('.menu-item');
  menuItems.forEach((item, i) => {
    if (buttons[i]) buttons[i].disabled = typeof item.busy === 'function' && !!item.busy();
  });
}

$('menu').addEventListener('click', (e) => {
  const button = e.target instanceof Element ? e.target.closest('.menu-item') : null;
  const item = button && !button.disabled ? menuItems[Number(button.dataset.index)] : null;
  if (!item) return;
  // The focus goes back to the "…" button before the item runs: a dialog the item opens gives it
  // back there when it closes, and an item without one leaves it there, not on the hidden menu.
  closeMenu(true);
  item.run();
});

document.addEventListener('click', (e) => {
  if ($('menu').hidden) return;
  const target = e.target instanceof Element ? e.target : null;
  if (target && (target.closest('#menu') || target.closest('.btn-more'))) return;
  closeMenu(false);
});
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && !$('menu').hidden) closeMenu(true);
});
$('content').addEventListener('scroll', () => closeMenu(false), { passive: true });
window.addEventListener('resize', () => closeMenu(false));
