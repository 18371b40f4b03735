// Long texts on the page, measured in headless Chromium in every language at the narrow and the
// middle window size: long project names (one without a space), paths, an e-mail address, a
// template title without a space, a failure sentence and the labels of a running Update all. No
// part of a card, a settings row, the open account menu or the dialog overlaps another or leaves its
// box, and no text runs out of its box unless it ends there with an ellipsis; the account menu stays
// inside the window, its address cut with an ellipsis and whole in its tooltip.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { hostAndBrowser } from './support.mjs';
import { ok } from './scripted.mjs';
import { desktopApp, engineRow, lists, menuItem, openApps, otherApp, pluginApp, projectRow, settingsDone } from './apps-fixture.mjs';
import { account, baseAnswers, catalog, template } from './tpl-fixture.mjs';

let host, browser;
hostAndBrowser((started) => ({ host, browser } = started));

const NARROW = { width: 820, height: 560 };
const MIDDLE = { width: 1000, height: 700 };

const LONG_NAME = 'OpenWorldSurvivalPrototypeWithDynamicWeatherAndSeasons';
const SPACED_NAME = 'The Harbor of Many Lighthouses Extended Edition';
const OLD_PLUGIN = '/home/ada/Projects/Archive/Studio Prototypes/Old Harbor/Plugins/KestripLegacyEditorIntegration';
const FAILURE = 'failed: Could not reach the release server. Check your connection and try again.';
const EMAIL = 'augusta.ada.king.countess.of.lovelace.notes.on.the.analytical.engine.of.charles.babbage@example-engineering-studio-london.co.uk';
const CATALOG_PATH = '/home/ada/Documents/UnrealProjects/SharedCatalogs/TheStudioWideTemplateCatalogForAllOf2027Productions.json';
const LONG_TITLE = 'ThirdPersonTraversalSystemWithClimbingVaultingAndLedgeGrabs';

const answers = {
  ...baseAnswers({
    account_info: ok(account('signed_in', { email: EMAIL })),
    list_templates: catalog([template('climbing-system', LONG_TITLE), template('wall-run-system', 'Wall Run System')]),
  }),
  get_settings: ok({ ...settingsDone, catalog_path: CATALOG_PATH }),
  ...lists({
    engines: [engineRow('5.6'), engineRow('5.5', { status: 'notinstalled', installed: '' }),
      engineRow('5.4', { replaces: OLD_PLUGIN, status: 'update', installed: '1.2.0' })],
    projects: [projectRow(LONG_NAME, { status: 'update', installed: '1.4.0', auto: FAILURE }),
      projectRow(SPACED_NAME, { replaces: OLD_PLUGIN, status: 'update', installed: '1.2.0' })],
    apps: [pluginApp(), desktopApp({ installed: '0.8.0', status: 'update' }),
      otherApp('tools', { name: 'OrmandelAssetPipelineToolkitProfessional', installed: '1.0.0', status: 'update' })],
  }),
};

async function inLanguage(page, code) {
  await page.evaluate((c) => localStorage.setItem('hub.lang', c), code);
  await page.reload();
  await page.waitForFunction(() => typeof state === 'object' && state.checked && state.account !== null);
  await page.evaluate(() => document.fonts.ready);
}

