// Lines of a right-to-left page, measured in headless Chromium: a translated dialog title or toast
// that starts with a Latin name still runs right to left from the right edge, the names in it keep
// their own punctuation, the native side's English sentences keep their full stop at their end,
// and the back link, the sign-out icon and a card's "…" menu face the way the page reads.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { hostAndBrowser } from './support.mjs';
import { fail, ok } from './scripted.mjs';
import { engineRow, lists, menuItem, openApps, pluginApp, projectRow, toastText } from './apps-fixture.mjs';
import { baseAnswers, catalog, template } from './tpl-fixture.mjs';

let host, browser;
hostAndBrowser((started) => ({ host, browser } = started));

const FAILURE = 'Could not reach the release server. Check your connection and try again.';
const NOTE = 'Showing the templates of the local catalog file.';
const answers = {
  ...baseAnswers({ list_templates: catalog([template('climbing-system', 'Climbing System')], { source: 'file', message: NOTE }) }),
  unreal_block: ok(null),
  update_install: ok('1.4.2'),
  open_install: fail('Could not start Unreal Engine.'),
  ...lists({
    engines: [engineRow('5.6')],
    projects: [projectRow('Harbor!', { status: 'update', installed: '1.4.0', auto: 'failed: ' + FAILURE })],
    apps: [pluginApp()],
  }),
};

async function inLanguage(page, code) {
  await page.evaluate((c) => localStorage.setItem('hub.lang', c), code);
  await page.reload();
  await page.waitForFunction(() => typeof state === 'object' && state.checked && state.account !== null);
}

// The line's direction and where its letters stand: the box of each letter at the given offsets
// into the element's whole text (negative from its end), of its text as a whole and of itself.
function letters(page, selector, ...offsets) {
  return page.$eval(selector, (el, at) => {
    const nodes = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
    const text = nodes.map((n) => n.data).join('');
    const box = (i) => {
      let k = i < 0 ? text.length + i : i;
      for (const n of nodes) {
        if (k < n.length) {
          const r = document.createRange();
          r.setStart(n, k);
          r.setEnd(n, k + 1);
          const b = r.getBoundingClientRect();
          return { left: b.left, right: b.right };
        }
        k -= n.length;
      }
      return null;
    };
    const all = document.createRange();
    all.selectNodeContents(el);
    const line = all.getBoundingClientRect();
    const own = el.getBoundingClientRect();
    return { text, dir: getComputedStyle(el).direction, line: { left: line.left, right: line.right }, box: { left: own.left, right: own.right },
      at: at.map(box) };
  }, offsets);
}

const openPlugin = async (page) => {
  await page.evaluate(() => openKestrip(true));
  await page.waitForSelector('#installed-grid .card');
};

describe('right-to-left lines', () => {
  it('lay out a translated title and toast that start with a Latin name from the right, the name isolated', async () => {
    const { page, context, problems } = await openApps(browser, host, answers);
    try {
      for (const code of ['he', 'fa']) {
        await inLanguage(page, code);
        await openPlugin(page);
        const card = '.card[data-path*="/Harbor!/"]';
        // "Kestrip 1.4.2 … Harbor! …": the line starts at the right edge with its first word.
        await page.click(`${card} .act-update`);
        await page.waitForSelector('#toast.show');
        const toast = await letters(page, '#toast', 0, -1);
        assert.equal(toast.dir, 'rtl', code);
        assert.ok(toast.at[0].left > toast.at[1].left, `${code} toast reads from the right: ${JSON.stringify(toast)}`);
        // The name keeps its "!" after its last letter.
        const name = toast.text.indexOf('Harbor!');
        const mark = await letters(page, '#toast', name + 5, name + 6);
        assert.ok(mark.at[1].left > mark.at[0].left, `${code} "Harbor!" keeps its mark: ${JSON.stringify(mark)}`);
        await toastText(page);

        if (code === 'fa') {
          // "Kestrip حذف نصب شود؟"
          await menuItem(page, '.card[data-path*="UE_5.6"]');
          await page.click('#menu .menu-item.danger');
          await page.waitForSelector('#modal', { state: 'visible' });
          const title = await letters(page, '#modal-title', 0, -1);
          assert.ok(title.text.startsWith('Kestrip'), title.text);
          assert.equal(title.dir, 'rtl');
          assert.ok(title.at[0].left > title.at[1].left && Math.abs(title.line.right - title.box.right) < 1.5,
            `the title reads from the right edge: ${JSON.stringify(title)}`);
          await page.keyboard.press('Escape');
          await page.waitForSelector('#modal', { state: 'hidden' });
        }
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('keep the full stop of the native side\'s English sentences at their end', async () => {
    const { page, context, problems } = await openApps(browser, host, answers);
    try {
      await inLanguage(page, 'he');
      await openPlugin(page);
      const stopAtEnd = async (selector) => {
        const seen = await letters(page, selector, -2, -1);
        assert.ok(seen.text.endsWith('.'), seen.text);
        assert.ok(seen.at[1].left > seen.at[0].left, `${selector}: the full stop follows the last letter: ${JSON.stringify(seen)}`);
      };
      await stopAtEnd('.card[data-path*="/Harbor!/"] .facts .muted');
      await page.click('.card[data-path*="UE_5.6"] .act-open');
      await page.waitForSelector('#toast.show.err');
      await stopAtEnd('#toast');
      await toastText(page);
      await page.click('.tb-tab[data-page="templates"]');
      await page.waitForFunction((note) => $('tpl-note').textContent === note, NOTE);
      await stopAtEnd('#tpl-note');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('point the back link and the sign-out icon the way the page reads, and open a card\'s menu over its card', async () => {
    const { page, context, problems } = await openApps(browser, host, answers);
    try {
      for (const code of ['en', 'ar', 'he', 'fa']) {
        await inLanguage(page, code);
        const rtl = code !== 'en';
        await openPlugin(page);
        // The arrow stands at the start edge and points to it: back is where the reading came from.
        const back = await letters(page, '#detail-back', 0, -1);
        assert.equal(back.text[0], rtl ? '→' : '←', `${code} ${back.text}`);
        assert.ok(rtl ? back.at[0].left > back.at[1].left : back.at[0].left < back.at[1].left, `${code} ${JSON.stringify(back)}`);
        // The sign-out icon's arrow leaves towards the end edge.
        const flip = await page.$eval('#tb-signout svg', (svg) => new DOMMatrix(getComputedStyle(svg).transform).a);
        assert.equal(flip, rtl ? -1 : 1, code);
        // The menu hangs from its button over the card, in either direction.
        const card = '.card[data-path*="UE_5.6"]';
        await menuItem(page, card);
        const place = await page.evaluate((sel) => {
          const box = (el) => el.getBoundingClientRect();
          const c = box(document.querySelector(sel));
          const m = box($('menu'));
          const b = box(document.querySelector(`${sel} .btn-more`));
          return { card: [c.left, c.right], menu: [m.left, m.right], button: [b.left, b.right] };
        }, card);
        assert.ok(place.menu[0] >= place.card[0] - 0.5 && place.menu[1] <= place.card[1] + 0.5, `${code} ${JSON.stringify(place)}`);
        assert.ok(rtl ? Math.abs(place.menu[0] - place.button[0]) < 1 : Math.abs(place.menu[1] - place.button[1]) < 1,
          `${code} the menu lines up with its button's end edge: ${JSON.stringify(place)}`);
        await page.keyboard.press('Escape');
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
