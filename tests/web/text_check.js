// Texts set by the browser's canvas as the desktop sets them: lines of whole
// ems fill the wrap width exactly, and the line skip and ascent are the face's.
//   node text_check.js ORIGIN PROFILE_DIR
'use strict';
const { open, navigate, waitFrames } = require('./devtools');

const [origin, profile] = process.argv.slice(2);
const cases = [
  // text, style, size, wrap width, the lines expected (or how many, none wider than the wrap)
  ['あいうえおかきく', 'regular', 25, 200, ['あいうえおかきく']],
  ['あいうえおかきく', 'bold', 25, 200, ['あいうえおかきく']],
  ['あいうえおかきくけ', 'regular', 25, 200, 2],
  ['かくして、いつも', 'regular', 25, 200, ['かくして、いつも']],
  ['雨の音で目がさめた。', 'bold', 28, 280, ['雨の音で目がさめた。']],
  ['一行目\n二行目', 'regular', 24, 0, ['一行目', '二行目']],
];
// Every glyph its full advance, as the desktop's font engine sets them: no
// kerning of punctuation, no trimming of brackets next to each other.
const widths = [
  ['かくして、いつも', 'regular', 25, 200],
  ['「…べつに」。', 'regular', 25, 175],
  ['（ほんと？）', 'bold', 28, 168],
];
// Noto Sans CJK JP: ascender 1.16 em, line height 1.448 em (the desktop's TTF line skip).
const metrics = [['regular', 25, 36, 29], ['bold', 28, 41, 32.48], ['regular', 40, 58, 46.4]];

async function main() {
  const page = await open(profile, 360, 640);
  let failed = 0;
  try {
    await navigate(page, `${origin}/play/?seed=1`);
    await waitFrames(page, 1);
    for (const [text, style, size, wrap, want] of cases) {
      const got = await page.evaluate(`Module.kcLayout(${JSON.stringify(text)}, '${style}', ${size}, ${wrap})`);
      const ok = typeof want === 'number'
        ? got.lines.length === want && got.widths.every((w) => w <= wrap)
        : JSON.stringify(got.lines) === JSON.stringify(want);
      if (!ok) failed++;
      console.log(`${ok ? 'ok' : 'FAIL'} ${JSON.stringify(text)} ${style} ${size}px in ${wrap}: ${JSON.stringify(got.lines)}` +
        ` widths ${JSON.stringify(got.widths)}` + (ok ? '' : ` (want ${JSON.stringify(want)})`));
    }
    for (const [text, style, size, want] of widths) {
      const got = await page.evaluate(`Module.kcLayout(${JSON.stringify(text)}, '${style}', ${size}, 0)`);
      const ok = got.widths.length === 1 && got.widths[0] === want;
      if (!ok) failed++;
      console.log(`${ok ? 'ok' : 'FAIL'} ${JSON.stringify(text)} ${style} ${size}px is ${got.widths} wide` +
        (ok ? '' : ` (want ${want})`));
    }
    for (const [style, size, skip, ascent] of metrics) {
      const got = await page.evaluate(`Module.kcLayout('あ', '${style}', ${size}, 0)`);
      const ok = got.lineSkip === skip && Math.abs(got.ascent - ascent) < 0.01;
      if (!ok) failed++;
      console.log(`${ok ? 'ok' : 'FAIL'} ${style} ${size}px: line skip ${got.lineSkip} ascent ${got.ascent}` +
        (ok ? '' : ` (want ${skip}, ${ascent})`));
    }
  } finally {
    await page.close();
  }
  return failed;
}

main().then((failed) => process.exit(failed ? 1 : 0), (e) => { console.error('text_check: ' + e.message); process.exit(1); });
