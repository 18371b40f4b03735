// Starts hub-test-host in a sandbox of its own and headless Chromium for the page tests.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createServer } from 'node:net';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { waitLimit, withLimit } from './scripted.mjs';

export const sourceDir = process.env.HUB_SOURCE_DIR ?? path.resolve(import.meta.dirname, '../..');
// The page's files as the build lays them out and embeds them (ui/ with the main script joined).
export const pageDir = process.env.HUB_PAGE_DIR ?? path.join(sourceDir, 'build/page');
export const artifactsDir = process.env.HUB_ARTIFACTS ?? path.join(sourceDir, 'tests/e2e/artifacts');

export const testConfig = {
  backend_url: 'https://127.0.0.1:9',
  api_key: 'test-api-key',
  site_origin: 'https://site.test',
  template_host: 'templates.test',
  avatar_hosts: ['site.test', '127.0.0.1', 'pictures.test'],
  video_base: 'https://video.test',
  public_key: '',
  ca_file: '',
};

// The host with every location the program derives from the environment inside a temp root.
// `hostArgs` are the host's own switches (such as --sign-in-port), `args` the program's. With
// `keepStderr` the host's standard error is collected in `host.stderr()` instead of shown.
export async function startHost({ config = testConfig, args = [], hostArgs = [], keepStderr = false } = {}) {
  const program = process.env.HUB_TEST_HOST;
  if (!program) throw new Error('HUB_TEST_HOST must name the hub-test-host program');
  const root = mkdtempSync(path.join(tmpdir(), 'hub-e2e-'));
  const dirs = {};
  for (const d of ['localappdata', 'config', 'data', 'home', 'programdata', 'tmp', 'runtime', 'cache']) {
    dirs[d] = path.join(root, d);
    mkdirSync(dirs[d], { recursive: true, mode: 0o700 });
  }
  const configFile = path.join(root, 'config.json');
  writeFileSync(configFile, JSON.stringify(config));
  const env = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    LOCALAPPDATA: dirs.localappdata,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    HOME: dirs.home,
    USERPROFILE: dirs.home,
    ProgramData: dirs.programdata,
    TMPDIR: dirs.tmp,
  };
  const child = spawn(program, ['--config', configFile, ...hostArgs, '--until-stdin-closes', '--', ...args], {
    env,
    stdio: ['pipe', 'pipe', keepStderr ? 'pipe' : 'inherit'],
  });
  let stderr = '';
  child.stderr?.on('data', (chunk) => { stderr += chunk; });
  const lines = createInterface({ input: child.stdout });
  const address = await withLimit(new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`hub-test-host ended with ${code} before its address`)));
    lines.once('line', resolve);
  }), 'hub-test-host to print its address', 3 * waitLimit).catch((e) => {
    child.kill('SIGKILL');
    throw e;
  });
  const url = new URL(address);
  const token = url.searchParams.get('token');
  const origin = url.origin;

  // One request to the host, which answers within `ms` or fails naming `what`; a refusal of the
  // host's connection cap fails with the host's own text.
  async function ask(what, target, options = {}, ms = waitLimit) {
    let r;
    try {
      r = await fetch(`${origin}${target}`, { ...options, signal: AbortSignal.timeout(ms) });
    } catch (e) {
      throw new Error(`hub-test-host did not answer ${what} within ${ms} ms: ${e.cause?.message ?? e.message}`);
    }
    if (r.status === 503) throw new Error(`hub-test-host refused ${what} (503): ${(await r.text()).trim()}`);
    return r;
  }
  const host = {
    address,
    origin,
    token,
    root,
    dirs,
    child,
    // A bridge call as the page makes it. Commands that wait for the user (sign_in) get longer.
    async invoke(cmd, args = {}, headers = {}) {
      const r = await ask(`the command ${cmd}`, `/__ipc/invoke/${encodeURIComponent(cmd)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Hub-Token': token, ...headers },
        body: JSON.stringify(args),
      }, 6 * waitLimit);
      return { status: r.status, body: await r.json() };
    },
    async control(name, body = {}) {
      const r = await ask(`the control ${name}`, `/__test/${name}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Hub-Token': token },
        body: JSON.stringify(body),
      });
      if (r.status !== 200) throw new Error(`control ${name}: ${r.status} ${await r.text()}`);
      return r.json();
    },
    async record() {
      const r = await ask('the record', '/__test/record', { headers: { 'X-Hub-Token': token } });
      return r.json();
    },
    alive() {
      return child.exitCode === null && child.signalCode === null;
    },
    stderr() {
      return stderr;
    },
    // Ends the host (it ends when its standard input closes; killed when it has not in time).
    async stop() {
      if (host.alive()) {
        const ended = new Promise((resolve) => child.once('exit', resolve));
        child.stdin.end();
        await withLimit(ended, 'hub-test-host to end').catch((e) => {
          console.error(`${e.message}: killed`);
          child.kill('SIGKILL');
          return ended;
        });
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
  return host;
}

// The loopback backend (tools/hub-backend.py) with its control channel: control(command) sends one
// JSON command and resolves with its reply.
export async function startBackend({ apiKey = testConfig.api_key } = {}) {
  const child = spawn('python3', [path.join(sourceDir, 'tools/hub-backend.py'), '--api-key', apiKey], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  const first = new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`hub-backend ended with ${code} before its address`)));
    waiting.push(resolve);
  });
  lines.on('line', (line) => waiting.shift()?.(JSON.parse(line)));
  const { url, ca_file: caFile } = await withLimit(first, 'hub-backend to print its address', 3 * waitLimit).catch((e) => {
    child.kill('SIGKILL');
    throw e;
  });
  return {
    url,
    caFile,
    control(command) {
      return withLimit(new Promise((resolve, reject) => {
        waiting.push((reply) => (reply.ok ? resolve(reply) : reject(new Error(reply.error))));
        child.stdin.write(JSON.stringify(command) + '\n');
      }), `hub-backend to answer ${command.op}`);
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((resolve) => child.once('exit', resolve));
        child.stdin.end();
        await ended;
      }
    },
  };
}

