#!/usr/bin/env node
// The page's "Download repaired file", "Download as Matroska" and "Download
// audio as WAV" in Debian's chromium:
//   download_test.cjs --site DIR --tool asfdemux --mkvmerge PATH --chromium PATH
//                     --python PATH --screenshots PREFIX FILE...
// For each FILE: chooses it, clicks each button and checks that the download
// is byte for byte what `asfdemux repair FILE`, `asfdemux remux FILE` and
// `asfdemux extract -s N FILE -o x.wav` (the first and the last audio
// stream) write, once through the origin's private file system (chromium's own way)
// and once through pages of memory (?output=memory, the way of a browser
// without one), or that both refuse where the tool refuses, in its words (no
// repair button for what is no ASF; no Matroska button, but remux's reason,
// for what remux refuses before writing). One Matroska download with chapters is read back by
// mkvmerge. The save picker is taken away, so that the output comes as an
// ordinary download. Screenshots of the page after the first download of
// each kind, at 1280 and 400 px, are kept (PREFIX-KIND-desktop.png,
// PREFIX-KIND-narrow.png).
'use strict';
const assert = require('node:assert/strict');
const {spawnSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {parseArguments, runInBrowser} = require('./serve.cjs');

// The downloads: the tool's command, the button, the download's suffix,
// and what the page's summary starts with.
const KINDS = [
  {command: 'repair', button: '#download-repaired', suffix: '.repaired.asf', summary: /^Wrote .*packets of/},
  {command: 'remux', button: '#download-matroska', suffix: '.mkv', summary: /^Wrote .*: Matroska, \d+ tracks, /},
  {command: 'extract', button: '#download-wav', suffix: '.wav', summary: /^Wrote .*WAV/},
];

// The audio streams `extract` is tried on: the first and the last.
function audioStreams(tool, file) {
  const run = spawnSync(tool, ['info', '--json', '-q', file], {encoding: 'utf8', maxBuffer: 1 << 28});
  const streams = run.stdout ? (JSON.parse(run.stdout).streams || []) : [];
  const audio = streams.filter((s) => s.type === 'audio').map((s) => s.number);
  return [...new Set([audio[0], audio[audio.length - 1]])].filter((n) => n !== undefined);
}

// The tool's output of `command` for `file`: its bytes (null when it writes
// nothing) and what it said, without its "asfdemux: " prefixes.
function toolOutput(tool, command, file, directory, stream) {
  const out = path.join(directory, `tool-${command}${stream || ''}-${path.basename(file)}` +
                        (command === 'extract' ? '.wav' : ''));
  const options = command === 'extract' ? ['-s', String(stream)] : [];
  const run = spawnSync(tool, [command, '-q', ...options, file, '-o', out], {encoding: 'utf8'});
  const said = run.stderr.replace(/^asfdemux: /gm, '').trim();
  return {bytes: fs.existsSync(out) ? fs.readFileSync(out) : null, said};
}

// mkvmerge's reading of a Matroska file: its tracks' types and its chapters.
function mkvmergeReading(mkvmerge, file) {
  const run = spawnSync(mkvmerge, ['-J', file], {encoding: 'utf8'});
  const json = JSON.parse(run.stdout);
  assert.deepEqual(json.errors, [], `mkvmerge: ${json.errors}`);
  return {
    container: json.container.type,
    tracks: json.tracks.map((track) => track.type),
    chapters: json.chapters.reduce((sum, edition) => sum + edition.num_entries, 0),
    tags: json.global_tags.length,
  };
}

function main() {
  const args = parseArguments(['site', 'tool', 'mkvmerge', 'chromium', 'python', 'screenshots']);
  const missing = args.files.filter((file) => !fs.existsSync(file));
  if (missing.length) {
    console.log(`skipped: ${missing.join(', ')} not found (no ../shared beside the clone)`);
    process.exit(77);
  }
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'asf-download-'));
  runInBrowser(args, directory, async (server, browser) => {
    const context = await browser.newContext({acceptDownloads: true, viewport: {width: 1280, height: 900}});
    await context.addInitScript(() => { delete window.showSaveFilePicker; });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    const shots = new Set();
    let readBack = false;
    for (const storage of ['opfs', 'memory']) {
      await page.goto(server.url + (storage === 'memory' ? '?output=memory' : ''));
      for (const file of args.files) {
        const name = path.basename(file);
        await page.setInputFiles('#file', file);
        await page.waitForSelector('body[data-state="done"]', {state: 'attached', timeout: 60000});
        await page.waitForSelector('body[data-matroska]', {state: 'attached', timeout: 60000});
        const audio = audioStreams(args.tool, file);
        const runs = KINDS.flatMap((kind) => kind.command === 'extract'
          ? (audio.length ? audio : [1]).map((stream) => ({kind, stream})) : [{kind}]);
        for (const {kind, stream} of runs) {
          const want = toolOutput(args.tool, kind.command, file, directory, stream);
          const label = `${name} ${kind.command}${stream ? ` -s ${stream}` : ''} (${storage})`;
          const hidden = kind.command === 'extract' ? await page.isHidden('#wav-choice')
                                                    : await page.isHidden(kind.button);
          if (kind.command === 'extract' && !hidden) {
            if (audio.length > 1) await page.selectOption('#wav-stream', String(stream));
            else assert.ok(await page.isHidden('#wav-stream'), `${label}: a choice of one stream`);
          }
          if (hidden) {  // not offered: the tool must refuse too
            assert.equal(want.bytes, null, `${label}: no button, but the tool writes it`);
            if (kind.command === 'extract') {  // no audio stream the page could offer
              assert.equal(audio.length, 0, `${label}: audio streams ${audio}, but no button`);
              console.log(`${label}: not offered, as the tool refuses: ${want.said}`);
              continue;
            }
            if (kind.command === 'repair')  // offered for every ASF file
              assert.equal(JSON.parse(await page.evaluate(() => lastDownload.json)).outcome.kind, 'not_asf');
            else  // remux's refusal once the header was read, in its words
              assert.equal(await page.textContent('#matroska-status'), `Not offered as Matroska: ${want.said}`);
            console.log(`${label}: not offered, as the tool refuses: ${want.said}`);
            continue;
          }
          // What the last download left is not this one's end.
          await page.evaluate(() => { delete document.body.dataset.write; });
          if (!want.bytes) {
            await page.click(kind.button);
            await page.waitForSelector('body[data-write="refused"]', {state: 'attached', timeout: 60000});
            const text = await page.textContent('#write-status');
            assert.ok(text.endsWith(` was not written: ${want.said}`), `${label}: ${text}, not ${want.said}`);
            console.log(`${label}: refused, as the tool refuses: ${want.said}`);
            continue;
          }
          const [download] = await Promise.all([page.waitForEvent('download', {timeout: 60000}),
                                                page.click(kind.button)]);
          const saved = path.join(directory, `page-${storage}-${kind.command}-${name}`);
          await download.saveAs(saved);
          assert.equal(download.suggestedFilename(),
                       name.replace(/\.[^.]*$/, '') + (stream ? `.stream${stream}` : '') + kind.suffix);
          assert.ok(fs.readFileSync(saved).equals(want.bytes), `${label}: not the tool's bytes`);
          await page.waitForSelector(`body[data-write="done-${storage}"]`, {state: 'attached'});
          assert.match(await page.textContent('#write-status'), kind.summary);
          console.log(`${label}: ${want.bytes.length} bytes, as the tool writes them`);
          if (kind.command === 'remux' && !readBack) {
            const reading = mkvmergeReading(args.mkvmerge, saved);
            if (reading.chapters > 0) {
              assert.equal(reading.container, 'Matroska');
              assert.ok(reading.tracks.includes('audio') && reading.tags > 0, JSON.stringify(reading));
              console.log(`${label}: mkvmerge reads ${JSON.stringify(reading)}`);
              readBack = true;
            }
          }
          if (!shots.has(kind.command)) {  // the buttons and what the last download wrote
            shots.add(kind.command);
            const prefix = `${args.screenshots}-${kind.command}`;
            await page.screenshot({path: `${prefix}-desktop.png`});
            await page.setViewportSize({width: 400, height: 844});
            await page.locator('#write-status').scrollIntoViewIfNeeded();
            await page.screenshot({path: `${prefix}-narrow.png`});
            await page.setViewportSize({width: 1280, height: 900});
          }
        }
      }
    }
    assert.ok(readBack, 'no Matroska download with chapters was read back by mkvmerge');
    assert.deepEqual(problems, []);
  });
}

main();
