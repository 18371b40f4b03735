// Skarnel Hub's page interface: injected into the page before any of the page's own scripts.
// It gives the page `window.__HUB__`: the command call, its own window and event listening.
// Every call is one message {cmd, args}; every reply is {ok, value} or {ok: false, error}.
(() => {
  'use strict';
  if (window.__HUB__) return;

  const RESIZED = 'window-resized';
  const DRAG_REGION = 'data-hub-drag-region';

  // Event name -> (listener id -> handler). Filled by `listen`, read by `deliver`.
  const listeners = new Map();
  let nextListener = 1;

  function deliver(message) {
    let m;
    try {
      m = typeof message === 'string' ? JSON.parse(message) : message;
    } catch (_) {
      return;
    }
    if (!m || typeof m.event !== 'string') return;
    const handlers = listeners.get(m.event);
    if (!handlers) return;
    const payload = m.payload === undefined ? null : m.payload;
    for (const [id, handler] of Array.from(handlers)) {
      try {
        handler({ event: m.event, id, payload });
      } catch (e) {
        // One failing handler must not keep the event from the others.
        setTimeout(() => { throw e; });
      }
    }
  }

  // The page's promises reject with the plain error text, never with an Error object.
  function settle(reply) {
    if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
    if (reply && reply.ok === false) throw String(reply.error);
    throw 'The shell sent a malformed answer.';
  }
  const transportFailed = (e) => { throw String((e && e.message) || e || 'The shell could not be reached.'); };

  // ---- transports: the WebKit window's message handler, or the test host over HTTP -------------

  let send;
  let eventsReady;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.hub;
  if (handler) {
    send = (cmd, args) =>
      Promise.resolve()
        .then(() => handler.postMessage(JSON.stringify({ cmd, args })))
        .then((r) => settle(typeof r === 'string' ? JSON.parse(r) : r), transportFailed);
    eventsReady = Promise.resolve();
  } else {
    const token = new URLSearchParams(location.search).get('token') || '';
    send = (cmd, args) =>
      fetch('/__ipc/invoke/' + encodeURIComponent(cmd), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Hub-Token': token },
        body: JSON.stringify(args),
        cache: 'no-store',
      }).then(async (r) => {
        let reply;
        try {
          reply = await r.json();
        } catch (_) {
          throw 'The shell answered with status ' + r.status + '.';
        }
        return settle(reply);
      }, transportFailed);
    eventsReady = openEventStream(token);
  }

  // One server-sent event stream, read through fetch so that the token travels as a header.
  // Resolves once the first attempt is answered, so that `listen` always settles.
  function openEventStream(token) {
    return new Promise((resolve) => {
      const connect = () => {
        fetch('/__ipc/events', { headers: { 'X-Hub-Token': token }, cache: 'no-store' })
          .then(async (r) => {
            if (!r.ok || !r.body) {
              resolve();
              if (r.status === 401 || r.status === 403) return;
              throw new Error('event stream refused');
            }
            resolve();
            const reader = r.body.getReader();
            const decoder = new TextDecoder();
            let buffer = '';
            for (;;) {
              const { value, done } = await reader.read();
              if (done) break;
              buffer += decoder.decode(value, { stream: true });
              let end;
              while ((end = buffer.indexOf('\n\n')) >= 0) {
                const block = buffer.slice(0, end);
                buffer = buffer.slice(end + 2);
                const data = block
                  .split('\n')
                  .filter((line) => line.startsWith('data:'))
                  .map((line) => line.slice(5).replace(/^ /, ''))
                  .join('\n');
                if (data) deliver(data);
              }
            }
            throw new Error('event stream ended');
          })
          .catch(() => {
            resolve();
            setTimeout(connect, 1000);
          });
      };
      connect();
    });
  }

  // ---- the interface ---------------------------------------------------------------------------

  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return Promise.reject('The command name must be a text.');
    return send(cmd, args === undefined || args === null ? {} : args);
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('The event handler must be a function.');
    return eventsReady
      .then(() => invoke('event.listen', { event }))
      .then(() => {
        const id = nextListener++;
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event).set(id, handler);
        return () => {
          const handlers = listeners.get(event);
          if (handlers) handlers.delete(id);
          invoke('event.unlisten', { event }).catch(() => {});
        };
      });
  }

  const currentWindow = Object.freeze({
    label: 'main',
    minimize: () => invoke('window.minimize'),
    toggleMaximize: () => invoke('window.toggle_maximize'),
    close: () => invoke('window.close'),
    startDragging: () => invoke('window.start_dragging'),
    isMaximized: () => invoke('window.is_maximized'),
    isMinimized: () => invoke('window.is_minimized'),
    isVisible: () => invoke('window.is_visible'),
    isFocused: () => invoke('window.is_focused'),
    innerSize: () => invoke('window.inner_size'),
    outerSize: () => invoke('window.outer_size'),
    scaleFactor: () => invoke('window.scale_factor'),
    title: () => invoke('window.title'),
    onResized: (handler) => listen(RESIZED, handler),
  });

  // Pressing the left button on an element marked as drag region moves the window; a double
  // press toggles maximize. Only the element itself counts, not its children.
  document.addEventListener('mousedown', (e) => {
    const el = e.target;
    if (e.button !== 0 || !(el instanceof Element) || !el.hasAttribute(DRAG_REGION)) return;
    e.preventDefault();
    const cmd = e.detail === 2 ? 'window.internal_toggle_maximize' : 'window.start_dragging';
    invoke(cmd).catch(() => {});
  });

  const freeze = Object.freeze;
  Object.defineProperty(window, '__HUB__', {
    value: freeze({
      core: freeze({ invoke }),
      event: freeze({ listen }),
      window: freeze({ getCurrentWindow: () => currentWindow }),
      opener: freeze({ openUrl: (url) => invoke('opener.open_url', { url }) }),
    }),
  });
  Object.defineProperty(window, '__HUB_INTERNAL__', { value: freeze({ deliver }) });
})();
