
// ==== Templates page ===========================================================================
// The empty and loading lines and the progress entries; the cards, the details window and the
// Get flow replace this section.

state.tplOpen = {};

function renderTemplates() {
  if (state.templates.length || templatesLoading()) return;
  $('tpl-grid').innerHTML = `<div class="empty">${esc(tr('No templates to show yet.'))}</div>`;
}

listen('template-progress', (e) => {
  const p = e && e.payload;
  if (!p || typeof p.id !== 'string') return;
  if (p.phase === 'done' || p.phase === 'failed' || p.phase === 'canceled') state.progress.delete(p.id);
  else state.progress.set(p.id, { phase: p.phase, received: p.received, total: p.total });
  if (state.page === 'templates') render();
}).catch(() => {});
