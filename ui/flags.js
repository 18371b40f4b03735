// Small flags for the language list: inline drawings on a 30 x 20 canvas, the same on every
// system and with nothing fetched. flagSvg('DE') gives the markup; an unknown country a grey field.
(function () {
  'use strict';

  const WHITE = '#FFFFFF';
  const GREEN = '#138A3E';
  const YELLOW = '#FFCE00';
  const BLACK = '#111111';

  const n2 = (v) => (Math.round(v * 100) / 100).toFixed(2);
  const rect = (x, y, w, h, fill) => `<rect x="${x}" y="${y}" width="${w}" height="${h}" fill="${fill}"/>`;
  const full = (fill) => rect(0, 0, 30, 20, fill);
  const circle = (cx, cy, r, fill) => `<circle cx="${cx}" cy="${cy}" r="${r}" fill="${fill}"/>`;
  const ring = (cx, cy, r, stroke, width) =>
    `<circle cx="${cx}" cy="${cy}" r="${r}" fill="none" stroke="${stroke}" stroke-width="${width}"/>`;
  const polygon = (points, fill) =>
    `<polygon points="${points.map(([x, y]) => n2(x) + ',' + n2(y)).join(' ')}" fill="${fill}"/>`;

  const hbands = (a, b, c) => full(a) + rect(0, 6.67, 30, 6.67, b) + rect(0, 13.33, 30, 6.67, c);
  const vbands = (a, b, c) => full(a) + rect(10, 0, 10, 20, b) + rect(20, 0, 10, 20, c);
  const halves = (top, bottom) => full(top) + rect(0, 10, 30, 10, bottom);
  const nordic = (bg, cross, inner) =>
    full(bg) + rect(8, 0, 6, 20, cross) + rect(0, 7, 30, 6, cross) +
    (inner ? rect(9.5, 0, 3, 20, inner) + rect(0, 8.5, 30, 3, inner) : '');

  // Five points, starting straight up, every second one at 0.4 of the radius.
  function star(cx, cy, r, fill) {
    const points = [];
    for (let i = 0; i < 10; i++) {
      const a = ((-90 + i * 36) * Math.PI) / 180;
      const d = i % 2 ? r * 0.4 : r;
      points.push([cx + d * Math.cos(a), cy + d * Math.sin(a)]);
    }
    return polygon(points, fill);
  }

  // A bar of the given length and thickness, centred at (cx, cy), turned by angle (radians).
  function bar(cx, cy, length, thickness, angle) {
    const ux = Math.cos(angle), uy = Math.sin(angle);
    const vx = -uy, vy = ux;
    const l = length / 2, t = thickness / 2;
    return [[-l, -t], [l, -t], [l, t], [-l, t]].map(([a, b]) => [cx + a * ux + b * vx, cy + a * uy + b * vy]);
  }

  function korea() {
    let out = full(WHITE) + '<path d="M10 10a5 5 0 0 1 10 0z" fill="#CD2E3A"/><path d="M10 10a5 5 0 0 0 10 0z" fill="#0047A0"/>';
    for (const [sx, sy] of [[-1, -1], [1, -1], [-1, 1], [1, 1]]) {
      const dx = 9.6 * sx, dy = 6.2 * sy;
      const dist = Math.hypot(dx, dy);
      const along = Math.atan2(dy, dx) + Math.PI / 2;
      for (let k = -1; k <= 1; k++) {
        const f = (dist + k * 1.1) / dist;
        out += polygon(bar(15 + dx * f, 10 + dy * f, 4, 0.7, along), BLACK);
      }
    }
    return out;
  }

  function greece() {
    const h = 20 / 9;
    let out = full('#0D5EAF');
    for (let i = 1; i < 9; i += 2) out += rect(0, n2(i * h), 30, n2(h), WHITE);
    return out + rect(0, 0, n2(5 * h), n2(5 * h), '#0D5EAF') + rect(n2(2 * h), 0, n2(h), n2(5 * h), WHITE) +
      rect(0, n2(2 * h), n2(5 * h), n2(h), WHITE);
  }

  function malaysia() {
    const h = 20 / 14;
    let out = full(WHITE);
    for (let i = 0; i < 14; i += 2) out += rect(0, n2(i * h), 30, n2(h), '#CC0001');
    return out + rect(0, 0, 15, n2(8 * h), '#010066') + circle(6, 5.7, 3.6, '#FFCC00') + circle(7.1, 5.7, 3, '#010066') +
      star(11.3, 5.7, 2.6, '#FFCC00');
  }

  const DRAWINGS = {
    GB: () => full('#012169') +
      '<path d="M0 0L30 20M30 0L0 20" stroke="#FFFFFF" stroke-width="4"/>' +
      '<path d="M0 0L30 20M30 0L0 20" stroke="#C8102E" stroke-width="1.4"/>' +
      rect(12, 0, 6, 20, WHITE) + rect(0, 7, 30, 6, WHITE) + rect(13.2, 0, 3.6, 20, '#C8102E') + rect(0, 8.2, 30, 3.6, '#C8102E'),
    BR: () => full('#009C3B') + polygon([[3, 10], [15, 2.5], [27, 10], [15, 17.5]], '#FFDF00') + circle(15, 10, 4.4, '#002776'),
    ES: () => full('#AA151B') + rect(0, 5, 30, 10, '#F1BF00'),
    FR: () => vbands('#002395', WHITE, '#ED2939'),
    DE: () => hbands(BLACK, '#DD0000', YELLOW),
    IT: () => vbands('#009246', WHITE, '#CE2B37'),
    NL: () => hbands('#AE1C28', WHITE, '#21468B'),
    SE: () => nordic('#006AA7', '#FECC00'),
    DK: () => nordic('#C8102E', WHITE),
    NO: () => nordic('#BA0C2F', WHITE, '#00205B'),
    FI: () => nordic(WHITE, '#002F6C'),
    PL: () => halves(WHITE, '#DC143C'),
    CZ: () => halves(WHITE, '#D7141A') + polygon([[0, 0], [15, 10], [0, 20]], '#11457E'),
    HU: () => hbands('#CD2A3E', WHITE, '#436F4D'),
    RO: () => vbands('#002B7F', '#FCD116', '#CE1126'),
    GR: greece,
    TR: () => full('#E30A17') + circle(11, 10, 5, WHITE) + circle(12.3, 10, 4, '#E30A17') + star(17.2, 10, 2.5, WHITE),
    RU: () => hbands(WHITE, '#0039A6', '#D52B1E'),
    UA: () => halves('#0057B7', '#FFD700'),
    SA: () => full('#006C35') + rect(7, 6, 16, 2.4, WHITE) + rect(8, 13, 14, 1.2, WHITE),
    IL: () => full(WHITE) + rect(0, 2, 30, 3, '#0038B8') + rect(0, 15, 30, 3, '#0038B8') +
      '<path d="M15 6.2L18.3 11.9H11.7ZM15 13.8L11.7 8.1H18.3Z" fill="none" stroke="#0038B8" stroke-width="0.8"/>',
    IR: () => hbands('#239F40', WHITE, '#DA0000') + ring(15, 10, 2.2, '#DA0000', 0.8),
    IN: () => hbands('#FF9933', WHITE, GREEN) + ring(15, 10, 2.6, '#000080', 0.6) + circle(15, 10, 0.6, '#000080'),
    TH: () => full('#A51931') + rect(0, 3.33, 30, 13.34, WHITE) + rect(0, 6.67, 30, 6.66, '#2D2A4A'),
    VN: () => full('#DA251D') + star(15, 10.4, 6, '#FFFF00'),
    ID: () => halves('#CE1126', WHITE),
    MY: malaysia,
    CN: () => full('#DE2910') + star(5.5, 5.5, 3, YELLOW) + star(10, 2, 1, YELLOW) + star(12, 4, 1, YELLOW) +
      star(12, 7, 1, YELLOW) + star(10, 9, 1, YELLOW),
    JP: () => full(WHITE) + circle(15, 10, 6, '#BC002D'),
    KR: korea,
  };

  const FRAME = '<rect x="0.25" y="0.25" width="29.5" height="19.5" rx="1" fill="none" stroke="#FFFFFF" stroke-opacity="0.18" stroke-width="0.5"/>';
  const cache = new Map();

  function flagSvg(country) {
    const code = String(country || '').toUpperCase();
    if (!cache.has(code)) {
      const draw = Object.prototype.hasOwnProperty.call(DRAWINGS, code) ? DRAWINGS[code] : () => full('#555');
      cache.set(code, `<svg class="flag" viewBox="0 0 30 20" aria-hidden="true" focusable="false">${draw()}${FRAME}</svg>`);
    }
    return cache.get(code);
  }

  window.flagSvg = flagSvg;
})();