// Every box of the shown containers against its container, its neighbours and its own text.
// `containers` maps a container selector to the selector of its parts, which must stay inside it
// and apart from each other.
function textFaults(page, containers) {
  return page.evaluate((groups) => {
    const faults = [];
    const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    const name = (el) => el.id ? '#' + el.id : el.className && typeof el.className === 'string'
      ? '.' + el.className.trim().split(/\s+/).join('.') : el.tagName.toLowerCase();
    const say = (el) => `${name(el)} "${el.textContent.trim().slice(0, 40)}"`;
    const clipsWithEllipsis = (el) => {
      const s = getComputedStyle(el);
      return s.textOverflow === 'ellipsis' && s.overflowX !== 'visible';
    };
    for (const [holderSel, partSel] of Object.entries(groups)) {
      for (const holder of document.querySelectorAll(holderSel)) {
        if (!shown(holder)) continue;
        const box = holder.getBoundingClientRect();
        const parts = [...holder.querySelectorAll(partSel)].filter(shown);
        for (const p of parts) {
          const r = p.getBoundingClientRect();
          if (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5) {
            faults.push(`${say(p)} leaves ${name(holder)} by ${Math.round(Math.max(box.left - r.left, r.right - box.right, box.top - r.top, r.bottom - box.bottom))} px`);
          }
        }
        parts.forEach((a, i) => parts.slice(i + 1).forEach((b) => {
          if (a.contains(b) || b.contains(a)) return;
          const x = a.getBoundingClientRect();
          const y = b.getBoundingClientRect();
          const w = Math.min(x.right, y.right) - Math.max(x.left, y.left);
          const h = Math.min(x.bottom, y.bottom) - Math.max(x.top, y.top);
          if (w > 0.5 && h > 0.5) faults.push(`${say(a)} overlaps ${say(b)} by ${Math.round(w)} x ${Math.round(h)} px`);
        }));
        // Each text against the box that holds it (the nearest box that is not an inline run).
        const walker = document.createTreeWalker(holder, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (!node.data.trim() || !shown(node.parentElement)) continue;
          let own = node.parentElement;
          while (['inline', 'contents'].includes(getComputedStyle(own).display) && own !== holder) own = own.parentElement;
          const range = document.createRange();
          range.selectNodeContents(node);
          const o = own.getBoundingClientRect();
          const out = [...range.getClientRects()].reduce((m, r) => Math.max(m, o.left - r.left, r.right - o.right, o.top - r.top,
            r.bottom - o.bottom), 0);
          if (out > 1 && !clipsWithEllipsis(own)) faults.push(`the text of ${say(own)} runs ${Math.round(out)} px out of its box`);
        }
        // A card's buttons take at most two lines, and the "…" button never stands alone on one.
        const actions = holder.querySelector(':scope .card-actions');
        if (actions && shown(actions)) {
          const buttons = [...actions.querySelectorAll('button')].filter(shown);
          const lines = new Map();
          for (const b of buttons) {
            const top = Math.round(b.getBoundingClientRect().top);
            lines.set(top, (lines.get(top) || []).concat(b));
          }
          if (lines.size > 2) faults.push(`the buttons of ${name(holder)} take ${lines.size} lines`);
          if (lines.size > 1 && [...lines.values()].some((l) => l.length === 1 && l[0].matches('.btn-more'))) {
            faults.push(`the "…" button of ${name(holder)} stands alone on a line`);
          }
        }
      }
    }
    return faults;
  }, containers);
}

const CARD_PARTS = '.card-head > *, .card-top, .card-body > .pill, .facts > *, .card-actions button, .desk-main > *, .desk-actions button';
const CARDS = { '.card': CARD_PARTS };
const TEMPLATES = { '.tpl-card': '.tpl-title, .tpl-facts, .tpl-actions button', '.tpl-group-head': '.tpl-group-title, .tpl-group-count' };
const SETTINGS = { '.set-pane:not([hidden]) .settings-row': '.settings-main, .set-control > :not([hidden])', '.set-head': '#set-head-title, .set-close' };
const DIALOG = { '.modal-card': '#modal-title, #modal-body, #modal-actions button' };
const TOOLBAR = { '#toolbar': '#page-head, #refresh, #update-all, .sort, #search, .seg' };
const ACCOUNT_MENU = { '#tb-menu': '.tb-menu-head, #tb-account, #tb-signout', '.tb-menu-head': '#tb-menu-email' };

