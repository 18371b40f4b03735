// Scripted command answers for page tests: the page's bridge requests to the test host are
// intercepted in the browser, so a test decides what chosen commands answer while every other
// command still reaches the real dispatcher. Every call is recorded with its arguments, in order.
//
//   const script = await scriptCommands(context, { list_engines: ok([...]), unreal_block: ok(null) });
//   script.answers.update_install = fail('NOT_WRITABLE:/opt/UE_5.6/Engine/Plugins/Marketplace');
//   const held = script.hold('update_install');   // the next call waits until held.release(answer)
//   script.calls('update_install')                // [{ cmd, args }, ...]

export const ok = (value) => ({ value });
export const fail = (error) => ({ error });

export async function scriptCommands(context, answers = {}) {
  const log = [];
  const holds = new Map();
  let pending = 0;
  const script = {
    answers: { ...answers },
    // Every recorded call, or only those of the named commands.
    calls(...names) {
      return names.length ? log.filter((c) => names.includes(c.cmd)) : log.slice();
    },
    forget() {
      log.length = 0;
    },
    // Resolves once no call has been in flight for a while (held calls count as in flight).
    async idle(quiet = 60) {
      for (let still = 0; still < 2;) {
        await new Promise((r) => setTimeout(r, quiet / 2));
        still = pending === 0 ? still + 1 : 0;
      }
    },
    // The next call of `cmd` waits; `reached` resolves when it arrives, release(answer) answers it
    // (with the scripted answer, or the real one, when no answer is given).
    hold(cmd) {
      let release;
      let arrived;
      const gate = new Promise((resolve) => { release = resolve; });
      const reached = new Promise((resolve) => { arrived = resolve; });
      holds.set(cmd, { gate, arrived });
      return { reached, release: (answer) => release(answer) };
    },
  };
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
    pending++;
    try {
      await answerCall(route, cmd, args);
    } finally {
      pending--;
    }
  });
  async function answerCall(route, cmd, args) {
    let answer = script.answers[cmd];
    const held = holds.get(cmd);
    if (held) {
      holds.delete(cmd);
      held.arrived(args);
      answer = (await held.gate) ?? answer;
    }
    if (typeof answer === 'function') answer = await answer(args);
    if (answer === undefined) return route.continue();
    const reply = Object.hasOwn(answer, 'error') ? { ok: false, error: answer.error } : { ok: true, value: answer.value ?? null };
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply) });
  }
  return script;
}
