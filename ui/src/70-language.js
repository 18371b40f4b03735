
// ==== Language picker ==========================================================================
// The picker's button; its list replaces this section.

const CHEVRON = '<svg class="lp-chev" viewBox="0 0 16 16" aria-hidden="true"><path d="M4 6l4 4 4-4"/></svg>';

function setupLanguage() {
  const lang = i18n.LANGS.find((l) => l.code === i18n.lang) || i18n.LANGS[0];
  const button = $('lp-btn');
  button.innerHTML = flagSvg(lang.flag) + `<span class="lp-name">${esc(lang.name)}</span>` + CHEVRON;
  button.setAttribute('aria-label', tr('Language') + ': ' + lang.name);
}
