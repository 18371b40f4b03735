// What the page looks like, measured in headless Chromium: the toolbar in every language at the
// narrow and the middle window width, the list view's columns, and the small parts of the frame
// (the Settings navigation, the first toast, names in a right-to-left page, the restore icon, the
// language list).
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { hostAndBrowser } from './support.mjs';
import { ok } from './scripted.mjs';
import { desktopApp, engineRow, lists, openApps, otherApp, pluginApp, projectRow } from './apps-fixture.mjs';

let host, browser;
hostAndBrowser((started) => ({ host, browser } = started));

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

// Pop-ups grow into place: measure them once they stand still.
const settled = (page) => page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));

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

describe('frame', () => {
  it('grows a Settings navigation item that wraps, in every language, rather than letting its text spill', async () => {
    const { page, context, problems } = await openApps(browser, host, dueLists, { viewport: NARROW });
    try {
      const seen = [];
      const codes = await page.evaluate(() => i18n.LANGS.map((l) => l.code));
      for (const code of codes) {
        await inLanguage(page, code);
        await page.click('#go-settings');
        await settled(page);
        seen.push(...(await page.$$eval('.set-nav-item', (items) => items.map((item) => {
          const box = item.getBoundingClientRect();
          const text = item.querySelector('span').getBoundingClientRect();
          const faults = [];
          if (box.height < 33.5) faults.push(`is ${box.height} px high`);
          if (text.top < box.top - 0.5 || text.bottom > box.bottom + 0.5 || text.left < box.left || text.right > box.right) faults.push('spills');
          return faults.map((f) => `${document.documentElement.lang} "${item.textContent.trim()}" ${f}`);
        }))).flat());
        await page.click('#set-close');
      }
      assert.deepEqual(seen, []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('moves and fades in the first toast of a page load, as every later one', async () => {
    const { page, context } = await openApps(browser, host, dueLists, { viewport: NARROW });
    try {
      const moves = () => page.evaluate(() => {
        toast('Saved');
        return document.getElementById('toast').getAnimations().filter((a) => ['opacity', 'transform'].includes(a.transitionProperty))
          .map((a) => `${a.transitionProperty} ${a.effect.getTiming().duration}`).sort();
      });
      assert.deepEqual(await moves(), ['opacity 200', 'transform 200']);
      await page.evaluate(() => hideToast());
      await page.waitForFunction(() => document.getElementById('toast').getAnimations().length === 0);
      assert.deepEqual(await moves(), ['opacity 200', 'transform 200']);
    } finally {
      await context.close();
    }
  });

  it('shows a Latin name in a right-to-left page from its start, cut with an ellipsis at its end', async () => {
    const long = 'ALongProjectNameThatCannotFitIntoTheCardTitle';
    const { page, context, problems } = await openApps(browser, host, lists({
      projects: [projectRow(long), projectRow('Ab')],
      apps: [pluginApp(), otherApp('tools', { name: 'Ormandel Tools!' })],
    }), { viewport: NARROW });
    try {
      await inLanguage(page, 'ar');
      // Where a name's first and last letters stand against its box.
      const letters = (selector, line = selector) => page.$$eval([selector, line].join(','), (found, [one, two]) => {
        const el = found.find((e) => e.matches(one));
        const holder = found.find((e) => e.matches(two));
        const node = [...el.childNodes].find((n) => n.nodeType === Node.TEXT_NODE) ?? el.firstChild.firstChild;
        const at = (i) => {
          const r = document.createRange();
          r.setStart(node, i);
          r.setEnd(node, i + 1);
          return r.getBoundingClientRect();
        };
        const box = holder.getBoundingClientRect();
        const first = at(0);
        const last = at(node.length - 1);
        return { first: Math.round(first.left - box.left), last: Math.round(last.right - box.right), firstRight: Math.round(first.right), lastLeft: Math.round(last.left) };
      }, [selector, line]);
      const app = await letters('.card[data-app="tools"] .card-title');
      // Its closing mark stays at its end, on the right.
      assert.ok(app.lastLeft > app.firstRight, JSON.stringify(app));
      await page.evaluate(() => openKestrip(true));
      const cut = await letters(`.card[data-path$="/${long}/Plugins/Kestrip"] .card-name`);
      assert.ok(cut.first >= 0 && cut.last > 0, `the start shows and the end is cut: ${JSON.stringify(cut)}`);
      // A short name keeps to the page's start edge, on the right.
      const short = await letters('.card[data-path$="/Ab/Plugins/Kestrip"] .card-name', '.card[data-path$="/Ab/Plugins/Kestrip"] .card-title');
      assert.ok(short.first > 0 && Math.abs(short.last) <= 1, JSON.stringify(short));
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('draws the restore icon as a 6-unit square in front of the corner of another', async () => {
    const { page, context } = await openApps(browser, host, dueLists, { viewport: NARROW });
    try {
      await page.click('#win-max');
      await page.waitForFunction(() => document.getElementById('win-max').title === 'Restore');
      const squares = await page.evaluate(() => {
        const icon = document.getElementById('win-max-icon');
        const svg = icon.ownerSVGElement;
        const parts = icon.getAttribute('d').split(/(?=M)/).map((d) => {
          const p = document.createElementNS('http://www.w3.org/2000/svg', 'path');
          p.setAttribute('d', d);
          svg.append(p);
          const b = p.getBBox();
          p.remove();
          return { closed: /z$/i.test(d.trim()), x: b.x, y: b.y, width: b.width, height: b.height };
        });
        return { viewBox: svg.getAttribute('viewBox'), parts };
      });
      assert.equal(squares.viewBox, '0 0 12 12');
      const [front, back] = squares.parts;
      assert.deepEqual([front.closed, front.width, front.height], [true, 6, 6]);
      // Behind it, up and to the right, a square of the same size of which only the corner shows.
      assert.deepEqual([back.closed, back.width, back.height], [false, 6, 6]);
      assert.ok(back.x > front.x && back.y < front.y, JSON.stringify(squares.parts));
      for (const p of squares.parts) assert.ok(p.x >= 0 && p.y >= 0 && p.x + p.width <= 12 && p.y + p.height <= 12);
      await page.click('#win-max');
      await page.waitForFunction(() => document.getElementById('win-max').title === 'Maximize');
    } finally {
      await context.close();
    }
  });

  it('gives each language\'s English name the smaller second part of its row', async () => {
    const { page, context } = await openApps(browser, host, dueLists, { viewport: NARROW });
    try {
      await page.click('#go-settings');
      await page.click('.set-nav-item[data-pane="language"]');
      await page.click('#lp-btn');
      await settled(page);
      const rows = await page.$$eval('.lp-row', (list) => list.filter((r) => r.querySelector('.lp-en')).map((r) => {
        const size = (el) => parseFloat(getComputedStyle(el).fontSize);
        const own = r.querySelector('.lp-own');
        const en = r.querySelector('.lp-en');
        return { code: r.id, smaller: size(en) < size(own), after: en.getBoundingClientRect().left - own.getBoundingClientRect().right };
      }));
      assert.equal(rows.length, 29);
      assert.deepEqual(rows.filter((r) => !r.smaller || Math.round(r.after) !== 6), []);
    } finally {
      await context.close();
    }
  });
});
