
// ==== Templates page ===========================================================================
// The catalog in collapsible category sections of cards, the details window of one template and
// the Get flow that turns a template into a project folder, following the running job through
// its "template-progress" events.

const TPL_META = window.TEMPLATE_META && typeof window.TEMPLATE_META === 'object' ? window.TEMPLATE_META : {};

const TPL_CATEGORIES = [
  { key: 'Locomotion', label: tr('Locomotion and Movement') },
  { key: 'Combat', label: tr('Combat') },
  { key: 'Interaction', label: tr('Interaction and Stealth') },
  { key: 'Camera', label: tr('Camera') },
  { key: 'Other', label: tr('Other') },
];
const CATEGORY_LABEL = Object.fromEntries(TPL_CATEGORIES.map((c) => [c.key, c.label]));

// Phases after which a download no longer runs.
const TPL_ENDED = new Set(['done', 'failed', 'canceled']);

// The folder errors of download_template, answered by reopening the folder dialog.
const TPL_FOLDER_ERRORS = ['already exists and is not empty', 'Give the project a folder name', 'Pick a folder for the project',
  'cannot write to'];

state.tplOpen = {};
state.detailId = null;

// At most one, consumed by the run of the Get flow that the folder error starts at once.
let tplRetry = null;

const tplText = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));

function tplMeta(id) {
  const row = typeof id === 'string' && Object.hasOwn(TPL_META, id) ? TPL_META[id] : null;
  return row && typeof row === 'object' ? row : null;
}

function tplCategory(t) {
  const row = tplMeta(t.id);
  return row && Object.hasOwn(CATEGORY_LABEL, row.category) ? row.category : 'Other';
}

const tplEngine = (t) => tplText(t.engine) || '?';

// A size or an engine version inside a line keeps its own direction in a right-to-left page
// ("350 MB", not "MB 350"); an isolate of its own changes nothing in a left-to-right one.
const ltrValue = (s) => (document.documentElement.dir === 'rtl' ? '\u2068' + s + '\u2069' : s);
const sizeText = (bytes) => {
  const size = mb(bytes);
  return size ? ltrValue(size) : '';
};

function tplRunning(id) {
  const p = state.progress.get(id);
  return p && !TPL_ENDED.has(p.phase) ? p : null;
}

function tplSearchText(t) {
  return [tplText(t.title), 'UE ' + tplEngine(t), mb(t.size_bytes), tr('Full Unreal project')].filter(Boolean).join(' ');
}

function tplProgressView(p) {
  const received = Number(p && p.received) || 0;
  const total = Number(p && p.total) || 0;
  const phase = p && p.phase;
  let label;
  if (phase === 'resolving') label = tr('Asking the server for the download');
  else if (phase === 'downloading') {
    label = total ? tr('Downloading {done} of {total}', { done: sizeText(received), total: sizeText(total) })
      : tr('Downloading {done}', { done: sizeText(received) });
  } else if (phase === 'verifying') label = tr('Checking the download');
  else if (phase === 'extracting') label = tr('Unpacking the project');
  else if (phase === 'kestrip') label = tr('Updating Kestrip in the project');
  else label = tr('Working');
  const width = phase !== 'downloading' ? 100 : total ? Math.min(100, (100 * received) / total) : 0;
  return { label, width };
}

const progressBar = (width) => html`<div class="bar"><div style="width:${width}%"></div></div>`;

function progressBlock(p) {
  const v = tplProgressView(p);
  return html`<div class="progress"><span>${v.label}…</span>${progressBar(v.width)}</div>`;
}

// ---- what the page lists ----------------------------------------------------------------------

function tplList() {
  const shown = state.templates.filter((t) => t && typeof t === 'object' && typeof t.id === 'string' && matches(tplSearchText(t).toLowerCase()));
  return sortRows(shown, (t) => t.title, (t) => t.engine, () => 0);
}

function tplSections(list) {
  return TPL_CATEGORIES.map((c) => ({ ...c, items: list.filter((t) => tplCategory(t) === c.key) })).filter((s) => s.items.length);
}

function detailList() {
  return tplSections(tplList()).flatMap((s) => s.items);
}

