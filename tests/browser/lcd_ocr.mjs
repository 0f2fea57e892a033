// Reads the LCD's text back from its dots: every 8 x 16 cell of the two
// text lines is compared with the glyphs of the console font the LCD model
// draws its character ROM from.
import fs from 'node:fs';
import zlib from 'node:zlib';

// The fonts the model looks for, in its order.
export const FONT_CANDIDATES = [
  '/usr/share/consolefonts/Lat15-VGA16.psf.gz',
  '/usr/share/consolefonts/default8x16.psfu.gz',
  '/usr/share/consolefonts/Lat15-Fixed16.psf.gz',
  '/usr/share/consolefonts/Uni2-VGA16.psf.gz',
];

// Parses a PSF1 or PSF2 font of 8 x 16 glyphs; returns Map(char -> 16 row bytes).
export function loadPsf(path) {
  let data = fs.readFileSync(path);
  if (data[0] === 0x1f && data[1] === 0x8b) data = zlib.gunzipSync(data);
  let count, size, offset, table = null, utf8 = false;
  if (data[0] === 0x36 && data[1] === 0x04) {
    const mode = data[2];
    size = data[3];
    count = mode & 1 ? 512 : 256;
    offset = 4;
    if (mode & 6) table = offset + count * size;
  } else if (data.readUInt32LE(0) === 0x864ab572) {
    offset = data.readUInt32LE(8);
    const flags = data.readUInt32LE(12);
    count = data.readUInt32LE(16);
    size = data.readUInt32LE(20);
    if (data.readUInt32LE(24) !== 16 || data.readUInt32LE(28) !== 8) return null;
    if (flags & 1) { table = offset + count * size; utf8 = true; }
  } else {
    return null;
  }
  if (size !== 16) return null;
  const glyph = i => Array.from(data.subarray(offset + i * size, offset + (i + 1) * size));
  const map = new Map();
  if (table === null) {
    for (let c = 0x20; c < 0x7f; c++) map.set(String.fromCharCode(c), glyph(c));
    return map;
  }
  let pos = table;
  for (let g = 0; g < count && pos < data.length; g++) {
    if (utf8) {
      let end = pos;
      while (end < data.length && data[end] !== 0xff) end++;
      const text = data.subarray(pos, end).toString('latin1');
      for (const ch of Buffer.from(text, 'latin1').toString('utf8'))
        if (ch >= ' ' && ch <= '~' && !map.has(ch)) map.set(ch, glyph(g));
      pos = end + 1;
    } else {
      let inSeq = false;
      for (;;) {
        const u = data.readUInt16LE(pos);
        pos += 2;
        if (u === 0xffff) break;
        if (u === 0xfffe) { inSeq = true; continue; }
        if (!inSeq && u >= 0x20 && u < 0x7f && !map.has(String.fromCharCode(u)))
          map.set(String.fromCharCode(u), glyph(g));
      }
    }
  }
  return map;
}

// rows: 32 strings of 40 hex digits (MSB leftmost). Returns the two lines
// and how many cells matched a glyph exactly ('?' for the others).
export function readLines(rows, font) {
  const byte = (y, x8) => parseInt(rows[y].substr(x8 * 2, 2), 16);
  const lines = [];
  let matched = 0;
  for (let l = 0; l < 2; l++) {
    let text = '';
    for (let k = 0; k < 20; k++) {
      const cell = [];
      for (let r = 0; r < 16; r++) cell.push(byte(16 * l + r, k));
      let found = '?';
      for (const [ch, g] of font) {
        if (g.every((v, i) => v === cell[i])) { found = ch; break; }
      }
      if (found !== '?') matched++;
      text += found;
    }
    lines.push(text);
  }
  return { lines, matched };
}

// Tries every candidate font and keeps the reading with the most matches.
export function ocr(rows) {
  let best = { lines: ['', ''], matched: -1 };
  for (const path of FONT_CANDIDATES) {
    if (!fs.existsSync(path)) continue;
    const font = loadPsf(path);
    if (!font) continue;
    const r = readLines(rows, font);
    if (r.matched > best.matched) best = r;
  }
  return best;
}