// A port the kernel names free on 127.0.0.1 (for a range of the test's own below it).
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function chromiumPath() {
  if (process.env.HUB_CHROMIUM) return process.env.HUB_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch (_) {
      // not this one
    }
  }
  throw new Error('Chromium was not found on PATH (Debian: apt-get install chromium)');
}

// Chromium keeps files of its own (crash reports, settings) under HOME and the XDG folders: they
// point into a temp root of the browser's, removed when it closes, never at the real user's.
export async function launchBrowser() {
  const home = mkdtempSync(path.join(tmpdir(), 'hub-e2e-browser-'));
  const env = { ...process.env, HOME: home };
  for (const [name, sub] of [['XDG_CONFIG_HOME', 'config'], ['XDG_CACHE_HOME', 'cache'], ['XDG_DATA_HOME', 'data'],
    ['XDG_RUNTIME_DIR', 'runtime']]) {
    env[name] = path.join(home, sub);
    mkdirSync(env[name], { recursive: true, mode: 0o700 });
  }
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    // CI runs as root, where Chromium's own sandbox cannot start.
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
    env,
  });
  browser.home = home;
  browser.on('disconnected', () => rmSync(home, { recursive: true, force: true }));
  return browser;
}

// The one before/after pair of the page tests: a host and a browser for the tests of the file, or
// of the describe block it is called in, started before them and ended after them (the browser
// first, then the host, then `cleanup`). `use` receives both once they run, and may go on with them
// (at a file's top level node runs the before hooks side by side, so a second one would not wait
// for this one). `host` holds startHost's options, or is a function that answers them once the
// block's own earlier before hooks have run (a backend's address); `browser: false` starts none.
export function hostAndBrowser(use, { host: options = {}, browser: withBrowser = true, cleanup } = {}) {
  const started = { host: null, browser: null };
  before(async () => {
    started.host = await startHost(typeof options === 'function' ? await options() : options);
    if (withBrowser) started.browser = await launchBrowser();
    await use(started);
  });
  after(async () => {
    await started.browser?.close();
    await started.host?.stop();
    await cleanup?.();
  });
}