// ---- cards ------------------------------------------------------------------------------------

const CUBE_PLACEHOLDER = html`<div class="tpl-placeholder"><img src="cube.png" alt=""></div>`;
const CHEV_ICON = html`<svg class="tpl-chev" viewBox="0 0 16 16" aria-hidden="true"><path d="M4 6l4 4 4-4"/></svg>`;

function tplCard(t) {
  const id = tplText(t.id);
  const row = tplMeta(id);
  const picture = tplText(t.thumbnail_url) || (row && row.thumb === true ? `thumbs/${id}.jpg` : '');
  const media = picture ? html`<img class="tpl-img" src="${picture}" alt="" loading="lazy">` : CUBE_PLACEHOLDER;
  const facts = [ltrValue('UE ' + tplEngine(t)), sizeText(t.size_bytes), tr('Full Unreal project')].filter(Boolean).join(' · ');
  const p = tplRunning(id);
  const button = p
    ? html`<button type="button" class="btn tpl-get act-cancel" data-action="cancel">${tr('Cancel')}</button>`
    : html`<button type="button" class="btn btn-primary tpl-get act-get" data-action="get">${tr('Get')}</button>`;
  return html`<div class="tpl-card" data-tpl="${id}" data-action="detail" tabindex="0" aria-label="${t.title}">
    <div class="tpl-media">${media}<div class="tpl-shade"></div></div>
    <div class="tpl-body"><div class="tpl-title">${t.title}</div><div class="tpl-facts">${facts}</div>
    ${p ? progressBlock(p) : ''}
    <div class="tpl-actions">${button}</div></div></div>`;
}

function tplSection(s) {
  const closed = state.tplOpen[s.key] === true && !state.search;
  const n = s.items.length;
  return html`<section class="tpl-group${closed ? ' is-closed' : ''}" data-cat="${s.key}">
    <button type="button" class="tpl-group-head" data-action="group" aria-expanded="${closed ? 'false' : 'true'}">${CHEV_ICON}
    <span class="tpl-group-title">${s.label}</span>
    <span class="tpl-group-count">${n === 1 ? tr('1 template') : tr('{n} templates', { n })}</span></button>
    <div class="tpl-grid${state.view === 'list' ? ' is-list' : ''}">${s.items.map(tplCard)}</div></section>`;
}

const cancelTemplate = () => invoke('cancel_template').catch(() => {});

function renderTemplates() {
  if (state.detailId !== null) renderTemplateDetail();
  const grid = $('tpl-grid');
  if (!state.templates.length) {
    if (!templatesLoading()) setMarkup(grid, html`<div class="empty">${tr('No templates to show yet.')}</div>`);
    return;
  }
  const sections = tplSections(tplList());
  setMarkup(grid, sections.length ? sections.map(tplSection) : html`<div class="empty">${tr('Nothing matches your search.')}</div>`);
}

// The clip exists only while the pointer is over its card. Enter and leave do not bubble: the
// grid hears them of every card in the capture phase.
$('tpl-grid').addEventListener('pointerenter', (e) => {
  const card = e.target;
  if (!(card instanceof Element) || !card.matches('.tpl-card') || card.querySelector('.tpl-hover-clip')) return;
  const src = typeof window.pickHoverClip === 'function' ? window.pickHoverClip(card.dataset.tpl) : null;
  const media = src && card.querySelector('.tpl-media');
  if (!media) return;
  const clip = document.createElement('img');
  clip.className = 'tpl-hover-clip';
  clip.alt = '';
  clip.src = src;
  media.insertBefore(clip, media.querySelector('.tpl-shade'));
}, true);
$('tpl-grid').addEventListener('pointerleave', (e) => {
  const card = e.target;
  if (!(card instanceof Element) || !card.matches('.tpl-card')) return;
  for (const clip of card.querySelectorAll('.tpl-hover-clip')) clip.remove();
}, true);

// A thumbnail that does not load (a missing file, or a host the policy refuses) becomes the
// placeholder, once (the placeholder's own picture is one of the page's files).
$('tpl-grid').addEventListener('error', (e) => {
  if (e.target instanceof Element && e.target.matches('.tpl-img')) replaceWithMarkup(e.target, CUBE_PLACEHOLDER);
}, true);