// The open account menu and its items against the window, and its address line: cut with an
// ellipsis, the whole address in its tooltip.
function menuFaults(page, email) {
  return page.evaluate((whole) => {
    const faults = [];
    for (const el of document.querySelectorAll('#tb-menu, #tb-menu .tb-menu-item')) {
      const r = el.getBoundingClientRect();
      const out = Math.max(-r.left, r.right - innerWidth, -r.top, r.bottom - innerHeight);
      if (out > 0.5) faults.push(`#${el.id} runs ${Math.round(out)} px out of the window`);
    }
    const line = $('tb-menu-email');
    const s = getComputedStyle(line);
    if (line.title !== whole) faults.push(`the address's tooltip is "${line.title}"`);
    if (!(line.scrollWidth > line.clientWidth && s.textOverflow === 'ellipsis' && s.overflowX !== 'visible')) {
      faults.push(`the address is not cut with an ellipsis (${line.clientWidth} of ${line.scrollWidth} px shown)`);
    }
    return faults;
  }, email);
}

describe('long texts', () => {
  it('stay inside their boxes, wrapped or cut with an ellipsis, in every language, narrow and middle', async () => {
    const { page, context, problems } = await openApps(browser, host, answers, { viewport: NARROW });
    try {
      const codes = await page.evaluate(() => i18n.LANGS.map((l) => l.code));
      assert.equal(codes.length, 30);
      const seen = [];
      const look = async (where, groups) => {
        for (const f of await textFaults(page, groups)) seen.push(`${where}: ${f}`);
      };
      for (const code of codes) {
        await inLanguage(page, code);
        for (const viewport of [NARROW, MIDDLE]) {
          await page.setViewportSize(viewport);
          const at = `${code} ${viewport.width}`;
          for (const view of ['grid', 'list']) {
            await page.click(`#view-${view}`);
            await page.evaluate(() => openKestrip(false));
            await look(`${at} ${view} apps`, CARDS);
            // Update all on its way through the project with the long name.
            await page.evaluate((name) => {
              state.updateAll = { done: 0, total: 4, current: name };
              render();
            }, LONG_NAME);
            await look(`${at} ${view} apps, Update all`, { ...CARDS, ...TOOLBAR });
            await page.evaluate(() => {
              state.updateAll = null;
              openKestrip(true);
            });
            await look(`${at} ${view} plugin view`, CARDS);
            await page.click('.tb-tab[data-page="templates"]');
            await page.waitForSelector('.tpl-card');
            await look(`${at} ${view} templates`, TEMPLATES);
            await page.click('.tb-tab[data-page="apps"]');
          }
          // The account menu, opened from its chip; Escape and the pointer away close it again.
          await page.click('#tb-chip');
          await page.waitForFunction(() => getComputedStyle($('tb-menu')).opacity === '1', null, { timeout: 5000 })
            .catch((e) => { throw new Error(`${at}: waited for the account menu to open: ${e.message}`); });
          await look(`${at} account menu`, ACCOUNT_MENU);
          for (const f of await menuFaults(page, EMAIL)) seen.push(`${at} account menu: ${f}`);
          await page.keyboard.press('Escape');
          await page.mouse.move(viewport.width / 2, viewport.height - 10);
          await page.waitForFunction(() => getComputedStyle($('tb-menu')).visibility === 'hidden', null, { timeout: 5000 })
            .catch((e) => { throw new Error(`${at}: waited for the account menu to close: ${e.message}`); });
          await page.click('#go-settings');
          await page.waitForFunction((email) => $('acct-line').textContent === email, EMAIL);
          await look(`${at} Account`, SETTINGS);
          await page.click('.set-nav-item[data-pane="templates"]');
          await page.waitForFunction((p) => $('catalog-path').textContent === p, CATALOG_PATH);
          await look(`${at} Templates pane`, SETTINGS);
          await page.click('#set-close');
          await page.evaluate(() => openKestrip(true));
          await menuItem(page, `.card[data-path*="/${LONG_NAME}/"]`);
          await page.click('#menu .menu-item.danger');
          await page.waitForSelector('#modal', { state: 'visible' });
          await look(`${at} uninstall dialog`, DIALOG);
          await page.keyboard.press('Escape');
          await page.waitForSelector('#modal', { state: 'hidden' });
        }
        await page.setViewportSize(NARROW);
      }
      assert.deepEqual(seen, []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
