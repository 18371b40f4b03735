
// ==== Language picker ==========================================================================
// A searchable list with flags in the Language pane. Choosing stores the language and reloads the
// page, so that every line (also those drawn once at start) comes back in it; the start then
// opens Settings on the Language pane again.

const CHEVRON = html`<svg class="lp-chev" viewBox="0 0 16 16" aria-hidden="true"><path d="M4 6l4 4 4-4"/></svg>`;

// Installs, updates and template downloads of this page: a reload would lose them.
function workRunning() {
  return state.busy.size > 0 || !!state.updateAll || state.progress.size > 0;
}

// "portugues" finds "Português": canonical decomposition without its combining marks.
const foldText = (s) => String(s).normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();

function setupLanguage() {
  const langs = i18n.LANGS.slice();
  const english = langs.filter((l) => l.code === 'en');
  const others = langs.filter((l) => l.code !== 'en').sort((a, b) => (a.english < b.english ? -1 : a.english > b.english ? 1 : 0));
  const order = english.concat(others).map((l) => ({ ...l, folded: foldText(l.name), foldedEnglish: foldText(l.english) }));
  const current = order.find((l) => l.code === i18n.lang) || order[0];

  const picker = $('lang-picker');
  const button = $('lp-btn');
  const pop = $('lp-pop');
  const search = $('lp-q');
  const list = $('lp-list');
  let shown = order;
  let active = -1;

  setMarkup(button, html`${flagMarkup(current.flag)}<span class="lp-name">${current.name}</span>${CHEVRON}`);
  button.setAttribute('aria-label', tr('Language') + ': ' + current.name);

  const isOpen = () => !pop.hidden;

  function filter() {
    const q = foldText(search.value).trim();
    shown = q ? order.filter((l) => l.folded.includes(q) || l.foldedEnglish.includes(q) || l.code === q) : order;
    active = shown.length ? 0 : -1;
  }

  function markActive(scroll) {
    list.querySelectorAll('.lp-row').forEach((row, i) => row.classList.toggle('on', i === active));
    const row = active >= 0 ? list.children[active] : null;
    if (row) search.setAttribute('aria-activedescendant', row.id);
    else search.removeAttribute('aria-activedescendant');
    if (scroll && row) {
      const top = row.offsetTop;
      const bottom = top + row.offsetHeight;
      if (top < list.scrollTop || bottom > list.scrollTop + list.clientHeight) row.scrollIntoView({ block: 'nearest' });
    }
  }

  function draw() {
    if (!shown.length) {
      setMarkup(list, html`<li class="lp-none">${tr('No match')}</li>`);
      markActive(false);
      return;
    }
    setMarkup(list, shown.map((l, i) => {
      const selected = l.code === current.code;
      return html`<li id="lp-${l.code}" role="option" data-index="${i}" aria-selected="${selected}" class="lp-row">
        ${flagMarkup(l.flag)}<span class="lp-own">${l.name}</span>
        ${l.english !== l.name ? html`<span class="lp-en">${l.english}</span>` : ''}
        ${selected ? html`<span class="lp-check" aria-hidden="true">\u2713</span>` : ''}</li>`;
    }));
    markActive(true);
  }

  function open() {
    search.value = '';
    shown = order;
    active = Math.max(0, order.indexOf(current));
    pop.hidden = false;
    picker.classList.add('open');
    button.setAttribute('aria-expanded', 'true');
    draw();
    search.focus({ preventScroll: true });
  }

  function close(focusButton) {
    if (!isOpen()) return;
    pop.hidden = true;
    picker.classList.remove('open');
    button.setAttribute('aria-expanded', 'false');
    if (focusButton) button.focus({ preventScroll: true });
  }

  function pick(lang) {
    close(true);
    if (!lang || lang.code === current.code) return;
    if (workRunning()) {
      toast(tr('Change the language when the current install or download is done.'), true);
      return;
    }
    if (!i18n.set(lang.code)) return;
    storeSet('hub.reopen', 'language', true);
    location.reload();
  }

  button.addEventListener('click', () => (isOpen() ? close(true) : open()));
  button.addEventListener('keydown', (e) => {
    if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && !isOpen()) {
      e.preventDefault();
      open();
    }
  });
  search.addEventListener('input', () => {
    filter();
    draw();
  });
  search.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!shown.length) return;
      active = Math.min(shown.length - 1, Math.max(0, active + (e.key === 'ArrowDown' ? 1 : -1)));
      markActive(true);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (active >= 0) pick(shown[active]);
    } else if (e.key === 'Escape') {
      // Settings stays open.
      e.preventDefault();
      e.stopPropagation();
      close(true);
    } else if (e.key === 'Tab') {
      // The focus trap then moves on from the hidden field to the pop-up's first (or last) control.
      close(false);
    }
  });
  list.addEventListener('pointermove', (e) => {
    const row = e.target instanceof Element ? e.target.closest('.lp-row') : null;
    if (!row) return;
    const i = Number(row.dataset.index);
    if (i !== active) {
      active = i;
      markActive(false);
    }
  });
  // The search field keeps the focus while a row is pressed.
  list.addEventListener('mousedown', (e) => e.preventDefault());
  list.addEventListener('click', (e) => {
    const row = e.target instanceof Element ? e.target.closest('.lp-row') : null;
    if (row) pick(shown[Number(row.dataset.index)]);
  });
  document.addEventListener('pointerdown', (e) => {
    if (isOpen() && !(e.target instanceof Node && picker.contains(e.target))) close(false);
  }, true);
}