// Patches the label and bar of one card, so that the grid (with its hover clip and pointer state)
// stays; false when the card has to be drawn again.
function patchTplProgress(p) {
  const card = $('tpl-grid').querySelector(`.tpl-card[data-tpl="${CSS.escape(tplText(p.id))}"]`);
  const block = card && card.querySelector('.progress');
  if (!block) return false;
  const v = tplProgressView(p);
  block.querySelector('span').textContent = v.label + '…';
  block.querySelector('.bar > div').style.width = v.width + '%';
  return true;
}

listen('template-progress', (e) => {
  const p = e && e.payload;
  if (!p || typeof p !== 'object' || typeof p.id !== 'string') return;
  const removed = TPL_ENDED.has(p.phase);
  if (removed) state.progress.delete(p.id);
  else state.progress.set(p.id, { phase: p.phase, received: p.received, total: p.total });
  if (state.page !== 'templates') return;
  if (state.detailId !== null) renderTemplateDetail();
  if (removed || !patchTplProgress(p)) render();
}).catch(() => {});

// ---- the details window -----------------------------------------------------------------------

const STEP_PREV = html`<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M15 5l-7 7 7 7"/></svg>`;
const STEP_NEXT = html`<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M9 5l7 7-7 7"/></svg>`;
const STEP_CLOSE = html`<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M6 6l12 12M18 6L6 18"/></svg>`;
const PLAY_ICON = html`<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M8 5.5v13l11-6.5z"/></svg>`;
const DETAIL_CUBE = html`<img class="tdl-cube" src="cube.png" alt="">`;

function tplFeatures(engine) {
  return [
    ['01', tr('A full Unreal project'),
      tr('Open it in Unreal Engine {engine} and press Play. The project files are yours to read, change and build your game on.', { engine })],
    ['02', tr('Kestrip already inside'),
      tr('The latest Kestrip is installed in the project, so you can ask it to explain or adapt the system right away.')],
    ['03', tr('One click to start'), tr('The Hub downloads it, unpacks it into its own folder and opens it in Unreal. No setup steps.')],
  ];
}

function openTemplateDetail(id) {
  state.detailId = id;
  renderTemplateDetail();
  if (state.detailId === null) return;
  const overlay = $('tpl-detail');
  overlay.hidden = false;
  overlay.scrollTop = 0;
  const close = overlay.querySelector('.tdl-close');
  if (close) close.focus({ preventScroll: true });
}

function closeTemplateDetail() {
  const id = state.detailId;
  state.detailId = null;
  $('tpl-detail').hidden = true;
  const card = id === null ? null : $('tpl-grid').querySelector(`.tpl-card[data-tpl="${CSS.escape(tplText(id))}"]`);
  if (card && !$('page-templates').hidden) card.focus({ preventScroll: true });
}

function stepTemplateDetail(dir) {
  const list = detailList();
  const i = list.findIndex((t) => t.id === state.detailId);
  if (i < 0 || !list.length) return;
  const n = list.length;
  state.detailId = list[(i + dir + n) % n].id;
  renderTemplateDetail();
  const overlay = $('tpl-detail');
  overlay.scrollTop = 0;
  // The button that was pressed has been drawn anew: keep the keyboard where it was.
  const again = overlay.querySelector(dir < 0 ? '.tdl-prev' : '.tdl-next');
  if (again && overlay.contains(document.activeElement) === false) again.focus({ preventScroll: true });
}

