// Screenshots of the browser build's main screens, for comparing with the
// native headless build's: a first start (the prologue), then a returning
// player's play, charge and album screens and the card of the first look.
//   node shots.js ORIGIN OUT_DIR PROFILE_DIR [WIDTHxHEIGHT@DPR] [QUERY]
'use strict';
const fs = require('fs');
const path = require('path');
const { open, forwardConsole, navigate, drawn, waitFrames, contentHeight, tapContent, storeDocuments } = require('../../tests/web/devtools');

const [origin, outDir, profile, viewport = '640x1136@1', query = 'seed=1&screen=640x1136'] = process.argv.slice(2);
const [, w, h, d] = /^(\d+)x(\d+)@([\d.]+)$/.exec(viewport) || [];
// Past the prologue and the tutorial, today's login offer made (as the native benchmark's player).
const returning = { 'playerInfo.txt': '{"prologue":1,"tutorial":1,"login_time":99991231,"strength":100}' };

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  const page = await open(profile, Number(w), Number(h), [], Number(d));
  await forwardConsole(page);
  const url = `${origin}/play/?${query}`;
  const shot = async (name) => {
    const file = path.join(outDir, name + '.png');
    fs.writeFileSync(file, await page.screenshot());
    console.log('shots: ' + file);
  };
  const settle = async (frames) => waitFrames(page, (await drawn(page)) + frames);
  try {
    await navigate(page, url);
    await waitFrames(page, 400);
    await shot('prologue');
    await storeDocuments(page, returning);
    await navigate(page, url);
    await waitFrames(page, 200);
    await shot('play');
    await tapContent(page, 240, (await contentHeight(page)) - 60);
    await settle(200);
    await shot('charge');
    await tapContent(page, 400, (await contentHeight(page)) - 60);
    await settle(150);
    await shot('album');
    // The first look's cell: the album's list sits on its panel, at the foot of the screen.
    await tapContent(page, 170, 480 + (await contentHeight(page)) - 1136);
    await settle(100);
    await shot('card');
  } finally {
    await page.close();
  }
}

main().then(() => process.exit(0), (e) => { console.error('shots: ' + e.message); process.exit(1); });
