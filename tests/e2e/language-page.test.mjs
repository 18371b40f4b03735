// The language picker of Settings > Language in headless Chromium: its search over own and
// English names and codes, its keys and pointer, the refusal while page work runs, and the
// reload into the new language that reopens Settings on the Language pane.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { hostAndBrowser } from './support.mjs';
import { openApps, toastText } from './apps-fixture.mjs';
import { baseAnswers } from './tpl-fixture.mjs';

let host, browser;
hostAndBrowser((started) => ({ host, browser } = started));

async function withPicker(run, options) {
  const opened = await openApps(browser, host, baseAnswers(), options);
  try {
    await opened.page.click('#go-settings');
    await opened.page.click('.set-nav-item[data-pane="language"]');
    await run(opened);
    assert.deepEqual(opened.problems, []);
  } finally {
    await opened.context.close();
  }
}

const picker = (page) => page.evaluate(() => ({
  open: !$('lp-pop').hidden,
  expanded: $('lp-btn').getAttribute('aria-expanded'),
  classOpen: $('lang-picker').classList.contains('open'),
  rows: [...document.querySelectorAll('#lp-list > li')].map((li) => li.classList.contains('lp-none') ? 'none'
    : li.id.slice(3) + (li.classList.contains('on') ? '*' : '')),
  activedescendant: $('lp-q').getAttribute('aria-activedescendant'),
  focus: document.activeElement?.id || document.activeElement?.className,
}));

const ORDER = ['en', 'ar', 'zh', 'cs', 'da', 'nl', 'fi', 'fr', 'de', 'el', 'he', 'hi', 'hu', 'id', 'it', 'ja', 'ko', 'ms', 'no', 'fa',
  'pl', 'pt', 'ro', 'ru', 'es', 'sv', 'th', 'tr', 'uk', 'vi'];