function renderTemplateDetail() {
  const t = state.templates.find((x) => x && typeof x === 'object' && x.id === state.detailId);
  if (!t) {
    closeTemplateDetail();
    return;
  }
  const overlay = $('tpl-detail');
  const hadFocus = overlay.contains(document.activeElement) ? document.activeElement.dataset.focus : null;
  const id = tplText(t.id);
  const row = tplMeta(id);
  const thumb = row && row.thumb === true ? `thumbs/${id}.jpg` : '';
  const video = row && typeof row.video === 'string' ? row.video : '';
  const label = CATEGORY_LABEL[tplCategory(t)];
  const engine = tplEngine(t);
  const size = sizeText(t.size_bytes);
  const list = detailList();
  const at = list.findIndex((x) => x.id === t.id);
  const kicker = tr('Template details') + (list.length ? ` · ${at + 1} / ${list.length}` : '');
  const p = tplRunning(id);
  const view = p ? tplProgressView(p) : null;
  const main = p
    ? html`<button type="button" class="btn tdl-btn act-cancel" data-action="cancel" data-focus="main">${tr('Cancel') + (p.phase === 'downloading' ? ` ${Math.floor(view.width)}%` : '')}</button>`
    : html`<button type="button" class="btn btn-primary tdl-btn act-get" data-action="get" data-focus="main">${tr('Get')}</button>`;
  const meta = ltrValue('UE ' + engine) + (size ? ' · ' + tr('{size} download', { size }) : '');
  const picture = thumb ? html`<img class="tdl-img" src="${thumb}" alt="">` : '';
  const rows = [[tr('Engine'), tr('Unreal Engine {engine}', { engine })], [tr('Category'), label]];
  if (size) rows.push([tr('Download'), size]);

  setMarkup(overlay, html`<div class="tdl-window" data-tpl="${id}" role="dialog" aria-modal="true" aria-label="${t.title}">
    <div class="tdl-head"><div class="tdl-top"><span class="tdl-kicker">${kicker}</span><span class="tdl-steps">
    <button type="button" class="tdl-step tdl-prev" data-action="prev" data-focus="prev" title="${tr('Previous template')}" aria-label="${tr('Previous template')}">${STEP_PREV}</button>
    <button type="button" class="tdl-step tdl-next" data-action="next" data-focus="next" title="${tr('Next template')}" aria-label="${tr('Next template')}">${STEP_NEXT}</button>
    <button type="button" class="tdl-step tdl-close" data-action="close" data-focus="close" title="${tr('Close (Esc)')}" aria-label="${tr('Close')}">${STEP_CLOSE}</button>
    </span></div>
    <div class="tdl-hero"><div class="tdl-icon">${picture || DETAIL_CUBE}</div>
    <div class="tdl-titles"><div class="tdl-title">${t.title}</div><div class="tdl-tagline">${label}</div>
    <div class="tdl-meta">${meta}</div></div><div class="tdl-actions">${main}</div></div>
    <div class="tdl-links">${video ? html`<button type="button" class="btn tdl-link act-video" data-action="video" data-focus="video">${tr('Watch video') + ' \u2197'}</button>` : ''}</div>
    ${view ? html`<div class="progress tdl-progress">${progressBar(view.width)}</div>` : ''}
    </div>
    <div class="tdl-body"><div class="tdl-col">
    <div class="tdl-media">${picture || CUBE_PLACEHOLDER}${
  video ? html`<button type="button" class="tdl-play act-video" data-action="video" data-focus="play" aria-label="${tr('Watch the video on YouTube')}">${PLAY_ICON}</button>` : ''}
    </div><div class="tdl-caption">${video ? tr('Watch the system in action on YouTube') : tr('Skarnel template')}</div>
    <p class="tdl-desc">${tr('A complete Unreal Engine {engine} project built around the {title}. Open it, play it, and build your game on top of it instead of starting from scratch.', { engine, title: tplText(t.title) })}</p>
    </div><div class="tdl-col">
    <div class="tdl-section">${'01 / ' + tr('What you get')}</div>
    ${tplFeatures(engine).map(([n, title, text]) => html`<div class="tdl-feature"><div class="tdl-feature-head"><span class="tdl-num">${n}</span>
    <span class="tdl-feature-title">${title}</span></div><div class="tdl-feature-text">${text}</div></div>`)}
    <div class="tdl-section">${'02 / ' + tr('Details')}</div>
    <div class="tdl-table">${rows.map(([k, v]) => html`<div class="tdl-row"><span class="tdl-key">${k}</span><span class="tdl-value">${v}</span></div>`)}</div>
    </div></div></div>`);

  // A redraw (a progress event, a step) keeps the keyboard focus on the same control.
  if (hadFocus) {
    const again = overlay.querySelector(`[data-focus="${hadFocus}"]`) || overlay.querySelector('.tdl-close');
    again.focus({ preventScroll: true });
  }
}

