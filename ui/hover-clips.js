// The templates that have an animated hover clip hover/{id}.webp. Written by
// tools/template_media/make_media.py.
(function () {
  'use strict';
  const HOVER_CLIP_IDS = Object.freeze([
    'bow-and-arrow-combat',
    'climbing-system',
    'day-night-cycle',
    'dodge-roll-system',
    'door-and-lever-interaction',
    'double-jump-and-dash',
    'glider-flight',
    'grappling-hook',
    'horse-riding-system',
    'jetpack-movement',
    'ladder-climbing',
    'ledge-grab-and-hang',
    'mantle-and-vault',
    'melee-combo-system',
    'parkour-system',
    'photo-mode',
    'rope-swing-traversal',
    'skateboard-movement',
    'slide-and-crouch',
    'stealth-takedowns',
    'swimming-and-diving',
    'wall-run-system',
    'wingsuit-flight',
    'zipline-traversal',
  ]);
  window.HOVER_CLIP_IDS = HOVER_CLIP_IDS;
  window.pickHoverClip = (id) => (typeof id === 'string' && HOVER_CLIP_IDS.includes(id) ? 'hover/' + id + '.webp' : null);
})();
