// The account on the page (its read, the chip and menu, the Account pane, the browser sign-in and
// sign-out), the Updates, Startup, Templates and About panes, and the program-update banner, in
// headless Chromium with scripted command answers; the catalog setting and the version check also
// against the real commands.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { hostAndBrowser, sourceDir, until } from './support.mjs';
import { fail, ok } from './scripted.mjs';
import { dialog, openApps, press, settingsDone, toastText } from './apps-fixture.mjs';
import { CATALOG, account, baseAnswers, catalog, hubNotes, openTemplates, versionInfo } from './tpl-fixture.mjs';

// The build's site host, which labels the About button and stands in the waiting dialog.
const SITE_HOST = new URL(JSON.parse(readFileSync(path.join(sourceDir, 'config/release.json'), 'utf8')).site_origin).host;

let host, browser;
hostAndBrowser((started) => ({ host, browser } = started));

async function withPage(answers, run, options) {
  const opened = await openApps(browser, host, baseAnswers(answers), options);
  try {
    await opened.page.waitForFunction(() => state.account !== null || state.accountError !== '');
    await run(opened);
    assert.deepEqual(opened.problems, []);
  } finally {
    await opened.context.close();
  }
}

// What the title bar and the Account pane show of the account.
const accountShown = (page) => page.evaluate(() => ({
  block: !$('tb-user').hidden,
  signedIn: $('tb-user').classList.contains('is-in'),
  tip: $('tb-chip').title,
  label: $('tb-chip').getAttribute('aria-label'),
  badge: $('tb-badge').hidden ? null : $('tb-badge').textContent,
  avatar: $('tb-avatar').querySelector('img') ? 'img:' + $('tb-avatar').querySelector('img').getAttribute('src')
    : $('tb-avatar').querySelector('svg') ? 'person' : $('tb-avatar').textContent,
  email: $('tb-menu-email').textContent,
  line: $('acct-line').textContent,
  hint: $('acct-hint').textContent,
  signIn: !$('acct-signin').hidden,
  signOut: !$('acct-signout').hidden,
  status: $('status-text').textContent,
}));