describe('the language picker', () => {
  it('opens on the current language with English first and the others by English name', async () => {
    await withPicker(async ({ page }) => {
      assert.equal(await page.getAttribute('#lp-btn', 'aria-label'), 'Language: English');
      assert.equal(await page.$eval('#lp-btn', (b) => [b.querySelector('svg.flag') !== null, b.querySelector('.lp-name').textContent].join()), 'true,English');
      await page.click('#lp-btn');
      const shown = await picker(page);
      assert.deepEqual(shown, { open: true, expanded: 'true', classOpen: true, rows: ['en*', ...ORDER.slice(1)], activedescendant: 'lp-en', focus: 'lp-q' });
      assert.deepEqual(await page.$eval('#lp-en', (r) => [r.getAttribute('aria-selected'), r.querySelector('.lp-check') !== null, r.querySelector('.lp-en')]),
        ['true', true, null]);
      assert.deepEqual(await page.$eval('#lp-pt', (r) => [r.getAttribute('aria-selected'), r.querySelector('.lp-own').textContent, r.querySelector('.lp-en').textContent]),
        ['false', 'Português', 'Portuguese']);
    });
  });

  it('finds languages by their own name without accents, their English name and their code', async () => {
    const searches = [
      ['ESPANOL', ['es*']],
      ['spanish', ['es*']],
      ['  portugues ', ['pt*']],
      ['de', ['nl*', 'de']],
      ['Česk', []],
      ['cest', ['cs*']],
      ['ja', ['ja*']],
      ['עבר', ['he*']],
      ['xyz', ['none']],
    ];
    await withPicker(async ({ page }) => {
      await page.click('#lp-btn');
      for (const [q, rows] of searches) {
        await page.fill('#lp-q', q);
        const shown = await picker(page);
        assert.deepEqual(shown.rows, rows.length ? rows : ['none'], q);
        assert.equal(shown.activedescendant, rows.length && rows[0] !== 'none' ? 'lp-' + rows[0].replace('*', '') : null, q);
      }
      // Enter with nothing left does nothing.
      await page.keyboard.press('Enter');
      assert.equal((await picker(page)).open, true);
      assert.equal(await page.evaluate(() => i18n.lang), 'en');
    });
  });

  it('moves the active row with the arrows without wrapping, and closes on Escape, Tab and a press outside', async () => {
    await withPicker(async ({ page }) => {
      await page.focus('#lp-btn');
      await page.keyboard.press('ArrowDown');
      assert.equal((await picker(page)).open, true);
      await page.keyboard.press('ArrowUp');
      assert.equal((await picker(page)).activedescendant, 'lp-en', 'no wrap at the top');
      for (let i = 0; i < 40; i++) await page.keyboard.press('ArrowDown');
      const bottom = await picker(page);
      assert.equal(bottom.activedescendant, 'lp-vi', 'no wrap at the bottom');
      assert.ok(await page.$eval('#lp-vi', (row) => {
        const list = $('lp-list').getBoundingClientRect();
        const r = row.getBoundingClientRect();
        return r.top >= list.top && r.bottom <= list.bottom;
      }), 'the active row is scrolled into view');
      await page.keyboard.press('Escape');
      assert.deepEqual([(await picker(page)).open, (await picker(page)).expanded, (await picker(page)).focus], [false, 'false', 'lp-btn']);
      assert.equal(await page.isVisible('#settings-overlay'), true, 'Settings stays open');
      // Tab closes it and the focus trap goes on to the pop-up's first control.
      await page.click('#lp-btn');
      await page.keyboard.press('Tab');
      assert.equal((await picker(page)).open, false);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'set-search');
      await page.click('#lp-btn');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'lp-btn');
      // The pointer makes a row active; a press outside closes the list.
      await page.click('#lp-btn');
      await page.hover('#lp-fr');
      assert.equal((await picker(page)).activedescendant, 'lp-fr');
      await page.mouse.click(500, 400);
      assert.equal((await picker(page)).open, false);
      assert.equal(await page.isVisible('#settings-overlay'), true);
    });
  });

  it('does nothing for the current language and refuses a change while a download runs', async () => {
    await withPicker(async ({ page }) => {
      await page.click('#lp-btn');
      await page.click('#lp-en');
      assert.deepEqual([(await picker(page)).open, (await picker(page)).focus], [false, 'lp-btn']);
      assert.equal(await page.evaluate(() => $('toast').classList.contains('show')), false);
      await page.evaluate(() => { state.progress.set('climbing-system', { phase: 'downloading', received: 1, total: 2 }); });
      await page.click('#lp-btn');
      await page.fill('#lp-q', 'deutsch');
      await page.keyboard.press('Enter');
      assert.deepEqual(await toastText(page), { text: 'Change the language when the current install or download is done.', error: true });
      assert.deepEqual(await page.evaluate(() => [i18n.lang, localStorage.getItem('hub.lang'), sessionStorage.getItem('hub.reopen')]),
        ['en', null, null]);
      // An install of this page or an Update all refuse alike.
      for (const work of ['state.progress.clear(); state.busy.add("app:kestrip-desktop")', 'state.busy.clear(); state.updateAll = { done: 0, total: 2, current: "" }']) {
        await page.evaluate(work);
        assert.equal(await page.evaluate(() => workRunning()), true, work);
      }
    });
  });

  it('reloads the page in the chosen language and opens Settings on the Language pane again', async () => {
    await withPicker(async ({ page }) => {
      await page.click('#lp-btn');
      await page.fill('#lp-q', 'العربية');
      const reloaded = page.waitForEvent('load');
      await page.keyboard.press('Enter');
      await reloaded;
      await page.waitForFunction(() => !$('settings-overlay').hidden && !document.querySelector('.set-pane[data-pane="language"]').hidden);
      const word = await page.evaluate(() => HUB_STRINGS.ar.Language);
      assert.deepEqual(await page.evaluate(() => [i18n.lang, document.documentElement.dir, localStorage.getItem('hub.lang'),
        sessionStorage.getItem('hub.reopen'), $('lp-btn').getAttribute('aria-label'), $('set-head-title').textContent]),
      ['ar', 'rtl', 'ar', null, `${word}: العربية`, word]);
      // The list itself stays left to right, opened at the button's end edge.
      await page.click('#lp-btn');
      const box = await page.evaluate(() => {
        const pop = $('lp-pop').getBoundingClientRect();
        const button = $('lp-btn').getBoundingClientRect();
        return { dir: getComputedStyle(document.querySelector('.lp-box')).direction, left: Math.round(pop.left - button.left) };
      });
      assert.deepEqual(box, { dir: 'ltr', left: 0 });
    });
  });
});
