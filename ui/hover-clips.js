// The templates that have an animated hover clip in hover/. Ids join here together with their clips.
(function () {
  'use strict';
  const HOVER_CLIP_IDS = Object.freeze([]);
  window.HOVER_CLIP_IDS = HOVER_CLIP_IDS;
  window.pickHoverClip = (id) => (typeof id === 'string' && HOVER_CLIP_IDS.includes(id) ? 'hover/' + id + '.webp' : null);
})();