describe('the account read', () => {
  it('shares unforced reads, and a forced read wins over an older one that answers late', async () => {
    await withPage({}, async ({ page, script }) => {
      script.forget();
      const held = script.hold('account_info');
      await page.evaluate(() => { window.reads = [refreshAccount(), refreshAccount()]; });
      await held.reached;
      assert.equal(script.calls('account_info').length, 1);
      held.release(ok(account('signed_in', { email: 'first@example.com' })));
      assert.deepEqual(await page.evaluate(() => Promise.all(window.reads).then((r) => r.map((a) => a.email))),
        ['first@example.com', 'first@example.com']);

      // The older read answers after the forced one: its answer is dropped and its caller gets the newer.
      const old = script.hold('account_info');
      await page.evaluate(() => { window.older = refreshAccount(); });
      await old.reached;
      script.answers.account_info = ok(account('signed_in', { email: 'forced@example.com' }));
      assert.equal(await page.evaluate(() => refreshAccount(true).then((a) => a.email)), 'forced@example.com');
      old.release(ok(account('signed_out')));
      assert.equal(await page.evaluate(() => window.older.then((a) => a.email)), 'forced@example.com');
      assert.equal(await page.evaluate(() => state.account.email), 'forced@example.com');
      assert.equal(script.calls('account_info').length, 3);
    });
  });

  it('reads the catalog again when the account changes, not on the first read nor without a list', async () => {
    await withPage({}, async ({ page, script }) => {
      // The first read after start: no catalog read, and no list is held anyway.
      assert.equal(script.calls('list_templates').length, 0);
      script.answers.account_info = ok(account('signed_out'));
      await page.evaluate(() => refreshAccount(true));
      assert.equal(script.calls('list_templates').length, 0, 'no list on the page');
      await page.click('.tb-tab[data-page="templates"]');
      await page.waitForFunction((n) => !templatesLoading() && state.templates.length === n, CATALOG.length);
      assert.equal(script.calls('list_templates').length, 1);
      // The same account again: nothing; another e-mail: a quiet read that keeps the cards meanwhile.
      await page.evaluate(() => refreshAccount(true));
      assert.equal(script.calls('list_templates').length, 1);
      const held = script.hold('list_templates');
      script.answers.account_info = ok(account('signed_in', { email: 'grace@example.com' }));
      await page.evaluate(() => refreshAccount(true));
      await held.reached;
      assert.equal(await page.locator('.tpl-card').count(), CATALOG.length);
      assert.equal(await page.locator('#tpl-grid .loading').count(), 0);
      held.release(catalog(CATALOG.slice(0, 2), { message: 'Two for this account.' }));
      await page.waitForFunction(() => document.querySelectorAll('.tpl-card').length === 2);
      assert.equal(await page.textContent('#tpl-note'), 'Two for this account.');
    });
  });

  it('keeps the last account after a failed read, and says so in the Account pane', async () => {
    await withPage({}, async ({ page, script }) => {
      const before = await accountShown(page);
      script.answers.account_info = fail('The sign-in folder could not be read (permission denied)');
      await page.click('#go-settings');
      await page.waitForFunction(() => $('acct-line').textContent === 'Could not check the sign-in');
      const after = await accountShown(page);
      assert.deepEqual(after, { ...before, line: 'Could not check the sign-in', hint: 'The sign-in folder could not be read (permission denied)' });
      assert.deepEqual([after.signIn, after.signOut, after.badge, after.avatar], [false, true, null, 'A']);
    });
  });

  it('draws the chip and the pane for each account', async () => {
    const rows = [
      [account('signed_in', { name: '  élodie', email: 'elodie@example.com', build: 'dev' }),
        { block: true, signedIn: true, tip: '', label: 'Account', badge: null, avatar: 'É', email: 'elodie@example.com',
          line: 'elodie@example.com', hint: 'The same sign-in as Kestrip in Unreal on this PC (developer build).', signIn: false,
          signOut: true }],
      [account('signed_in', { name: '   ', email: 'x@example.com' }), { avatar: '?' }],
      [account('signed_in', { name: '', email: '' }), { avatar: '?', email: 'Signed in', line: 'Signed in',
        hint: 'The same sign-in as Kestrip in Unreal on this PC.' }],
      [account('signed_in', { name: '', email: 'bob@example.com' }), { avatar: 'B' }],
      [account('signed_in', { name: '𝒜da' }), { avatar: '𝒜' }],
      [account('renew', { message: 'Your Kestrip sign-in has expired.' }),
        { block: true, signedIn: false, tip: 'Your sign-in expired. Sign in again.', label: 'Sign in', badge: 'Sign in', avatar: 'person',
          email: '', line: 'Sign-in expired', hint: 'Your Kestrip sign-in has expired.', signIn: true, signOut: false }],
      [account('signed_out', { message: '' }),
        { tip: 'Sign in with your Skarnel account', badge: 'Sign in', line: 'Not signed in', hint: '', signIn: true, signOut: false }],
    ];
    await withPage({}, async ({ page, script }) => {
      for (const [a, want] of rows) {
        script.answers.account_info = ok(a);
        await page.evaluate(() => refreshAccount(true));
        const shown = await accountShown(page);
        for (const [k, v] of Object.entries(want)) assert.deepEqual(shown[k], v, `${a.state} ${JSON.stringify(a.name)}: ${k}`);
        assert.ok(shown.status.endsWith(a.state === 'signed_in' ? 'Signed in' : 'Not signed in'), shown.status);
      }
    });
  });

  it('shows the avatar, keeps it across reads, and the initial when it does not load', async () => {
    const gif = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
    await withPage({ account_info: ok(account('signed_in', { avatar: gif })) }, async ({ page, script, problems }) => {
      assert.equal((await accountShown(page)).avatar, 'img:' + gif);
      assert.equal(await page.$eval('#tb-avatar img', (i) => i.referrerPolicy), 'no-referrer');
      await page.$eval('#tb-avatar img', (i) => { i.kept = true; });
      await page.evaluate(() => refreshAccount(true));
      assert.equal(await page.$eval('#tb-avatar img', (i) => i.kept), true, 'not rebuilt');
      // A host the policy does not list.
      script.answers.account_info = ok(account('signed_in', { avatar: 'https://elsewhere.test/a.png' }));
      await page.evaluate(() => refreshAccount(true));
      await page.waitForFunction(() => $('tb-avatar').textContent === 'A' && !$('tb-avatar').querySelector('img'));
      // The refusal is the browser's own console line.
      problems.splice(0, problems.length, ...problems.filter((p) => !p.includes('Content Security Policy')));
    });
  });

  it('reads again when the window gets the focus, only when the last read is older than 15 seconds', async () => {
    await withPage({}, async ({ page, script }) => {
      script.forget();
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await page.evaluate(() => { accountStarted -= 16000; window.dispatchEvent(new Event('focus')); });
      await until(() => script.calls('account_info').length === 1);
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await new Promise((r) => setTimeout(r, 200));
      assert.equal(script.calls('account_info').length, 1);
    });
  });
});