// A page of the host, with the page's start done: the first read of the install lists and of the
// settings has answered. `problems` collects uncaught errors and every console error or warning.
// `prepare(context)` runs before the page loads (to script command answers, scripted.mjs).
export async function openPage(browser, host,
  { viewport = { width: 1180, height: 760 }, locale = 'en-US', init = [], started = pageStarted, prepare } = {}) {
  const context = await browser.newContext({ viewport, locale, timezoneId: 'UTC' });
  for (const script of [].concat(init)) await context.addInitScript(script);
  if (prepare) await prepare(context);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') problems.push(`${m.type()}: ${m.text()}`);
  });
  // The host's connection cap refusing the page is named, in the problems and in the test's output.
  const refusals = [];
  page.on('response', (r) => {
    if (r.status() !== 503 || !r.url().startsWith(host.origin) || !r.headers()['x-hub-refusal']) return;
    const text = `hub-test-host refused ${new URL(r.url()).pathname} (503): its connection cap is full`;
    refusals.push(text);
    problems.push(text);
    console.error(text);
  });
  await page.goto(host.address);
  try {
    await started(page);
  } catch (e) {
    throw new Error(`the page's start did not end (${started.name || 'its start'})` +
      `${refusals.length ? `; ${refusals.join('; ')}` : ''}: ${e.message}`);
  }
  return { page, context, problems };
}

// The first read of the install lists and of the settings have answered.
export async function pageStarted(page) {
  await page.waitForFunction(() => typeof state === 'object' && (state.checked || state.loadError) && state.settings !== null);
}
// Only the install lists have answered (for pages whose settings read fails).
export async function listsRead(page) {
  await page.waitForFunction(() => typeof state === 'object' && (state.checked || state.loadError));
}

// Waits until `check` gives a truthy value, polling the host's record; past `timeout` it fails
// with `what` (by default the check's own source).
export async function until(check, { timeout = waitLimit, interval = 25, what = String(check) } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`waited ${timeout} ms for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// An init script for openPage: wraps the page interface as it is defined, so that a test can make
// commands fail (window.__fail[cmd] = error text) or wait (window.__gate[cmd] = a promise) without
// a native side that fails. The window's maximized question counts as "window.is_maximized".
export function commandFaults({ fail = {}, gates = [] } = {}) {
  return `(${(failures, gated) => {
    window.__fail = failures;
    window.__gate = {};
    window.__open = {};
    for (const cmd of gated) window.__gate[cmd] = new Promise((resolve) => { window.__open[cmd] = resolve; });
    const define = Object.defineProperty;
    Object.defineProperty = function (obj, name, desc) {
      if (obj === window && name === '__HUB__' && desc && desc.value) {
        const real = desc.value;
        const through = (cmd, call) => {
          if (Object.hasOwn(window.__fail, cmd)) return Promise.reject(window.__fail[cmd]);
          return Promise.resolve(window.__gate[cmd]).then(call);
        };
        const invoke = (cmd, args) => through(cmd, () => real.core.invoke(cmd, args));
        const win = real.window.getCurrentWindow();
        const current = Object.freeze({ ...win, isMaximized: () => through('window.is_maximized', () => win.isMaximized()) });
        desc = { ...desc, value: Object.freeze({ ...real, core: Object.freeze({ invoke }),
          window: Object.freeze({ getCurrentWindow: () => current }) }) };
      }
      return define.call(Object, obj, name, desc);
    };
  }})(${JSON.stringify(fail)}, ${JSON.stringify(gates)});`;
}

// An init script for openPage: the browser storage refuses every use, as a locked-down profile does.
export const brokenStorage = `for (const name of ['localStorage', 'sessionStorage']) {
  Object.defineProperty(window, name, { get() { throw new DOMException('The storage is disabled.', 'SecurityError'); } });
}`;
