// Sound in the browser build, in headless chromium (autoplay needing a
// gesture, as on phones): the game's first screen asks for its music; before
// the player's first touch the AudioContext exists but nothing sounds;
// the first tap starts the music through the context, which then runs and
// carries sound (an analyser on the master gain hears it), and the tap's own
// sound plays and ends; a hidden page
// pauses the music and showing it again picks it up.
//   node audio_check.js URL PROFILE_DIR
'use strict';
const devtools = require('./devtools');

const [url, profile] = process.argv.slice(2);
let page = null, failures = 0;

function check(ok, name, what) {
  console.log((ok ? 'ok ' : 'FAIL ') + name + ': ' + what);
  if (!ok) ++failures;
}

const audioState = `(() => {
  const a = window.Module && Module.kumoriAudio;
  if (!a) return null;
  const music = a.voices.filter((v) => v.channel === 1);
  return { context: a.ctx.state, started: a.started, effects: a.effects, dropped: a.dropped,
           voices: a.voices.map((v) => v.channel),
           music: music.map((v) => v.state),
           element: music.length && music[0].element ? { paused: music[0].element.paused,
                                                          time: music[0].element.currentTime } : null };
})()`;

// The page as the browser shows or hides it when the player leaves the tab.
const showPage = (shown) => page.evaluate(`(() => {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => '${shown ? 'visible' : 'hidden'}' });
  document.dispatchEvent(new Event('visibilitychange'));
})()`);

async function main() {
  page = await devtools.open(profile, 360, 640, ['--autoplay-policy=user-gesture-required']);
  await page.send('Page.navigate', { url });
  const deadline = Date.now() + 60000;
  await page.waitForFrames(400, deadline);
  let s = await page.evaluate(audioState);
  check(s !== null, 'the game has a sound device', JSON.stringify(s));
  if (!s) return;
  check(s.music.length === 1 && s.music[0] === 'waiting', 'the music waits for the first touch',
        JSON.stringify(s.music));

  // Listen on the master gain.
  await page.evaluate(`(() => {
    const a = Module.kumoriAudio;
    a.checkAnalyser = a.ctx.createAnalyser();
    a.checkAnalyser.fftSize = 2048;
    a.master.connect(a.checkAnalyser);
    a.checkPeak = 0;
    setInterval(() => {
      const d = new Float32Array(a.checkAnalyser.fftSize);
      a.checkAnalyser.getFloatTimeDomainData(d);
      for (const x of d) a.checkPeak = Math.max(a.checkPeak, Math.abs(x));
    }, 20);
  })()`);
  await devtools.sleep(500);
  s = await page.evaluate(audioState);
  const silence = await page.evaluate('Module.kumoriAudio.checkPeak');
  check(s.started === 0 && silence === 0, 'nothing sounds before it', 'peak ' + silence + ', ' + JSON.stringify(s));
  await page.click(180, 582);
  await page.waitForFrames(page.drawn + 90, deadline);
  s = await page.evaluate(audioState);
  check(s.context === 'running', 'the first touch starts the context', s.context);
  check(s.started >= 1 && s.music[0] === 'playing' && s.element && !s.element.paused,
        'and the music with it', JSON.stringify(s));
  const peak = await page.evaluate('Module.kumoriAudio.checkPeak');
  check(peak > 0.01, 'sound reaches the output', 'peak ' + peak.toFixed(3));
  check(s.effects >= 1 && s.voices.length === 1, "the tap's sound played and is over",
        s.effects + ' effects, channels ' + JSON.stringify(s.voices));
  const before = s.element ? s.element.time : 0;
  check(before > 0.5, 'the music plays on', before.toFixed(2) + ' s in');

  // Hidden: paused and the context suspended; shown again: on it goes.
  await showPage(false);
  await devtools.sleep(300);
  s = await page.evaluate(audioState);
  check(s.element && s.element.paused && s.context === 'suspended', 'a hidden page is silent', JSON.stringify(s));
  await showPage(true);
  await devtools.sleep(600);
  s = await page.evaluate(audioState);
  check(s.element && !s.element.paused && s.context === 'running' && s.element.time > before,
        'shown again, the music goes on', JSON.stringify(s));
}

main().then(() => (failures ? 1 : 0), (e) => { console.error('audio_check: ' + e.message); return 1; })
  .then(async (status) => {
    if (page) await page.close();
    process.exit(status);
  });