describe('the browser sign-in and sign-out', () => {
  const waitingBody = `Sign in on the ${SITE_HOST} page that opens, with the same sign-in as the website. The Hub carries on by itself.\n\n` +
    'Kestrip in Unreal on this PC uses the same sign-in.';

  it('signs in from the chip, in the page\'s language', async () => {
    await withPage({ account_info: ok(account('signed_out')) }, async ({ page, script }) => {
      const held = script.hold('sign_in');
      await page.click('#tb-chip');
      assert.deepEqual(await held.reached, { lang: 'en' });
      assert.deepEqual(await dialog(page), { title: 'Waiting for your browser', body: waitingBody, buttons: ['Cancel'] });
      assert.notEqual(await page.evaluate(() => document.activeElement.id), 'tb-chip');
      script.answers.account_info = ok(account('signed_in'));
      held.release(ok(null));
      assert.deepEqual(await toastText(page), { text: 'Signed in', error: false });
      assert.equal(await page.isHidden('#modal'), true);
      assert.equal((await accountShown(page)).signedIn, true);
    });
  });

  it('calls a cancelled wait off, also when the browser finished just then', async () => {
    await withPage({ account_info: ok(account('signed_out')) }, async ({ page, script }) => {
      // Cancel: the wait is cancelled and the canceled answer says so.
      let held = script.hold('sign_in');
      await page.evaluate(() => { startSignIn(); });
      await held.reached;
      await press(page, 'Cancel');
      await until(() => script.calls('cancel_sign_in').length === 1);
      held.release(fail('canceled'));
      assert.deepEqual(await toastText(page), { text: 'Sign-in canceled', error: false });

      // Cancel as the browser finished: signed in, the account is read, no toast, and the Get flow stops.
      await page.click('.tb-tab[data-page="templates"]');
      await page.waitForFunction(() => !templatesLoading());
      held = script.hold('sign_in');
      await page.click('.tpl-card[data-tpl="climbing-system"] .act-get');
      await press(page, 'Sign in');
      await held.reached;
      await press(page, 'Cancel');
      script.answers.account_info = ok(account('signed_in'));
      script.forget();
      held.release(ok(null));
      await until(() => script.calls('account_info').length === 1);
      await page.waitForFunction(() => state.account.state === 'signed_in');
      await new Promise((r) => setTimeout(r, 200));
      assert.equal(await page.$eval('#toast', (t) => t.classList.contains('show')), false);
      assert.equal(await page.isHidden('#modal'), true);
      assert.equal(script.calls('download_template').length + script.calls('default_projects_dir').length, 0);
    });
  });

  it('leaves a dialog that took the waiting dialog\'s place open', async () => {
    await withPage({ account_info: ok(account('signed_out')) }, async ({ page, script }) => {
      const held = script.hold('sign_in');
      await page.evaluate(() => { window.signedIn = startSignIn(); });
      await held.reached;
      await page.evaluate(() => { info('Something else', 'A dialog of its own.'); });
      script.answers.account_info = ok(account('signed_in'));
      held.release(ok(null));
      assert.equal(await page.evaluate(() => window.signedIn), true);
      assert.equal(script.calls('cancel_sign_in').length, 0);
      assert.deepEqual(await dialog(page), { title: 'Something else', body: 'A dialog of its own.', buttons: ['OK'] });
    });
  });

  it('shows why a sign-in did not finish and tries again', async () => {
    const busy = 'Another sign-in is already waiting in your browser. Finish or cancel it first.';
    await withPage({ account_info: ok(account('signed_out')), sign_in: fail(busy) }, async ({ page, script }) => {
      await page.evaluate(() => { window.signedIn = startSignIn(); });
      await page.waitForFunction(() => $('modal-title').textContent === 'Sign-in did not finish');
      assert.deepEqual(await dialog(page), { title: 'Sign-in did not finish', body: busy, buttons: ['Close', 'Try again'] });
      script.answers.sign_in = ok(null);
      script.answers.account_info = ok(account('signed_in'));
      await press(page, 'Try again');
      assert.equal(await page.evaluate(() => window.signedIn), true);
      assert.equal(script.calls('sign_in').length, 2);
      // Close answers false.
      script.answers.sign_in = fail(busy);
      await page.evaluate(() => { window.signedIn = startSignIn(); });
      await page.waitForFunction(() => $('modal-title').textContent === 'Sign-in did not finish');
      await press(page, 'Close');
      assert.equal(await page.evaluate(() => window.signedIn), false);
    });
  });

  it('signs out after asking, from the menu, and reads the account again even when it fails', async () => {
    await withPage({ sign_out: ok(null) }, async ({ page, script }) => {
      await page.hover('#tb-chip');
      // The menu shows while the signed-in chip is hovered (it fades in).
      await page.waitForFunction(() => getComputedStyle($('tb-menu')).visibility === 'visible');
      await page.click('#tb-signout');
      assert.deepEqual(await dialog(page), { title: 'Sign out of Kestrip?', body: 'This signs you out of Kestrip on this PC, in the Hub and in Unreal.',
        buttons: ['Cancel', 'Sign out'] });
      assert.equal(await page.$eval('#modal-actions button:last-child', (b) => b.className), 'btn btn-danger');
      await press(page, 'Cancel');
      assert.equal(script.calls('sign_out').length, 0);
      script.answers.account_info = ok(account('signed_out'));
      script.forget();
      await page.evaluate(() => { signOut(); });
      await press(page, 'Sign out');
      assert.deepEqual(await toastText(page), { text: 'Signed out', error: false });
      await until(() => script.calls('account_info').length === 1);
      await page.waitForFunction(() => $('tb-badge').textContent === 'Sign in');

      script.answers.sign_out = fail('The sign-in files could not be removed (permission denied)');
      script.forget();
      await page.evaluate(() => { signOut(); });
      await press(page, 'Sign out');
      await page.waitForFunction(() => $('modal-title').textContent === 'Could not sign out');
      assert.equal((await dialog(page)).body, 'The sign-in files could not be removed (permission denied)');
      await until(() => script.calls('account_info').length === 1);
    });
  });

  it('opens the Account pane from the menu and checks again there', async () => {
    await withPage({}, async ({ page, script }) => {
      await page.hover('#tb-chip');
      await page.click('#tb-account');
      assert.equal(await page.textContent('#set-head-title'), 'Account');
      assert.equal(await page.isVisible('.set-pane[data-pane="account"]'), true);
      const held = script.hold('account_info');
      await page.click('#acct-check');
      await held.reached;
      assert.deepEqual([await page.textContent('#acct-line'), await page.textContent('#acct-hint')], ['Checking your Kestrip sign-in…', '']);
      held.release();
      await page.waitForFunction(() => $('acct-line').textContent === 'ada@example.com');
    });
  });
});

