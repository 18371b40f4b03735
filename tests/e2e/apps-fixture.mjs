// Records as the native side answers them, and the Apps page opened with scripted answers.
import { scriptCommands, ok } from './scripted.mjs';
import { listsRead, openPage } from './support.mjs';

export const settingsDone = {
  auto_update_kestrip: true, auto_update_hub: true, start_with_windows: true, start_minimized: true,
  catalog_path: '', projects_dir: '', apps_catalog_url: '', setup_done: true,
};

export function engineRow(ue, more = {}) {
  return {
    path: `/opt/Epic Games/UE_${ue}/Engine/Plugins/Marketplace/Kestrip`, ue, installed: '1.4.0', latest: '1.4.2',
    status: 'update', label: `Unreal Engine ${ue}`, writable: true, managed: true, auto: '', download_size: 52428800,
    updated: 1700000000, replaces: '', ...more,
  };
}

export function projectRow(name, more = {}) {
  return {
    path: `/home/ada/Projects/${name}/Plugins/Kestrip`, ue: '5.6', installed: '1.4.2', latest: '1.4.2', status: 'current',
    label: name, writable: true, managed: true, auto: '', download_size: 52428800, updated: 1700000000, replaces: '', ...more,
  };
}

export const pluginApp = (more = {}) => ({
  id: 'kestrip', name: 'Kestrip', tagline: 'Your AI copilot inside Unreal', icon: '', kind: 'unreal_plugin',
  link: 'https://kestrip.test', installed: '', latest: '', status: 'plugin', download_size: 0, auto: '', ...more,
});

export const desktopApp = (more = {}) => ({
  id: 'kestrip-desktop', name: 'Kestrip Desktop', tagline: 'Kestrip in its own window', icon: '', kind: 'desktop_app',
  link: '', installed: '', latest: '0.9.0', status: 'notinstalled', download_size: 83886080, auto: '', ...more,
});

export const otherApp = (id, more = {}) => ({
  id, name: 'Ormandel Tools', tagline: 'Small helpers', icon: '', kind: 'desktop_app', link: '', installed: '',
  latest: '2.0.0', status: 'notinstalled', download_size: 10485760, auto: '', ...more,
});

export const noDesktop = { store: false, installed: false, path: '', version: '' };

// The four answers that refresh() reads.
export function lists({ engines = [], projects = [], apps = [pluginApp(), desktopApp()], desktop = noDesktop } = {}) {
  return { list_engines: ok(engines), list_projects: ok(projects), list_apps: ok(apps), desktop_info: ok(desktop) };
}

// A fresh page (its own browser context and storage) whose first read of the lists has answered.
// Settings say that first-run setup is done, so no dialog stands over the page.
export async function openApps(browser, host, answers = {}, { wait = true, ...options } = {}) {
  let script;
  const prepare = async (context) => {
    script = await scriptCommands(context, { get_settings: ok(settingsDone), ...lists(), ...answers });
  };
  const opened = await openPage(browser, host, { ...options, prepare, started: wait ? listsRead : async () => {} });
  return { ...opened, script };
}

// Sets the four answers and re-reads them through the page's own refresh.
export async function reread(page, script, data) {
  Object.assign(script.answers, lists(data));
  await page.evaluate(() => refresh());
}

// What a user sees of a card: its pill, head, facts, buttons (with their disabled state) and title.
export function cardView(page, selector) {
  return page.$eval(selector, (card) => {
    const pill = card.querySelector('.pill');
    return {
      head: card.querySelector('.card-head > span, .desk-version')?.textContent.trim() ?? '',
      pill: pill ? { kind: [...pill.classList].find((c) => c !== 'pill'), text: pill.textContent, tip: pill.title } : null,
      facts: [...card.querySelectorAll('.facts > *')].map((f) => f.textContent),
      buttons: [...card.querySelectorAll('.card-actions button, .desk-actions button')].map((b) =>
        (b.className.match(/act-[\w-]+|btn-more/) || [''])[0] + (b.disabled ? ' (disabled)' : '')),
      labels: [...card.querySelectorAll('.card-actions button, .desk-actions button')].map((b) => b.getAttribute('aria-label') || b.textContent),
    };
  });
}

export async function toastText(page) {
  // Read once: the toast is taken away, so that the next read waits for the next toast.
  await page.waitForSelector('#toast.show');
  return page.$eval('#toast', (t) => {
    const seen = { text: t.textContent, error: t.classList.contains('err') };
    hideToast();
    return seen;
  });
}

export async function dialog(page) {
  await page.waitForSelector('#modal', { state: 'visible' });
  return page.$eval('#modal', (m) => ({
    title: m.querySelector('#modal-title').textContent,
    body: m.querySelector('#modal-body').textContent,
    buttons: [...m.querySelectorAll('#modal-actions button')].map((b) => b.textContent),
  }));
}

export async function press(page, label) {
  await page.click(`#modal-actions button:text-is("${label}")`);
}

// Opens a card's "…" menu and picks an item. The button is scrolled into view first and the
// scroll's event let through, since a scroll of the content closes the menu.
export async function menuItem(page, cardSelector, label) {
  await page.$eval(`${cardSelector} .btn-more`, (b) => b.scrollIntoView({ block: 'center' }));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.click(`${cardSelector} .btn-more`);
  if (label !== undefined) await page.click(`#menu .menu-item:text-is("${label}")`);
}