$('tpl-detail').addEventListener('click', (e) => {
  if (e.target === e.currentTarget) closeTemplateDetail();
});
$('tpl-detail').addEventListener('error', (e) => {
  const img = e.target;
  if (!(img instanceof Element) || !img.matches('.tdl-img')) return;
  replaceWithMarkup(img, img.closest('.tdl-icon') ? DETAIL_CUBE : CUBE_PLACEHOLDER);
}, true);
// Capture: the layers above (Settings, the dialog) see their keys first and keep them.
document.addEventListener('keydown', (e) => {
  if ($('tpl-detail').hidden || !$('modal').hidden || !$('settings-overlay').hidden) return;
  if (e.key === 'Escape') closeTemplateDetail();
  else if (e.key === 'ArrowLeft') stepTemplateDetail(-1);
  else if (e.key === 'ArrowRight') stepTemplateDetail(1);
  else return;
  e.preventDefault();
}, true);
// A tab stands above the details window: pressing one goes back to the page it names.
for (const tab of document.querySelectorAll('.tb-tab')) {
  tab.addEventListener('click', () => {
    if (state.detailId !== null) closeTemplateDetail();
  });
}

// ---- the page's actions ---------------------------------------------------------------------

// The template of a control: of its card, or of the details window.
function templateOf(control) {
  const holder = control.closest('[data-tpl]');
  const id = holder ? holder.dataset.tpl : null;
  return state.templates.find((t) => t && typeof t === 'object' && t.id === id);
}
const onTemplate = (run) => (control) => {
  const t = templateOf(control);
  if (t) run(t);
};

const TEMPLATE_ACTIONS = {
  'group': (control) => {
    const key = control.closest('[data-cat]').dataset.cat;
    state.tplOpen[key] = !state.tplOpen[key];
    render();
  },
  'detail': onTemplate((t) => openTemplateDetail(t.id)),
  'get': onTemplate((t) => getTemplate(t)),
  'cancel': cancelTemplate,
  'prev': () => stepTemplateDetail(-1),
  'next': () => stepTemplateDetail(1),
  'close': closeTemplateDetail,
  'video': onTemplate((t) => {
    const row = tplMeta(t.id);
    invoke('open_video', { id: row && typeof row.video === 'string' ? row.video : '' }).catch((e) => toast(nativeLines(e), true));
  }),
};

delegateActions($('page-templates'), TEMPLATE_ACTIONS);
delegateActions($('tpl-detail'), TEMPLATE_ACTIONS);

// ---- the Get flow -----------------------------------------------------------------------------

// ASCII letters, digits, space, "_" and "-" stay where they stand; the rest goes.
function proposedName(t) {
  const name = tplText(t.title).replace(/[^A-Za-z0-9 _-]/g, '').trim().slice(0, 64);
  return name || tplText(t.id);
}

function askTemplateFolder(t, parent, name, retry) {
  const size = sizeText(t.size_bytes);
  const body = size
    ? tr('A full Unreal project ({size} download). It is unpacked into its own folder, and Kestrip inside it is updated to the latest build.', { size })
    : tr('A full Unreal project. It is unpacked into its own folder, and Kestrip inside it is updated to the latest build.');
  const extra = html`${retry ? html`<div class="field-error" role="alert">${retry.error}</div>` : ''}
    <div class="field"><label for="tpl-parent">${tr('Folder for the project')}</label><div class="field-row">
    <input id="tpl-parent" class="input" type="text" value="${parent}" autocomplete="off" spellcheck="false">
    <button id="tpl-browse" type="button" class="btn btn-sm">${tr('Browse…')}</button></div></div>
    <div class="field"><label for="tpl-name">${tr('Project folder name')}</label>
    <input id="tpl-name" class="input" type="text" value="${name}" autocomplete="off" spellcheck="false"></div>`;
  const answer = modal(fillLine(tr('Get {title}'), { title: isolated(tplText(t.title)) }), body,
    [{ label: tr('Cancel'), value: null }, { label: tr('Download'), value: 'download', kind: 'primary' }], extra);
  const parentBox = $('tpl-parent');
  const nameBox = $('tpl-name');
  const download = Array.from($('modal-actions').querySelectorAll('button')).pop();
  $('tpl-browse').addEventListener('click', async () => {
    try {
      const picked = await invoke('pick_folder', { start: parentBox.value });
      if (typeof picked === 'string' && picked) parentBox.value = picked;
    } catch (_) {
      // the box keeps its text
    }
  });
  for (const box of [parentBox, nameBox]) {
    box.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        download.click();
      }
    });
  }
  return answer.then((v) => (v === 'download' ? { parent: parentBox.value, name: nameBox.value } : null));
}