describe('the account menu from the keyboard', () => {
  const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
  const menuIs = (page, open, when) => page.waitForFunction((o) => {
    const s = getComputedStyle($('tb-menu'));
    return s.visibility === (o ? 'visible' : 'hidden') && s.opacity === (o ? '1' : '0');
  }, open, { timeout: 5000 }).catch((e) => { throw new Error(`waited for the account menu to ${open ? 'open' : 'close'} ${when}: ${e.message}`); });
  // Tabs from the chip into the menu, and the element Escape is pressed on.
  const cases = [{ tabs: 0, on: 'tb-chip' }, { tabs: 1, on: 'tb-account' }, { tabs: 2, on: 'tb-signout' }];

  it('gives the focus back to the chip on Escape and keeps the menu shut until the chip is pressed or pointed at again', async () => {
    await withPage({}, async ({ page }) => {
      for (const c of cases) {
        await page.focus('#tb-chip');
        await menuIs(page, true, `with the focus on the chip (${c.on})`);
        for (let i = 0; i < c.tabs; i++) await page.keyboard.press('Tab');
        assert.equal(await focused(page), c.on);
        await page.keyboard.press('Escape');
        assert.equal(await focused(page), 'tb-chip', `Escape on ${c.on}`);
        await menuIs(page, false, `after Escape on ${c.on}`);
        // Shut, the menu's items are out of the way: Tab goes on to Settings, and back on the chip
        // the menu opens again.
        await page.keyboard.press('Tab');
        assert.equal(await focused(page), 'go-settings', `Tab after Escape on ${c.on}`);
        await page.keyboard.press('Shift+Tab');
        assert.equal(await focused(page), 'tb-chip');
        await menuIs(page, true, `back on the chip after Escape on ${c.on}`);
        await page.keyboard.press('Escape');
        await menuIs(page, false, `after a second Escape on ${c.on}`);
        await page.keyboard.press('Enter');
        await menuIs(page, true, `when the chip is pressed after Escape on ${c.on}`);
        assert.equal(await focused(page), 'tb-chip');
        await page.evaluate(() => document.activeElement.blur());
        await menuIs(page, false, `once the focus has left (${c.on})`);
      }
      // Escape under the pointer shuts the menu too, until the pointer comes over the block again.
      await page.hover('#tb-chip');
      await page.click('#tb-chip');
      await menuIs(page, true, 'under the pointer');
      await page.keyboard.press('Escape');
      assert.equal(await focused(page), 'tb-chip');
      await menuIs(page, false, 'after Escape under the pointer');
      await page.mouse.move(10, 300);
      await page.hover('#tb-chip');
      await menuIs(page, true, 'when the pointer comes back');
    });
  });
});

