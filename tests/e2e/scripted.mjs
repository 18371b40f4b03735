// Scripted command answers for page tests: the page's bridge requests to the test host are
// intercepted in the browser, so a test decides what chosen commands answer while every other
// command still reaches the real dispatcher. Every call is recorded with its arguments, in order.
//
//   const script = await scriptCommands(context, { list_engines: ok([...]), unreal_block: ok(null) });
//   script.answers.update_install = fail('NOT_WRITABLE:/opt/UE_5.6/Engine/Plugins/Marketplace');
//   const held = script.hold('update_install');   // the next call waits until held.release(answer)
//   await held.reached;                           // it has arrived (or a named error after a limit)
//   await script.called('update_install');        // a call of it is recorded (or a named error)
//   script.calls('update_install')                // [{ cmd, args }, ...]
//
// Every wait here has a time limit and fails with what it waited for. When a test ends, pass or
// fail, the calls it still holds are answered and its holds that nothing reached are dropped, so
// that the next test neither waits for them nor finds its own call held.
import { afterEach } from 'node:test';

export const ok = (value) => ({ value });
export const fail = (error) => ({ error });

// How long a wait of the scripted answers lasts before it fails with what it waited for.
export const waitLimit = Number(process.env.HUB_E2E_WAIT_MS ?? 10000);

const live = new Set();
afterEach(() => {
  for (const script of live) script.releaseAll();
});

// Resolves with `promise`, or rejects with an error that says `what` (a text, or a function that
// gives it then) once `ms` have gone by.
export function withLimit(promise, what, ms = waitLimit) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`waited ${ms} ms for ${typeof what === 'function' ? what() : what}`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

export async function scriptCommands(context, answers = {}) {
  const log = [];
  const holds = new Map(); // cmd -> the hold its next call meets
  const held = new Set(); // the holds that a call has reached and that are not released yet
  const inFlight = new Map(); // cmd -> calls of it not answered yet
  const changed = new Set(); // wakes the waits when a call arrives or is answered
  const notify = () => {
    for (const wake of [...changed]) wake();
  };
  // Waits until `test()` holds, looked at whenever a call arrives or is answered.
  const waitUntil = (test, what, ms) => {
    let look;
    const reached = new Promise((resolve) => {
      look = () => test() && resolve();
      changed.add(look);
      look();
    });
    return withLimit(reached, what, ms).finally(() => changed.delete(look));
  };
  const busyText = () => [...inFlight].filter(([, n]) => n > 0)
    .map(([cmd, n]) => `${cmd}${n > 1 ? ` ×${n}` : ''}${[...held].some((h) => h.cmd === cmd) ? ' (held)' : ''}`).join(', ');

  const script = {
    answers: { ...answers },
    // Every recorded call, or only those of the named commands.
    calls(...names) {
      return names.length ? log.filter((c) => names.includes(c.cmd)) : log.slice();
    },
    forget() {
      log.length = 0;
    },
    // Resolves once `count` calls of `cmd` are recorded (since the last forget()).
    async called(cmd, { count = 1, timeout = waitLimit } = {}) {
      await waitUntil(() => script.calls(cmd).length >= count,
        () => `${count} call${count > 1 ? 's' : ''} of ${cmd} (recorded: ${script.calls(cmd).length})`, timeout);
      return script.calls(cmd);
    },
    // Resolves once no call has been in flight for a while (held calls count as in flight), here
    // and in the pages, which count a call from the moment they make it until they have read its
    // answer, so that a call a click has just made counts before it gets here. Fails after
    // `timeout`, naming the calls still in flight.
    async idle(quiet = 60, { timeout = waitLimit } = {}) {
      const end = Date.now() + timeout;
      const inPages = async () => {
        let n = 0;
        for (const page of context.pages()) {
          n += await page.evaluate(() => window.__hubCallsInFlight ?? 0).catch(() => (page.isClosed() ? 0 : 1));
        }
        return n;
      };
      for (let still = 0; still < 2;) {
        if (Date.now() > end) {
          throw new Error(`waited ${timeout} ms for the page's calls to end; still in flight: ${busyText() || 'none here'}` +
            `, ${await inPages()} in the page`);
        }
        await new Promise((r) => setTimeout(r, quiet / 2));
        still = busyText() === '' && (await inPages()) === 0 ? still + 1 : 0;
      }
    },
    // The next call of `cmd` waits; `reached` resolves with its arguments when it arrives (and
    // fails after the time limit, naming the command), release(answer) answers it (with the
    // scripted answer, or the real one, when no answer is given).
    hold(cmd, { timeout = waitLimit } = {}) {
      let release;
      let arrived;
      const gate = new Promise((resolve) => { release = resolve; });
      const came = new Promise((resolve) => { arrived = resolve; });
      const hold = { cmd, gate, arrived, release: (answer) => { held.delete(hold); release(answer); } };
      holds.set(cmd, hold);
      // Timed from when it is awaited, so that a hold set up early does not run out first.
      const reached = { then: (onDone, onFail) => withLimit(came, `a call of ${cmd} to arrive`, timeout).then(onDone, onFail) };
      return { reached, release: hold.release };
    },
    // Answers every held call (as release() with no answer does) and drops the holds that no call
    // has reached: what a test leaves when it ends.
    releaseAll() {
      holds.clear();
      for (const hold of [...held]) hold.release();
    },
  };
  live.add(script);
  context.on('close', () => live.delete(script));
  // The page's own count of its bridge calls: from the call until its answer has been read and
  // handed on (a task later, so that a call made on that answer is counted before this one ends).
  await context.addInitScript(() => {
    const real = window.fetch;
    let inFlight = 0;
    Object.defineProperty(window, '__hubCallsInFlight', { get: () => inFlight });
    const done = () => setTimeout(() => { inFlight--; }, 0);
    window.fetch = function fetch(input, init) {
      if (!String(input?.url ?? input).includes('/__ipc/invoke/')) return real.call(this, input, init);
      inFlight++;
      return real.call(this, input, init).then((r) => {
        const json = r.json.bind(r);
        r.json = () => json().finally(done);
        return r;
      }, (e) => {
        done();
        throw e;
      });
    };
  });
  await context.route(/\/__ipc\/invoke\//, async (route) => {
    const request = route.request();
    const cmd = decodeURIComponent(new URL(request.url()).pathname.split('/').pop());
    let args = {};
    try {
      args = JSON.parse(request.postData() || '{}');
    } catch (_) {
      // recorded as sent: nothing
    }
    log.push({ cmd, args });
    inFlight.set(cmd, (inFlight.get(cmd) ?? 0) + 1);
    notify();
    try {
      await answerCall(route, cmd, args);
    } catch (e) {
      // The page or its context closed before the answer: nothing is waiting for it.
      if (!/closed|destroyed/i.test(String(e))) throw e;
    } finally {
      inFlight.set(cmd, inFlight.get(cmd) - 1);
      notify();
    }
  });
  async function answerCall(route, cmd, args) {
    let answer = script.answers[cmd];
    const hold = holds.get(cmd);
    if (hold) {
      holds.delete(cmd);
      held.add(hold);
      hold.arrived(args);
      answer = (await hold.gate) ?? answer;
      held.delete(hold);
    }
    if (typeof answer === 'function') answer = await answer(args);
    if (answer === undefined) return route.continue();
    const reply = Object.hasOwn(answer, 'error') ? { ok: false, error: answer.error } : { ok: true, value: answer.value ?? null };
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply) });
  }
  return script;
}