async function getTemplate(t, resume) {
  // A template of a local catalog needs no sign-in.
  if (state.tplSource !== 'file') {
    let a = state.account;
    // The Kestrip plugin in Unreal may have renewed or made the sign-in since the last look.
    if (!a || a.state !== 'signed_in') a = await refreshAccount(true);
    if (!a) {
      info(tr('Could not check your sign-in'), state.accountError ? nativeLines(state.accountError) : tr('Try again.'));
      return;
    }
    if (a.state !== 'signed_in') {
      if (!(await askSignIn(a))) return;
      a = state.account;
      if (!a || a.state !== 'signed_in') {
        const why = state.accountError || (a && tplText(a.message));
        info(tr('Could not check your sign-in'), why ? nativeLines(why) : tr('Try again.'));
        return;
      }
    }
  }

  const retry = tplRetry && tplRetry.id === t.id ? tplRetry : null;
  tplRetry = null;
  let parent = resume ? resume.parent : retry ? retry.parent : null;
  if (parent === null) {
    try {
      parent = tplText(await invoke('default_projects_dir'));
    } catch (_) {
      parent = '';
    }
  }
  let name = resume ? resume.name : retry ? retry.name : proposedName(t);
  if (!resume) {
    const chosen = await askTemplateFolder(t, parent, name, retry);
    if (!chosen) return;
    ({ parent, name } = chosen);
  }

  // The card shows the first phase and Cancel before the first event arrives.
  state.progress.set(t.id, { phase: 'resolving', received: 0, total: Number(t.size_bytes) || 0 });
  render();
  let result;
  let error = null;
  try {
    result = await invoke('download_template', { id: t.id, parent, name });
  } catch (e) {
    error = String(e);
  }
  state.progress.delete(t.id);
  render();

  if (error === null) {
    const r = result && typeof result === 'object' ? result : {};
    const dir = tplText(r.project_dir);
    const note = tplText(r.kestrip_note);
    const choice = await modal(fillLine(tr('{title} is ready'), { title: isolated(tplText(t.title)) }), nativeLines(dir + (note ? '\n\n' + note : '')), [
      { label: tr('Close'), value: 'close' },
      { label: tr('Show folder'), value: 'folder' },
      { label: tr('Open in Unreal'), value: 'open', kind: 'primary' },
    ]);
    if (choice === 'open') invoke('open_project', { uproject: tplText(r.uproject) }).catch((e) => toast(nativeLines(e), true));
    else if (choice === 'folder') invoke('open_folder', { path: dir }).catch((e) => toast(nativeLines(e), true));
    // The new project may carry a plugin copy.
    refresh();
    return;
  }
  if (error.startsWith('SIGN_IN:')) {
    const message = error.slice(8);
    if (resume) {
      info(tr('Sign-in not accepted'), nativeLines(message));
      return;
    }
    if (!(await askSignIn({ state: 'renew', message }))) return;
    await getTemplate(t, { parent, name });
    return;
  }
  if (TPL_FOLDER_ERRORS.some((s) => error.includes(s))) {
    // Reopen the dialog with what was typed instead of a toast that would lose it.
    tplRetry = { id: t.id, parent, name, error };
    await getTemplate(t);
    return;
  }
  toast(nativeLines(error), true);
}
