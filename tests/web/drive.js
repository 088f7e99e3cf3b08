// Runs driver scripts in the browser build: opens the page (its address with
// driver=1) in headless chromium, hands each line of each script to
// Module.kumoriDriver and prints the answers, one JSON line each, as
// `kumori --headless --script` does. Between two scripts the documents are
// written to IndexedDB and the page is reloaded, as a second run of the
// program on the same documents folder.
// `screenshot PATH` writes the picture at PATH here (relative to the current
// folder), as the program would; the page's copy is removed.
//   node drive.js URL PROFILE_DIR SCRIPT [SCRIPT...]
// Exit status: 0 when every command succeeded, 1 when one failed, 2 when the
// page could not be driven.
'use strict';
const fs = require('fs');
const path = require('path');
const devtools = require('./devtools');


const [url, profile, ...scripts] = process.argv.slice(2);
if (!url || !profile || scripts.length === 0) {
  console.error('usage: node drive.js URL PROFILE_DIR SCRIPT [SCRIPT...]');
  process.exit(2);
}

// The picture the page wrote, moved here.
async function fetchScreenshot(page, where) {
  const b64 = await page.evaluate(`(() => {
    const p = ${JSON.stringify(where)};
    const bytes = FS.readFile(p);
    FS.unlink(p);
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  })()`);
  fs.writeFileSync(where, Buffer.from(b64, 'base64'));
}

async function runScript(page, file) {
  let failed = false;
  for (const raw of fs.readFileSync(file, 'utf8').split('\n')) {
    const line = raw.trim();
    const shot = /^screenshot\s+(.+)$/.exec(line);
    // The folder exists in the page when it exists here.
    if (shot && fs.existsSync(path.dirname(path.resolve(shot[1])))) await page.evaluate(`(() => { try { FS.mkdirTree(${JSON.stringify(path.dirname(shot[1]))}); } catch (e) {} })()`);
    const answer = await page.evaluate(`Module.kumoriDriver(${JSON.stringify(raw)})`);
    if (answer === null || answer === undefined) continue;
    process.stdout.write(answer + '\n');
    const j = JSON.parse(answer);
    if (!j.ok) failed = true;
    if (j.ok && shot) await fetchScreenshot(page, shot[1]);
    if (j.ok && line === 'quit') break;
  }
  return failed;
}

async function main() {
  const page = await devtools.open(profile);
  await page.send('Page.enable');
  await page.send('Page.navigate', { url });
  let failed = false;
  try {
    for (let i = 0; i < scripts.length; ++i) {
      if (i > 0) {
        await page.evaluate('Module.kumoriSaveDocuments()');
        // The reloaded page defines it again once it booted.
        await page.evaluate('delete Module.kumoriDriver');
        await page.send('Page.reload', { ignoreCache: false });
      }
      await page.waitForDriver();
      if (await runScript(page, scripts[i])) failed = true;
    }
  } finally {
    await page.close();
  }
  return failed ? 1 : 0;
}

main().then((status) => process.exit(status), (e) => {
  console.error('drive: ' + e.message);
  process.exit(2);
});