describe('the settings panes', () => {
  const toggles = (page) => page.evaluate(() => ['set-auto-kestrip', 'set-auto-hub', 'set-startup', 'set-minimized'].map((id) => [$(id).checked, $(id).disabled]));

  it('shows the stored settings each time the pop-up opens and stores every change at once', async () => {
    const stored = { ...settingsDone, auto_update_hub: false, start_with_windows: false, start_minimized: false };
    await withPage({ get_settings: ok(stored), set_settings: ok(null), hub_notes: hubNotes({ note: 'The automatic Skarnel Hub update did not finish: disk full' }) },
      async ({ page, script }) => {
        await page.click('#go-settings');
        await page.click('.set-nav-item[data-pane="startup"]');
        await page.waitForFunction(() => $('set-minimized').disabled);
        assert.deepEqual(await toggles(page), [[true, false], [false, false], [false, false], [false, true]]);
        assert.equal(await page.$eval('#set-minimized-row', (r) => r.classList.contains('is-disabled')), true);
        // The disabled toggle's value is still sent.
        await page.click('.set-nav-item[data-pane="updates"]');
        await page.click('#set-auto-hub', { force: true });
        assert.deepEqual(await toastText(page), { text: 'Saved', error: false });
        assert.deepEqual(script.calls('set_settings').at(-1).args,
          { autoUpdateKestrip: true, autoUpdateHub: true, startWithWindows: false, startMinimized: false });
        await page.click('.set-nav-item[data-pane="startup"]');
        await page.click('#set-startup', { force: true });
        await toastText(page);
        assert.deepEqual(script.calls('set_settings').at(-1).args,
          { autoUpdateKestrip: true, autoUpdateHub: true, startWithWindows: true, startMinimized: false });
        assert.deepEqual((await toggles(page))[3], [false, false]);
        assert.equal(await page.$eval('#set-minimized-row', (r) => r.classList.contains('is-disabled')), false);
        script.answers.set_settings = fail('hub.json could not be written (no space left on device)');
        await page.click('.set-nav-item[data-pane="updates"]');
        await page.click('#set-auto-kestrip', { force: true });
        assert.deepEqual(await toastText(page), { text: 'hub.json could not be written (no space left on device)', error: true });
        assert.match(await page.textContent('#status-text'), /Auto-update on/);
        // The version lines come from the start-time notes.
        assert.deepEqual(await page.evaluate(() => [$('set-foot-version').textContent, $('hub-version-line').textContent, $('hub-version-hint').textContent]),
          ['Skarnel Hub v2.1.7', 'Skarnel Hub v2.1.7', 'The automatic Skarnel Hub update did not finish: disk full']);
        // Reopened: what is stored again (the failed save changed nothing there).
        await page.click('#set-close');
        script.forget();
        await page.click('#go-settings');
        await until(() => script.calls('get_settings').length === 1);
        await page.waitForFunction(() => !$('set-auto-hub').checked);
        assert.equal(await page.textContent('#about-site'), SITE_HOST);
      });
  });

  it('keeps the toggles when the settings cannot be read', async () => {
    await withPage({}, async ({ page, script }) => {
      await page.click('#go-settings');
      await page.click('#set-close');
      await page.evaluate(() => { $('set-auto-kestrip').checked = false; });
      script.answers.get_settings = fail('hub.json could not be read');
      script.forget();
      await page.click('#go-settings');
      await until(() => script.calls('get_settings').length === 1);
      // Its failure has reached the page.
      await script.idle();
      assert.equal(await page.evaluate(() => $('set-auto-kestrip').checked), false);
    });
  });
});

