// The settings screen's text fields in the browser: each field is a real input
// element over the canvas, where the field is drawn. What the browser's own
// keyboard commits into it (Input.insertText, as an IME or a phone keyboard
// does, Japanese included) reaches the game's field; what the driver types
// shows in the element; a password field is an input of type password; an
// alert hides the elements. Run by scripts/web-check against its server.
//   node input_check.js PLAY_URL PROFILE_DIR
'use strict';
const devtools = require('./devtools');

const [playUrl, profile] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let failures = 0;
const check = (ok, what) => {
  console.log((ok ? 'input_check: ok ' : 'input_check: FAIL ') + what);
  if (!ok) ++failures;
};

async function main() {
  const page = await devtools.open(profile);
  try {
    const url = playUrl + '?driver=1&seed=1&device-id=input-check';
    await page.send('Page.navigate', { url });
    const ready = async () => {
      const deadline = Date.now() + 60000;
      while (!(await page.evaluate("typeof Module === 'object' && typeof Module.kumoriDriver === 'function'"))) {
        if (Date.now() > deadline) throw new Error('the page took no driver commands within 60 s');
        await sleep(50);
      }
    };
    await ready();
    // A player past the prologue and the tutorial, the day's offer made: the next load opens on the play screen.
    await devtools.storeDocuments(page, { 'playerInfo.txt': '{"prologue":1,"tutorial":1,"login_time":99991231}' });
    await page.evaluate('delete Module.kumoriDriver');
    await page.send('Page.reload', { ignoreCache: false });
    await ready();
    const drive = async (line) => {
      const a = await page.evaluate(`Module.kumoriDriver(${JSON.stringify(line)})`);
      return a === null ? null : JSON.parse(a);
    };
    for (const line of ['wait-net 10', 'wait 100', 'wait-net 10', 'wait 1500', 'wait-net 10', 'tap 266 150', 'wait 300',
      'tap-name transfer', 'tap-name enter']) {
      const a = await drive(line);
      if (!a.ok) throw new Error(line + ': ' + a.error);
    }
    const elements = () => page.evaluate(`Array.from(document.querySelectorAll('input[data-kumori-field]')).map((e) => {
      const r = e.getBoundingClientRect();
      return { id: Number(e.dataset.kumoriField), type: e.type, value: e.value, visible: getComputedStyle(e).visibility,
               focused: document.activeElement === e, x: r.left + r.width / 2, y: r.top + r.height / 2,
               w: r.width, h: r.height };
    })`);
    let els = await elements();
    let state = await drive('state');
    check(els.length === 2 && state.textFields.length === 2, 'one input element for each of the two fields');
    const [idEl, pwEl] = els;
    check(idEl.type === 'text' && pwEl.type === 'password', 'the password field is an input of type password');
    // Each element lies over its field: centres within a few pixels of the field's bounds on the canvas.
    const where = await page.evaluate(`(() => {
      const c = document.getElementById('canvas'), r = c.getBoundingClientRect();
      const s = Math.min(c.width / 640, c.height / 1136), off = (c.width - 640 * s) / 2;
      return { left: r.left, top: r.top, s: s * r.width / c.width, off: off * r.width / c.width };
    })()`);
    const over = state.textFields.every((f, i) => {
      const cx = where.left + where.off + (f.bounds.xMin + f.bounds.xMax) / 2 * where.s;
      const cy = where.top + (f.bounds.yMin + f.bounds.yMax) / 2 * where.s;
      return Math.abs(els[i].x - cx) < 3 && Math.abs(els[i].y - cy) < 3;
    });
    check(over, 'each element lies over its field');

    // A click on the element focuses it, in the browser and in the game; the keyboard's text arrives.
    await page.click(idEl.x, idEl.y);
    await page.send('Input.insertText', { text: 'acdef-ghjkm' });
    state = await drive('state');
    check(state.textFields[0].focused === true, 'clicking the element gives its field the keyboard');
    check(state.textFields[0].value === 'acdef-ghjkm', 'what the keyboard typed is the field\'s value');
    await page.click(pwEl.x, pwEl.y);
    await page.send('Input.insertText', { text: 'パス' });
    await page.send('Input.insertText', { text: 'word1' });
    state = await drive('state');
    check(state.textFields[1].focused && state.textFields[1].length === 7, 'Japanese text commits into the password');
    // Backspace in the element.
    await page.send('Input.dispatchKeyEvent', { type: 'keyDown', key: 'Backspace', code: 'Backspace',
      windowsVirtualKeyCode: 8 });
    await page.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Backspace', code: 'Backspace',
      windowsVirtualKeyCode: 8 });
    state = await drive('state');
    check(state.textFields[1].length === 6, 'Backspace in the element takes one character');
    // The driver's typing shows in the element.
    await drive('tap-name transfer-id-field');
    await drive('type X');
    els = await elements();
    check(els[0].value === 'acdef-ghjkmX' && els[0].focused, 'what the driver types shows in the element');
    // An alert over the screen hides the elements (here: the password left empty); closing it brings them back.
    await drive('tap-name password');
    for (let i = 0; i < 8; ++i) await drive('key backspace');
    await drive('tap-name enter_send');
    const alerted = await drive('alert');
    els = await elements();
    check(alerted.alert && els.every((e) => e.visible === 'hidden'), 'an alert hides the elements');
    await drive('alert-press 1');
    els = await elements();
    check(els.every((e) => e.visible === 'visible'), 'closed, the elements are back');
    // Leaving the page takes the elements away.
    await drive('tap-name back');
    els = await elements();
    check(els.length === 0, 'the transfer page left, no element stays');
  } finally {
    await page.close();
  }
}

main().then(() => process.exit(failures ? 1 : 0), (e) => {
  console.error('input_check: ' + e.message);
  process.exit(2);
});
