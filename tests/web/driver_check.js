// The driven page's own side of the driver (?driver=1): what a script run
// cannot show. Run by scripts/web-check against its server.
//   node driver_check.js PLAY_URL PROFILE_DIR
'use strict';
const devtools = require('./devtools');

const [playUrl, profile] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let failures = 0;
const check = (ok, what) => {
  console.log((ok ? 'driver_check: ok ' : 'driver_check: FAIL ') + what);
  if (!ok) ++failures;
};

async function main() {
  const page = await devtools.open(profile);
  try {
    await page.send('Page.navigate', { url: playUrl + '?driver=1&seed=1&device-id=driver-check' });
    const deadline = Date.now() + 60000;
    while (!(await page.evaluate("typeof Module === 'object' && typeof Module.kumoriDriver === 'function'"))) {
      if (Date.now() > deadline) throw new Error('the page took no driver commands within 60 s');
      await sleep(50);
    }
    const drive = async (line) => {
      const a = await page.evaluate(`Module.kumoriDriver(${JSON.stringify(line)})`);
      return a === null ? null : JSON.parse(a);
    };
    // Time stands still between commands: the page runs no frames of its own.
    const t0 = (await drive('state')).time;
    await sleep(300);
    check((await drive('state')).time === t0, 'no frame runs between commands');
    const w = await drive('wait 1000');
    check(w.ok && Math.abs(w.time - t0 - 1000) < 17, 'wait 1000 moves the clock a second, frame by frame');
    check((await drive('# a comment')) === null && (await drive('')) === null, 'comments and empty lines give null');
    // While a wait-net or a screenshot is answered, another line is refused.
    const both = await page.evaluate(`(async () => {
      const first = Module.kumoriDriver('wait-net 5');
      const second = Module.kumoriDriver('wait 100');
      return [await first, second];
    })()`);
    check(JSON.parse(both[0]).ok === true, 'wait-net settles once nothing is in flight');
    check(JSON.parse(both[1]).ok === false, 'a line sent before the wait-net answered is refused');
    check((await drive('wait 100')).ok === true, 'after the answer the next line is taken');
    // Refused commands are answers, as in the program (the page goes on).
    for (const line of ['wait-net 601', 'wait-net abc', 'bogus', 'tap 1', 'dump nowhere'])
      check((await drive(line)).ok === false, `"${line}" is refused`);
    check((await drive('wait 100')).ok === true, 'the page goes on after refused commands');
  } finally {
    await page.close();
  }
}

main().then(() => process.exit(failures ? 1 : 0), (e) => {
  console.error('driver_check: ' + e.message);
  process.exit(2);
});