describe('the panes in the page\'s language', () => {
  it('words the version lines and an unreadable account answer from the tables', async () => {
    await withPage({ account_info: ok('not an account') }, async ({ page, script }) => {
      await page.click('#go-settings');
      await until(() => script.calls('get_settings').length >= 2);
      await page.waitForFunction(() => $('set-foot-version').textContent !== 'Skarnel Hub');
      await page.click('.set-nav-item[data-pane="updates"]');
      await page.click('#hub-check');
      await toastText(page);
      const shown = await page.evaluate(() => ({
        foot: $('set-foot-version').textContent, line: $('hub-version-line').textContent, hint: $('acct-hint').textContent,
        want: [tr('Skarnel Hub v{version}', { version: '2.1.7' }), tr('Skarnel Hub v{current}', { current: '2.1.7' }),
          tr('The account answer was not readable.')],
      }));
      assert.deepEqual([shown.foot, shown.line, shown.hint], shown.want);
      assert.deepEqual(shown.want.filter((w) => ['Skarnel Hub v2.1.7', 'The account answer was not readable.'].includes(w)), [],
        'German lines, not the English ones');
    }, { init: "localStorage.setItem('hub.lang', 'de')" });
  });
});

describe('the local catalog setting, through the real command', () => {
  it('sets, keeps on a cancelled dialog and clears the catalog path, emptying the list each time', async () => {
    const { page, context, script, problems } = await openApps(browser, host,
      { account_info: ok(account('signed_in')), version_info: versionInfo(), hub_notes: hubNotes(), list_templates: catalog(CATALOG) });
    try {
      const file = path.join(host.root, 'catalogs', 'catalog.json');
      await page.click('.tb-tab[data-page="templates"]');
      await page.waitForFunction(() => state.templates.length > 0);
      await page.click('#go-settings');
      await page.click('.set-nav-item[data-pane="templates"]');
      assert.equal(await page.textContent('#catalog-path'), 'Used only when the server list is not available.');
      await host.control('dialogs', { answers: [file, null] });
      script.forget();
      await page.click('#catalog-pick');
      await page.waitForFunction((f) => $('catalog-path').textContent === f, file);
      // The list is read again for the page on screen.
      await until(() => script.calls('list_templates').length === 1);
      const dialogsBefore = (await host.record()).dialogs.length;
      await page.click('#catalog-pick');
      await until(() => script.calls('choose_catalog').length === 2);
      // The call arrives before its body has asked the dialog.
      await until(async () => (await host.record()).dialogs.length === dialogsBefore + 1);
      await page.waitForFunction(() => state.templates.length > 0);
      assert.equal(await page.textContent('#catalog-path'), file);
      const dialogs = (await host.record()).dialogs.slice(-2);
      assert.deepEqual(dialogs.map((d) => d.kind), ['file', 'file']);
      assert.equal((await host.invoke('get_settings')).body.value.catalog_path, file);
      await page.click('#catalog-clear');
      await page.waitForFunction(() => $('catalog-path').textContent === 'Used only when the server list is not available.');
      assert.equal((await host.invoke('get_settings')).body.value.catalog_path, '');
      assert.deepEqual(script.calls('choose_catalog').map((c) => c.args), [{ clear: false }, { clear: false }, { clear: true }]);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

describe('the program update', () => {
  const banner = (page) => page.evaluate(() => ({
    shown: !$('hub-banner').hidden, text: $('hub-banner-text').textContent, button: $('hub-banner-btn').textContent,
    disabled: $('hub-banner-btn').disabled, autoHub: !$('set-auto-hub').closest('.settings-row').hidden,
    line: $('hub-version-line').textContent, hint: $('hub-version-hint').textContent,
  }));
  const newer = versionInfo({ latest: '2.1.8', update: true, url: 'https://backend.test/storage/v1/object/public/plugin-releases/SkarnelHub_v2.1.8_linux64' });

  it('shows the banner at start and updates from it, with its button back after a failure', async () => {
    await withPage({ version_info: newer }, async ({ page, script }) => {
      await page.waitForFunction(() => !$('hub-banner').hidden);
      assert.deepEqual(await banner(page), { shown: true, text: 'Skarnel Hub v2.1.8 is available (you have v2.1.7).', button: 'Update Skarnel Hub',
        disabled: false, autoHub: true, line: 'Skarnel Hub v2.1.7', hint: 'Look for a new version of the Hub now.' });
      const held = script.hold('update_manager');
      await page.click('#hub-banner-btn');
      assert.deepEqual(await held.reached, { url: 'https://backend.test/storage/v1/object/public/plugin-releases/SkarnelHub_v2.1.8_linux64' });
      assert.deepEqual([(await banner(page)).button, (await banner(page)).disabled], ['Updating…', true]);
      held.release(fail('The new build did not pass its signature check.'));
      assert.deepEqual(await toastText(page), { text: 'Skarnel Hub update failed: The new build did not pass its signature check.', error: true });
      assert.deepEqual([(await banner(page)).button, (await banner(page)).disabled], ['Update Skarnel Hub', false]);
    });
  });

  it('checks by hand: the latest, a newer one, a Store copy, a failed check', async () => {
    await withPage({}, async ({ page, script }) => {
      await page.click('#go-settings');
      await page.click('.set-nav-item[data-pane="updates"]');
      await page.click('#hub-check');
      assert.deepEqual(await toastText(page), { text: 'Skarnel Hub v2.1.7 is the latest version', error: false });
      assert.equal((await banner(page)).shown, false);

      script.answers.version_info = newer;
      await page.click('#hub-check');
      assert.deepEqual(await toastText(page),
        { text: 'Skarnel Hub v2.1.8 is available. Use "Update Skarnel Hub" at the top of the window.', error: false });
      assert.deepEqual(await banner(page), { shown: true, text: 'Skarnel Hub v2.1.8 is available (you have v2.1.7).', button: 'Update Skarnel Hub',
        disabled: false, autoHub: true, line: 'Skarnel Hub v2.1.7', hint: 'Version 2.1.8 is available.' });

      // The Store updates a Store copy: only its toast, the banner stays as it was.
      script.answers.version_info = versionInfo({ store: true });
      await page.click('#hub-check');
      assert.deepEqual(await toastText(page), { text: 'Skarnel Hub updates come from the Microsoft Store', error: false });
      assert.deepEqual([(await banner(page)).shown, (await banner(page)).autoHub], [true, false]);

      script.answers.version_info = fail('The release list could not be read.');
      await page.click('#hub-check');
      assert.deepEqual(await toastText(page), { text: 'The release list could not be read.', error: true });
      assert.equal(await page.$eval('#hub-check', (b) => b.disabled), false);
    });
  });

  it('says the running version is the latest when the real release list cannot be read', async () => {
    // The test host's backend address has no server behind it.
    const { page, context, script, problems } = await openApps(browser, host, { account_info: ok(account('signed_out')), hub_notes: hubNotes() });
    try {
      await until(() => script.calls('version_info').length === 1);
      await page.click('#go-settings');
      await page.click('.set-nav-item[data-pane="updates"]');
      await page.click('#hub-check');
      assert.deepEqual(await toastText(page), { text: 'Skarnel Hub v2.1.7 is the latest version', error: false });
      assert.equal(await page.isHidden('#hub-banner'), true);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
