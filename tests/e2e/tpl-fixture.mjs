// Records as the native side answers them for the Templates page, the account and the program's
// own version, and the page opened with scripted answers on the Templates page.
import { ok } from './scripted.mjs';
import { openApps } from './apps-fixture.mjs';

export const GIB = 1073741824;

export function account(state, more = {}) {
  const signedIn = state === 'signed_in';
  return {
    state, email: signedIn ? 'ada@example.com' : '', build: signedIn ? 'release' : '',
    message: signedIn ? '' : 'Sign in to download templates.', name: signedIn ? 'Ada Lovelace' : '', avatar: '', ...more,
  };
}

export function template(id, title, more = {}) {
  return { id, title, system: '', description: '', engine: '5.4', size_bytes: 1.5 * GIB, sha256: '', thumbnail_url: '', live: true, ...more };
}

export const catalog = (templates, more = {}) => ok({ templates, source: 'server', message: '', ...more });

export const versionInfo = (more = {}) =>
  ok({ current: '2.1.7', latest: '', url: '', update: false, plugin_latest: '', store: false, ...more });

export const hubNotes = (more = {}) => ok({ version: '2.1.7', updated_from: '', note: '', last_check: 0, editor_open: false, ...more });

// Five templates of four categories (ids of the page's metadata) and one without a metadata row.
export const CATALOG = [
  template('climbing-system', 'Climbing System', { engine: '5.4' }),
  template('wall-run-system', 'Wall Run System', { engine: '5.5', size_bytes: 350 * 1048576 }),
  template('melee-combo-system', 'Melee Combo System', { engine: '5.3' }),
  template('stealth-takedowns', 'Stealth Takedowns', { engine: '5.5' }),
  template('photo-mode', 'Photo Mode', { engine: '5.4', size_bytes: 0 }),
  template('unlisted-system', 'Unlisted System', { engine: '', size_bytes: 0 }),
];

// The answers every page of these tests starts from: signed in, no program update, the catalog.
export function baseAnswers(more = {}) {
  return {
    account_info: ok(account('signed_in')), version_info: versionInfo(), hub_notes: hubNotes(),
    list_templates: catalog(CATALOG), default_projects_dir: ok('/home/ada/Documents/Unreal Projects'), ...more,
  };
}

// A fresh page (its own browser context) with scripted answers, shown on the Templates page once
// the catalog has been read.
export async function openTemplates(browser, host, answers = {}, options = {}) {
  const opened = await openApps(browser, host, baseAnswers(answers), options);
  await opened.page.waitForFunction(() => state.account !== null || state.accountError !== '');
  await opened.page.click('.tb-tab[data-page="templates"]');
  await opened.page.waitForFunction(() => !templatesLoading());
  return opened;
}

// One "template-progress" event from the native side, and the wait until the page holds it.
export async function progress(host, page, payload) {
  await host.control('emit', { event: 'template-progress', payload });
  await page.waitForFunction((p) => {
    const entry = state.progress.get(p.id);
    return ['done', 'failed', 'canceled'].includes(p.phase) ? !entry : entry && entry.phase === p.phase && entry.received === p.received;
  }, payload);
}

// What a user sees of one template card.
export function cardView(page, id) {
  return page.$eval(`.tpl-card[data-tpl="${id}"]`, (card) => ({
    picture: card.querySelector('.tpl-img')?.getAttribute('src') ?? (card.querySelector('.tpl-placeholder') ? 'placeholder' : null),
    title: card.querySelector('.tpl-title').textContent,
    facts: card.querySelector('.tpl-facts').textContent,
    progress: card.querySelector('.progress span')?.textContent ?? null,
    bar: card.querySelector('.progress .bar > div')?.style.width ?? null,
    button: [...card.querySelectorAll('.tpl-actions button')].map((b) => b.textContent + (b.classList.contains('act-get') ? ' (get)' : ' (cancel)')),
  }));
}

export function sections(page) {
  return page.$$eval('#tpl-grid > .tpl-group', (groups) => groups.map((g) => ({
    key: g.dataset.cat,
    title: g.querySelector('.tpl-group-title').textContent,
    count: g.querySelector('.tpl-group-count').textContent,
    closed: g.classList.contains('is-closed'),
    expanded: g.querySelector('.tpl-group-head').getAttribute('aria-expanded'),
    list: g.querySelector('.tpl-grid').classList.contains('is-list'),
    cards: [...g.querySelectorAll('.tpl-card')].map((c) => c.dataset.tpl),
  })));
}
