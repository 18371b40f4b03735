// The page's languages: the 30 languages, the choice at load, `tr` and the translation of the
// marked texts. English is the page's own text; the other 29 come from the tables in i18n/, which
// load before this script and fill window.HUB_STRINGS.
(function () {
  'use strict';

  // code, own name, English name, flag country
  const LANGS = Object.freeze([
    ['en', 'English', 'English', 'GB'],
    ['pt', 'Português', 'Portuguese', 'BR'],
    ['es', 'Español', 'Spanish', 'ES'],
    ['fr', 'Français', 'French', 'FR'],
    ['de', 'Deutsch', 'German', 'DE'],
    ['it', 'Italiano', 'Italian', 'IT'],
    ['nl', 'Nederlands', 'Dutch', 'NL'],
    ['sv', 'Svenska', 'Swedish', 'SE'],
    ['da', 'Dansk', 'Danish', 'DK'],
    ['no', 'Norsk', 'Norwegian', 'NO'],
    ['fi', 'Suomi', 'Finnish', 'FI'],
    ['pl', 'Polski', 'Polish', 'PL'],
    ['cs', 'Čeština', 'Czech', 'CZ'],
    ['hu', 'Magyar', 'Hungarian', 'HU'],
    ['ro', 'Română', 'Romanian', 'RO'],
    ['el', 'Ελληνικά', 'Greek', 'GR'],
    ['tr', 'Türkçe', 'Turkish', 'TR'],
    ['ru', 'Русский', 'Russian', 'RU'],
    ['uk', 'Українська', 'Ukrainian', 'UA'],
    ['ar', 'العربية', 'Arabic', 'SA'],
    ['he', 'עברית', 'Hebrew', 'IL'],
    ['fa', 'فارسی', 'Persian', 'IR'],
    ['hi', 'हिन्दी', 'Hindi', 'IN'],
    ['th', 'ไทย', 'Thai', 'TH'],
    ['vi', 'Tiếng Việt', 'Vietnamese', 'VN'],
    ['id', 'Bahasa Indonesia', 'Indonesian', 'ID'],
    ['ms', 'Bahasa Melayu', 'Malay', 'MY'],
    ['zh', '中文', 'Chinese', 'CN'],
    ['ja', '日本語', 'Japanese', 'JP'],
    ['ko', '한국어', 'Korean', 'KR'],
  ].map(([code, name, english, flag]) => Object.freeze({ code, name, english, flag })));
  const RTL = Object.freeze(['ar', 'he', 'fa']);
  const STORE_KEY = 'hub.lang';

  const known = (code) => typeof code === 'string' && LANGS.some((l) => l.code === code);
  const own = (o, k) => o != null && Object.prototype.hasOwnProperty.call(o, k);

  function readStored() {
    try {
      return window.localStorage.getItem(STORE_KEY);
    } catch (_) {
      return null;
    }
  }

  // The stored choice, else the first of the system's languages that the page has, else English.
  function detect(languages) {
    const stored = readStored();
    if (known(stored)) return stored;
    let list = languages;
    if (!Array.isArray(list)) {
      list = Array.isArray(navigator.languages) ? Array.from(navigator.languages) : [];
      if (!list.length && navigator.language) list = [navigator.language];
    }
    for (const tag of list) {
      let code = String(tag).toLowerCase().split('-')[0];
      if (code === 'nb' || code === 'nn') code = 'no';
      if (known(code)) return code;
    }
    return 'en';
  }

  let current = detect();

  // Each {name} of the line takes its value as it is: a value is never read as a pattern ("$&"
  // stays "$&"); a placeholder without a value stays.
  function fill(line, vars) {
    return String(line).replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) => (own(vars, name) ? String(vars[name]) : whole));
  }

  function tr(s, vars) {
    let line = s;
    if (current !== 'en') {
      const table = window.HUB_STRINGS && window.HUB_STRINGS[current];
      if (own(table, s) && typeof table[s] === 'string' && table[s] !== '') line = table[s];
    }
    if (vars == null) return line;
    return fill(line, vars);
  }

  // "aria-label" is kept under data-en-aria-label, "title" under data-en-title.
  const keptName = (attr) => 'en' + attr.replace(/(^|-)([a-z])/g, (m, dash, c) => c.toUpperCase());

  function applyStatic(root) {
    const scope = root || document;
    const within = (sel) => {
      const found = Array.from(scope.querySelectorAll(sel));
      if (scope.matches && scope.matches(sel)) found.unshift(scope);
      return found;
    };
    for (const el of within('[data-i18n]')) {
      if (!el.hasAttribute('data-en')) el.dataset.en = el.textContent.trim();
      el.textContent = tr(el.dataset.en);
    }
    for (const el of within('[data-i18n-attr]')) {
      for (const attr of el.getAttribute('data-i18n-attr').split(',').map((a) => a.trim()).filter(Boolean)) {
        const kept = keptName(attr);
        if (!(kept in el.dataset)) el.dataset[kept] = el.getAttribute(attr) || '';
        if (el.dataset[kept] !== '') el.setAttribute(attr, tr(el.dataset[kept]));
      }
    }
    document.documentElement.lang = current;
    document.documentElement.dir = RTL.includes(current) ? 'rtl' : 'ltr';
  }

  // The page reloads right after a change, so nothing drawn so far is redrawn here.
  function set(code) {
    if (!known(code)) return false;
    current = code;
    try {
      window.localStorage.setItem(STORE_KEY, code);
    } catch (_) {
      // The choice is then lost: the reloaded page detects its language again.
    }
    return true;
  }

  window.i18n = Object.freeze({
    LANGS,
    RTL,
    detect,
    tr,
    fill,
    applyStatic,
    set,
    get lang() {
      return current;
    },
  });
  window.tr = tr;
})();
