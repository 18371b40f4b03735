// What the page looks like, measured in headless Chromium: the toolbar in every language at the
// narrow and the middle window width, the list view's columns, and the small parts of the frame
// (the Settings navigation, the first toast, names in a right-to-left page, the restore icon, the
// language list).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startHost } from './support.mjs';
import { ok } from './scripted.mjs';
import { desktopApp, engineRow, lists, openApps, otherApp, pluginApp, projectRow } from './apps-fixture.mjs';

let host, browser;
before(async () => {
  host = await startHost();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

const NARROW = { width: 820, height: 560 };
const MIDDLE = { width: 1000, height: 700 };

// Two updates are due, so Refresh and "Update all (2)" stand in the toolbar beside the page head.
const dueLists = lists({
  engines: [engineRow('5.6'), engineRow('5.5', { status: 'notinstalled', installed: '' })],
  projects: [projectRow('Harbor', { status: 'update', installed: '1.4.0' })],
  apps: [pluginApp(), desktopApp(), otherApp('tools')],
});

async function inLanguage(page, code) {
  await page.evaluate((c) => {
    localStorage.setItem('hub.lang', c);
    localStorage.setItem('hub.view', 'grid');
  }, code);
  await page.reload();
  await page.waitForFunction(() => typeof state === 'object' && state.checked);
  await page.evaluate(() => document.fonts.ready);
}

// The toolbar's shown parts with their boxes, and what the layout rules say about them.
function toolbarFaults(page) {
  return page.evaluate(() => {
    const toolbar = document.getElementById('toolbar');
    const parts = {
      head: document.getElementById('page-head'), refresh: document.getElementById('refresh'),
      updateAll: document.getElementById('update-all'), sort: document.getElementById('sort'),
      search: document.getElementById('search'), view: document.querySelector('#toolbar .seg'),
    };
    const shown = Object.entries(parts).filter(([, el]) => el && el.offsetParent !== null && !el.closest('[hidden]'));
    const box = (el) => el.getBoundingClientRect();
    const faults = [];
    for (let i = 0; i < shown.length; i++) {
      for (let j = i + 1; j < shown.length; j++) {
        const a = box(shown[i][1]);
        const b = box(shown[j][1]);
        const x = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const y = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (x > 0.5 && y > 0.5) faults.push(`${shown[i][0]} overlaps ${shown[j][0]} by ${Math.round(x)} px`);
      }
    }
    const inner = box(toolbar);
    const pad = parseFloat(getComputedStyle(toolbar).paddingLeft);
    for (const [name, el] of shown) {
      const r = box(el);
      if (r.left < inner.left + pad - 0.5 || r.right > inner.right - pad + 0.5) faults.push(`${name} leaves the toolbar`);
      // A part cut short shows less than its own text.
      if (el.scrollWidth > el.clientWidth + 1) faults.push(`${name} is cut (${el.scrollWidth} in ${el.clientWidth} px)`);
    }
    const head = box(parts.head);
    for (const child of parts.head.children) {
      const r = box(child);
      if (r.width && (r.left < head.left - 0.5 || r.right > head.right + 0.5)) faults.push(`${child.id} spills out of the page head`);
    }
    if (!parts.refresh.hidden) {
      const r = box(parts.refresh);
      if (Math.round(r.width) !== 34 || Math.round(r.height) !== 34) faults.push(`Refresh is ${r.width} x ${r.height}`);
    }
    for (const b of parts.view.querySelectorAll('.seg-btn')) {
      const r = box(b);
      if (Math.round(r.width) !== 34 || Math.round(r.height) !== 32) faults.push(`${b.id} is ${r.width} x ${r.height}`);
    }
    const search = box(parts.search).width;
    if (search < 89.5) faults.push(`search is ${search} px`);
    // Wrapping only when the parts do not fit on one line even with the search at 90 px.
    const rows = new Set(shown.map(([, el]) => Math.round(box(el).top + box(el).height / 2)));
    const gap = parseFloat(getComputedStyle(toolbar).columnGap);
    const room = inner.width - 2 * pad;
    const need = shown.reduce((sum, [name, el]) => sum + (name === 'search' ? 90 : name === 'sort' ? box(el.closest('.sort')).width
      : box(el).width), 0) + gap * (shown.length - 1 + (parts.refresh.hidden ? 0 : 1));
    if (rows.size > 1 && need <= room) faults.push(`wraps with ${Math.round(room - need)} px to spare`);
    if (rows.size === 1 && search < 199.5 && need + 110 <= room) faults.push(`search narrowed to ${search} px with room to spare`);
    return { faults, rows: rows.size, search: Math.round(search) };
  });
}

describe('toolbar', () => {
  it('never overlaps or shrinks the page head and the icon buttons, in every language, narrow and middle', async () => {
    const { page, context, problems } = await openApps(browser, host, dueLists, { viewport: NARROW });
    try {
      const codes = await page.evaluate(() => i18n.LANGS.map((l) => l.code));
      assert.equal(codes.length, 30);
      const seen = [];
      for (const code of codes) {
        await inLanguage(page, code);
        for (const viewport of [NARROW, MIDDLE]) {
          await page.setViewportSize(viewport);
          for (const tab of ['apps', 'templates']) {
            await page.click(`.tb-tab[data-page="${tab}"]`);
            const { faults } = await toolbarFaults(page);
            for (const f of faults) seen.push(`${code} ${viewport.width} ${tab}: ${f}`);
          }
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

// Rows whose pills, facts and buttons all differ in width.
const mixedLists = lists({
  engines: [engineRow('5.6'), engineRow('5.4', { status: 'current', installed: '1.4.2', latest: '1.4.2' }),
    engineRow('5.3', { status: 'notinstalled', installed: '' }), engineRow('5.2', { status: 'notinstalled', installed: '', writable: false })],
  projects: [projectRow('Harbor', { status: 'update', installed: '1.4.0' }), projectRow('Lighthouse', { status: 'missing' }),
    projectRow('Old', { replaces: '/home/ada/Projects/Old/Plugins/KestripLegacy', status: 'update', installed: '1.2.0' })],
  apps: [pluginApp(), desktopApp(), otherApp('tools', { installed: '2.0.0', status: 'current' }), otherApp('notes', { name: 'Notes' })],
});

// Where each column of every list row starts (the start edge: left, or right in a right-to-left
// page), and the parts of a row that overlap.
function listColumns(page, grid) {
  return page.$$eval(`${grid} > .card`, (cards) => {
    const rtl = document.documentElement.dir === 'rtl';
    const parts = ['.card-head', '.card-top', '.pill', '.facts', '.card-actions'];
    return cards.map((card) => {
      const boxes = parts.map((p) => card.querySelector(p).getBoundingClientRect());
      const overlaps = [];
      boxes.forEach((a, i) => boxes.slice(i + 1).forEach((b, k) => {
        if (a.height && b.height && Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
          Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5) overlaps.push(`${parts[i]} ${parts[i + 1 + k]}`);
      }));
      // The title block keeps room for a name.
      if (boxes[1].width < 150) overlaps.push(`.card-top is ${Math.round(boxes[1].width)} px wide`);
      return { starts: boxes.map((r) => Math.round(rtl ? r.right : r.left)), overlaps };
    });
  });
}

describe('list view', () => {
  it('starts each column at the same place on every row, left to right and right to left, at every width', async () => {
    const { page, context, problems } = await openApps(browser, host, mixedLists, { viewport: NARROW });
    try {
      const seen = [];
      for (const code of ['en', 'de', 'ar']) {
        await inLanguage(page, code);
        await page.click('#view-list');
        for (const width of [820, 1180, 1500]) {
          await page.setViewportSize({ width, height: 760 });
          for (const [grid, open] of [['#apps-grid', false], ['#installed-grid', true], ['#available-grid', true]]) {
            await page.evaluate((o) => openKestrip(o), open);
            const rows = await listColumns(page, grid);
            assert.ok(rows.length >= 2, `${grid} has rows to compare`);
            for (const [i, row] of rows.entries()) {
              const columns = row.starts.map((x, c) => x - rows[0].starts[c]);
              if (columns.some((d) => d !== 0)) seen.push(`${code} ${width} ${grid} row ${i}: ${row.starts} against ${rows[0].starts}`);
              for (const o of row.overlaps) seen.push(`${code} ${width} ${grid} row ${i}: ${o} overlap`);
            }
          }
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
