#!/usr/bin/env node
// The page's "Download repaired file" in Debian's chromium:
//   download_test.cjs --site DIR --tool asfdemux --chromium PATH --python PATH
//                     --screenshots PREFIX FILE...
// For each FILE: chooses it, clicks the button and checks that the download
// is byte for byte what `asfdemux repair FILE` writes, once through the
// origin's private file system (chromium's own way) and once through pages
// of memory (?output=memory, the way of a browser without one), or that
// both refuse where the tool refuses (no button for what is no ASF). The save picker is taken away, so that
// the output comes as an ordinary download. Screenshots of the page after the
// first download, at 1280 and 400 px, are kept (PREFIX-desktop.png, PREFIX-narrow.png).
'use strict';
const assert = require('node:assert/strict');
const {spawnSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {launch, serve} = require('./serve.cjs');

function parseArguments() {
  const args = {files: []};
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i].startsWith('--')) args[argv[i].slice(2)] = argv[++i];
    else args.files.push(argv[i]);
  }
  for (const name of ['site', 'tool', 'chromium', 'python', 'screenshots'])
    if (!args[name]) throw new Error(`missing --${name}`);
  return args;
}

// The tool's repair of `file`: its bytes, or null when it writes nothing.
function toolRepair(tool, file, directory) {
  const out = path.join(directory, `tool-${path.basename(file)}.asf`);
  spawnSync(tool, ['repair', '-q', file, '-o', out]);
  return fs.existsSync(out) ? fs.readFileSync(out) : null;
}

async function main() {
  const args = parseArguments();
  const missing = args.files.filter((file) => !fs.existsSync(file));
  if (missing.length) {
    console.log(`skipped: ${missing.join(', ')} not found (no ../shared beside the clone)`);
    process.exit(77);
  }
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'asf-download-'));
  const server = await serve(args.python, args.site);
  const browser = await launch(args.chromium);
  try {
    const context = await browser.newContext({acceptDownloads: true, viewport: {width: 1280, height: 900}});
    await context.addInitScript(() => { delete window.showSaveFilePicker; });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    let shots = 0;
    for (const storage of ['opfs', 'memory']) {
      await page.goto(server.url + (storage === 'memory' ? '?output=memory' : ''));
      for (const file of args.files) {
        const name = path.basename(file);
        await page.setInputFiles('#file', file);
        await page.waitForSelector('body[data-state="done"]', {state: 'attached', timeout: 60000});
        const want = toolRepair(args.tool, file, directory);
        if (await page.isHidden('#download-repaired')) {  // nothing the page could write
          assert.equal(want, null, `${name}: no button, but the tool repairs it`);
          assert.equal(JSON.parse(await page.evaluate(() => lastDownload.json)).outcome.kind, 'not_asf');
          continue;
        }
        if (!want) {
          await page.click('#download-repaired');
          await page.waitForSelector('body[data-write="refused"]', {state: 'attached', timeout: 60000});
          const text = await page.textContent('#write-status');
          assert.match(text, /was not written: /, `${name}: ${text}`);
          continue;
        }
        const [download] = await Promise.all([page.waitForEvent('download', {timeout: 60000}),
                                              page.click('#download-repaired')]);
        const saved = path.join(directory, `page-${storage}-${name}`);
        await download.saveAs(saved);
        assert.equal(download.suggestedFilename(), name.replace(/\.[^.]*$/, '') + '.repaired.asf');
        assert.ok(fs.readFileSync(saved).equals(want), `${name} (${storage}): not the tool's bytes`);
        await page.waitForSelector(`body[data-write="done-${storage}"]`, {state: 'attached'});
        assert.match(await page.textContent('#write-status'), /^Wrote .*packets of/);
        console.log(`${name} (${storage}): ${want.length} bytes, as the tool writes them`);
        if (shots++ === 0) {  // the buttons and what the last download wrote
          await page.screenshot({path: `${args.screenshots}-desktop.png`});
          await page.setViewportSize({width: 400, height: 844});
          await page.locator('#write-status').scrollIntoViewIfNeeded();
          await page.screenshot({path: `${args.screenshots}-narrow.png`});
          await page.setViewportSize({width: 1280, height: 900});
        }
      }
    }
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    server.stop();
    fs.rmSync(directory, {recursive: true, force: true});
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
