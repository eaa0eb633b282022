#!/usr/bin/env node
// One file through the inspector page in Debian's chromium:
//   page_test.cjs --site DIR --tool asfdemux --chromium PATH --python PATH
//                 --file F --outcome KIND --screenshots PREFIX [--cancel 1]
// Serves DIR with Python's http.server on 127.0.0.1, chooses F with the
// page's file input, and checks that the downloaded JSON equals
// `asfdemux info --json F`, that the outcome is KIND, that a failure's text
// (as `asfdemux check` prints it) and its offset are on the page with its byte
// marked in the hex view, and that screenshots at a desktop and a narrow
// width are not blank (PREFIX-desktop.png, PREFIX-narrow.png are kept).
// With --cancel, a long read of F padded is cancelled first; with --cut N,
// only the first N bytes of F are chosen; with --invert N, a copy of F with
// byte N inverted (its damaged region must be listed beside the verdict); with
// --flip N the same, where no check fails (a picture's bytes, say); with
// --slice N, the page reads the File N bytes at a time. A corpus file missing because the
// clone has no ../shared beside it skips the case (exit 77), saying why.
'use strict';
const assert = require('node:assert/strict');
const {spawnSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const {launch, serve} = require('./serve.cjs');

function parseArguments() {
  const args = {};
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) args[argv[i].replace(/^--/, '')] = argv[i + 1];
  for (const name of ['site', 'tool', 'chromium', 'python', 'file', 'outcome', 'screenshots'])
    if (!args[name]) throw new Error(`missing --${name}`);
  return args;
}

// Decodes an 8-bit RGB or RGBA PNG (what chromium writes) into its pixels.
function decodePng(png) {
  let offset = 8;
  let width = 0, height = 0, channels = 0;
  const data = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString('latin1', offset + 4, offset + 8);
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, 'PNG bit depth');
      channels = {2: 3, 6: 4}[body[9]];
      assert.ok(channels, `PNG colour type ${body[9]}`);
    } else if (type === 'IDAT') {
      data.push(body);
    }
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; ++x) {
      const value = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + x] = (value + predicted) & 0xff;
    }
  }
  return {width, height, channels, pixels};
}

// A screenshot with real content: many colours, and a good share of pixels
// that are not the background.
function expectNotBlank(png, what) {
  const {width, height, channels, pixels} = decodePng(png);
  const colours = new Map();
  for (let i = 0; i < pixels.length; i += channels) {
    const key = (pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2];
    colours.set(key, (colours.get(key) || 0) + 1);
  }
  const background = Math.max(...colours.values());
  const inked = 1 - background / (width * height);
  assert.ok(colours.size > 50, `${what}: only ${colours.size} colours`);
  assert.ok(inked > 0.03, `${what}: ${(inked * 100).toFixed(1)}% of pixels are not the background`);
}

// `file` with a 128 MiB Padding Object added to its Header Object: a valid
// input that takes the worker a while to read.
function padded(file, directory) {
  const bytes = fs.readFileSync(file);
  const padding = 128 << 20;
  const header = Buffer.alloc(24);
  Buffer.from('74d40618dfca0945a4ba9aabcb96aae8', 'hex').copy(header);  // ASF_Padding_Object
  header.writeBigUInt64LE(BigInt(24 + padding), 16);
  const out = path.join(directory, 'padded.wmv');
  const fd = fs.openSync(out, 'w');
  const first = Buffer.from(bytes.subarray(0, 30));  // the Header Object's own fields
  first.writeBigUInt64LE(first.readBigUInt64LE(16) + BigInt(24 + padding), 16);
  first.writeUInt32LE(first.readUInt32LE(24) + 1, 24);
  fs.writeSync(fd, first);
  fs.writeSync(fd, header);
  fs.writeSync(fd, Buffer.alloc(padding), 0, padding);
  fs.writeSync(fd, bytes.subarray(30));
  fs.closeSync(fd);
  return out;
}

// The summary leads the page, as mediainfo's does: the duration, every
// stream with what a person looks for, and the tags people look for; the
// page's words and cells do not break inside words at this width.
async function checkSummary(page, expected, width) {
  const summary = await page.$eval('#content > section', (s) => ({id: s.id, text: s.innerText}));
  assert.equal(summary.id, 'summary', 'the summary comes first');
  const p = expected.properties;
  if (p.present && !p.broadcast) {
    const s = p.duration_ms / 1000;
    assert.ok(summary.text.includes(`${Math.floor(s / 60)}:${(s % 60).toFixed(3).padStart(6, '0')}`),
              `duration at ${width} px`);
  }
  for (const s of expected.streams) {
    if (s.codec) assert.ok(summary.text.includes(s.codec), `stream ${s.number}'s codec at ${width} px`);
    if (s.video) assert.ok(summary.text.includes(`${s.video.width}×${s.video.height}`), `resolution at ${width} px`);
    if (s.audio) assert.ok(summary.text.includes(`${s.audio.samples_per_second} Hz`), `sample rate at ${width} px`);
    if (s.totals.frame_rate) assert.ok(summary.text.includes(`${s.totals.frame_rate.toFixed(3)} fps`), `frame rate at ${width} px`);
  }
  const title = expected.attributes.find((a) => a.name === 'Title' && a.value.text.text);
  if (title) assert.ok(summary.text.includes(title.value.text.text), `the title at ${width} px`);
  const cover = expected.pictures.find((pic) => pic.stream === 0);
  if (cover) assert.ok(await page.$('#summary figure.cover figcaption'), 'the cover with its size');
  // A cell narrower than its longest word breaks it ("audi o"): none may.
  const broken = await page.$$eval('#summary td, #streams td, #objects td.column-name', (cells) =>
      cells.filter((c) => c.scrollWidth > c.clientWidth + 1).map((c) => c.innerText));
  assert.deepEqual(broken, [], `cells overflowing their words at ${width} px`);
  const split = await page.$$eval('#summary td', (cells) => cells.filter((c) => {
    const range = document.createRange();
    range.selectNodeContents(c);
    const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
    return lines.size > 1 && /^[\x21-\x7e]+$/.test(c.innerText.trim());  // a Latin word
  }).map((c) => c.innerText));
  assert.deepEqual(split, [], `one-word cells broken across lines at ${width} px`);
}

// The key-frame rows' words in the picture shown at this width cover no
// mark (ticks, damage bands, the failure line) and end inside the picture.
async function expectKeyFrameWordsClear(page, which, width) {
  await page.locator(`#pictures .plot-${which}`).scrollIntoViewIfNeeded();
  const faults = await page.$eval(`#pictures .plot-${which} svg`, (svg) => {
    const marks = [...svg.querySelectorAll('g.key-frames path, g.key-frames line, g.key-frames g.damage rect')]
        .map((mark) => mark.getBBox());
    const found = [];
    for (const words of svg.querySelectorAll('g.key-frames text, text.key-words')) {
      const w = words.getBBox();
      if (w.x + w.width > svg.viewBox.baseVal.width) found.push(`"${words.textContent}" runs off the picture`);
      for (const m of marks) {  // a mark's box widened by its stroke
        if (w.x < m.x + m.width + 1 && m.x - 1 < w.x + w.width && w.y < m.y + m.height + 1 && m.y - 1 < w.y + w.height)
          found.push(`"${words.textContent}" covers a mark at x ${m.x.toFixed(0)}`);
      }
    }
    return found;
  });
  assert.deepEqual([...new Set(faults)], [], `key-frame words at ${width} px`);
  await page.evaluate(() => window.scrollTo(0, 0));
}

// `file` with a 64 MiB Padding Object after its Data Object: the header is
// read at once, then the pass takes a while.
function tailPadded(file, directory) {
  const padding = 64 << 20;
  const header = Buffer.alloc(24);
  Buffer.from('74d40618dfca0945a4ba9aabcb96aae8', 'hex').copy(header);  // ASF_Padding_Object
  header.writeBigUInt64LE(BigInt(24 + padding), 16);
  const out = path.join(directory, 'tail-padded.wmv');
  fs.writeFileSync(out, Buffer.concat([fs.readFileSync(file), header, Buffer.alloc(padding)]));
  return out;
}

// Properties, streams and tags are on screen from the header alone, while
// the rest is still being read; the whole model follows.
async function headerFirst(page, file, expected) {
  // What the page shows the moment the header's view is drawn, taken then:
  // on a fast machine the whole pass may follow before the test looks.
  await page.evaluate(() => {
    window.earlyView = null;
    new MutationObserver((records, observer) => {
      if (document.body.dataset.header !== 'drawn') return;
      window.earlyView = {state: document.body.dataset.state, summary: document.getElementById('summary').innerText};
      observer.disconnect();
    }).observe(document.body, {attributes: true, attributeFilter: ['data-header']});
  });
  await page.setInputFiles('#file', file);
  await page.waitForFunction(() => window.earlyView !== null, null, {timeout: 30000});
  const early = await page.evaluate(() => window.earlyView);
  assert.equal(early.state, 'reading', 'the header is shown before the pass ends');
  assert.match(early.summary, /Header read; reading the data/);
  for (const s of expected.streams) if (s.codec) assert.ok(early.summary.includes(s.codec), `stream ${s.number} early`);
  const title = expected.attributes.find((a) => a.name === 'Title');
  if (title) assert.ok(early.summary.includes(title.value.text.text), 'the title early');
  await page.waitForSelector('body[data-state="done"]', {state: 'attached', timeout: 60000});
  const shown = await page.evaluate(() => performance.getEntriesByName('asf-header').pop());
  if (shown) console.log(`header on screen ${shown.duration.toFixed(0)} ms after choosing the file`);
}

// Chooses `file`, presses Cancel (from the keyboard) once some of it is read:
// the reading stops, the page says so, and no report appears afterwards.
async function cancelMidway(page, file) {
  await page.setInputFiles('#file', file);
  await page.waitForFunction(() => {
    const value = document.getElementById('progress').value;
    return value > 0.02 && value < 0.9;
  }, null, {timeout: 30000});
  await page.focus('#cancel');
  await page.keyboard.press('Enter');
  assert.equal(await page.getAttribute('body', 'data-state'), 'cancelled');
  assert.equal(await page.textContent('#status'), 'Cancelled.');
  assert.ok(await page.$eval('#progress-row', (row) => row.hidden), 'progress bar hidden');
  await page.waitForTimeout(1500);  // a worker left running would have finished by now
  assert.equal(await page.getAttribute('body', 'data-state'), 'cancelled');
  assert.ok(await page.$eval('#report', (report) => report.hidden), 'no report after cancel');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'file', 'focus back on the input');
}

const SKIPPED = 77;

async function main() {
  const args = parseArguments();
  if (!fs.existsSync(args.file) && /[\\/]shared[\\/]corpus[\\/]/.test(args.file)) {
    console.log(`skipped: ${args.file} is missing: the real-file corpus lives in ../shared beside ` +
                'the clone (CI has it); the cases over the sample still run');
    process.exit(SKIPPED);
  }
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'asf-web-'));
  if (args.cut) {
    const cut = path.join(downloads, path.basename(args.file));
    fs.writeFileSync(cut, fs.readFileSync(args.file).subarray(0, Number(args.cut)));
    args.file = cut;
  }
  if (args.invert || args.flip) {
    const damaged = path.join(downloads, `damaged-${path.basename(args.file)}`);
    const bytes = fs.readFileSync(args.file);
    bytes[Number(args.invert || args.flip)] ^= 0xff;
    fs.writeFileSync(damaged, bytes);
    args.file = damaged;
  }
  const info = spawnSync(args.tool, ['info', '--json', '-q', args.file],
                         {encoding: 'utf8', maxBuffer: 1 << 28});
  // 3: read to the end past damage.
  assert.ok([0, 1, 3].includes(info.status), `asfdemux info: ${info.status} ${info.stderr}`);
  const expected = JSON.parse(info.stdout);
  const outcome = expected.outcome;
  assert.equal(outcome.kind, args.outcome, 'outcome kind');
  // describe(): the library's record for a format check, else the message.
  const failureText = outcome.kind === 'ok' ? ''
      : outcome.kind === 'format_error'
          ? `${outcome.unit}: ${outcome.function}: ${outcome.condition} (at byte ${outcome.offset})`
          : outcome.message;

  const server = await serve(args.python, args.site);
  const browser = await launch(args.chromium);
  try {
    const context = await browser.newContext({acceptDownloads: true, viewport: {width: 1280, height: 900}});
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`console: ${message.text()}`);
    });
    page.on('request', (request) => {
      if (!request.url().startsWith(server.url) && !/^(blob|data):/.test(request.url()))
        problems.push(`request off the machine: ${request.url()}`);
    });
    // --slice N: the File read N bytes at a time after a head of 1000, so
    // that the pass waits for the File at every step of its reading.
    await page.goto(args.slice ? `${server.url}?slice=${args.slice}&head=1000` : server.url);
    if (args.cancel) {
      await cancelMidway(page, padded(args.file, downloads));
      await headerFirst(page, tailPadded(args.file, downloads), expected);
    }
    await page.setInputFiles('#file', args.file);
    await page.waitForSelector('body[data-state="done"], body[data-state="error"]',
                               {state: 'attached', timeout: 60000});
    const state = await page.getAttribute('body', 'data-state');
    assert.equal(state, 'done', `${await page.textContent('#status')} ${problems.join('; ')}`);

    fs.mkdirSync(path.dirname(args.screenshots), {recursive: true});
    // Looked at by a person too: the PNGs stay in the build tree.
    // Sections off screen are drawn only as they are scrolled to, which a
    // full-page capture does not do: drawn at once for it.
    await page.$$eval('#content > section', (sections) => sections.forEach((s) => { s.style.contentVisibility = 'visible'; }));
    const desktop = await page.screenshot({fullPage: true, path: `${args.screenshots}-desktop.png`});
    await page.$$eval('#content > section', (sections) => sections.forEach((s) => { s.style.contentVisibility = ''; }));
    expectNotBlank(desktop, 'desktop screenshot');
    await checkSummary(page, expected, 1280);
    await expectKeyFrameWordsClear(page, 'wide', 1280);
    for (const width of [400, 360]) {
      await page.setViewportSize({width, height: 844});
      const narrow = await page.screenshot({path: `${args.screenshots}-narrow${width === 400 ? '' : '-' + width}.png`});
      expectNotBlank(narrow, `${width} px screenshot`);
      await expectKeyFrameWordsClear(page, 'narrow', width);
      // Readable at a phone's width: the page itself does not scroll sideways
      // (wide tables scroll inside their own boxes), the phone's picture is
      // shown, not the desktop one, and words are not broken inside.
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `the page is ${overflow} px wider than a ${width} px window`);
      await checkSummary(page, expected, width);
    }
    await page.setViewportSize({width: 1280, height: 900});

    // The download is the model's JSON, as the command line writes it.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
    const saved = path.join(downloads, 'model.json');
    await download.saveAs(saved);
    assert.equal(download.suggestedFilename(), `${path.basename(args.file)}.json`);
    const downloaded = JSON.parse(fs.readFileSync(saved, 'utf8'));
    // memory_used counts the model's records by their size in memory, which
    // differs between wasm32 and the native build; everything else is equal.
    const comparable = (model) => {
      assert.equal(typeof model.memory_used, 'number', 'memory_used');
      return {...model, memory_used: 'platform dependent'};
    };
    assert.deepEqual(comparable(downloaded), comparable(expected),
                     'downloaded JSON differs from asfdemux info --json');

    const text = await page.innerText('body');
    // Every stream is in the streams table and drawn as one series.
    // Both pictures, the desktop one and the phone one, draw every stream;
    // an input with no data draws no empty axes but says so.
    const hasData = expected.timeline.streams.some((s) => s.bytes.some((b) => b > 0)) ||
        expected.timeline.packet_fill.length > 0;
    for (const width of ['wide', 'narrow']) {
      const series = await page.$$eval(`#pictures .plot-${width} svg polyline.series`, (lines) =>
          lines.map((line) => line.getAttribute('data-stream')));
      assert.deepEqual(series, hasData ? expected.streams.map((s) => String(s.number)) : [],
                       `one series per stream (${width})`);
      const said = await page.$$eval(`#pictures .plot-${width} svg text.no-data`, (t) => t.length);
      assert.equal(said, hasData ? 0 : 1, `"no data" said (${width})`);
    }
    const ids = await page.$$eval('[id]', (nodes) => nodes.map((n) => n.id));
    assert.deepEqual(ids.filter((id, i) => ids.indexOf(id) !== i), [], 'duplicate element ids');
    // Cover art: every picture kept whole is shown and decodes, or, where
    // chromium cannot decode its bytes (a damaged file), the page says so.
    const kept = expected.pictures.filter((p) => p.data.size > 0 && p.data.kept === p.data.size);
    const decodable = await page.evaluate(async (pictures) => {
      let count = 0;
      for (const base64 of pictures) {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        try {
          (await createImageBitmap(new Blob([bytes]))).close();
          ++count;
        } catch (error) { /* not an image chromium decodes */ }
      }
      return count;
    }, kept.map((p) => p.data.base64));
    await page.waitForFunction((count) => document.querySelectorAll('.pictures img, .pictures .picture-broken')
        .length === count, kept.length, {timeout: 5000}).catch(() => {});
    const shown = await page.$$eval('.pictures img', (images) => images.map((i) => i.naturalWidth));
    const broken = await page.$$eval('.pictures .picture-broken', (notes) => notes.length);
    assert.deepEqual([shown.length, broken], [decodable, kept.length - decodable], 'pictures shown, and said not to decode');
    assert.ok(shown.every((width) => width > 0), `a picture did not decode: ${shown}`);
    // The next file's page revokes the pictures' blob URLs of the last one.
    if (kept.length) {
      const urls = await page.$$eval('#content img', (images) => images.map((i) => i.src));
      await page.setInputFiles('#file', []);
      await page.setInputFiles('#file', args.file);
      await page.waitForFunction((old) => document.body.dataset.state === 'done' &&
          ![...document.querySelectorAll('#content img')].some((i) => old.includes(i.src)), urls);
      // An image loads from a live blob URL and fails from a revoked one
      // (the page's policy lets images, not fetch, use blob: URLs); the
      // browser logs each failed load, which is what is wanted here.
      const logged = problems.length;
      const alive = await page.evaluate((list) => Promise.all(list.map((url) => new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve(url);
        image.onerror = () => resolve(null);
        image.src = url;
      }))), urls);
      assert.deepEqual(alive.filter(Boolean), [], 'blob URLs of the last file not revoked');
      await page.waitForTimeout(100);
      const probe = problems.splice(logged);
      assert.ok(probe.every((p) => /Failed to load resource/.test(p)), probe.join('; '));
    }
    // Integers past 2^53 (a creation date in 100-ns units, a QWORD tag) are
    // shown digit for digit, as the JSON holds them, not rounded by a double.
    const exact = [...info.stdout.matchAll(/": (\d{16,})[,\n]/g)].map((m) => m[1])
        .filter((digits) => BigInt(digits) > BigInt(Number.MAX_SAFE_INTEGER));
    const everything = await page.textContent('#content');  // folded sections too
    for (const digits of exact) assert.ok(everything.includes(digits), `${digits} not on the page as it is`);
    // A clean read whose objects hold broken values is not called good:
    // the problems stand next to the verdict.
    // (When damage was read past, the verdict leads with that, below.)
    const faults = expected.problems.filter((p) => !p.budget);
    const verdict = await page.innerText('#summary .verdict');
    const regions = expected.recovery.regions;
    if (outcome.kind === 'ok' && faults.length) {
      if (!regions.length)
        assert.match(verdict, new RegExp(`^Read to the end and the library's checks pass, with ${faults.length} decode problem`));
      for (const p of faults) assert.ok(verdict.includes(p.message), `problem "${p.message}" beside the verdict`);
      assert.ok(!text.includes('every check passed'), 'a damaged file said to pass');
    }
    // Damage read past: each region beside the verdict, with its bytes and
    // what every stream lost; the pictures mark it.
    if (args.invert) assert.ok(regions.length > 0, 'the inverted byte made no damaged region');
    if (regions.length) {
      if (outcome.kind === 'ok') {
        assert.match(verdict, /^Read to the end past damage: \d+ damaged regions?, \d+ data packets?, \d+ media objects? left out\./);
        assert.ok(!text.includes('every check passed'), 'a damaged file said to pass');
      }
      for (const region of regions.slice(0, 20)) {
        assert.ok(verdict.includes(`bytes ${region.offset}–${region.end}`), `region at byte ${region.offset}`);
        for (const lost of region.streams)
          assert.ok(verdict.includes(`stream ${lost.stream}: ${lost.media_objects} media object`),
                    `stream ${lost.stream} of the region at byte ${region.offset}`);
      }
      for (const width of ['wide', 'narrow'])
        assert.ok(await page.$(`#pictures .plot-${width} svg g.damage`), `damage not drawn (${width})`);
    } else {
      assert.equal(await page.$('#pictures svg g.damage'), null, 'damage drawn on a clean read');
    }
    const mends = expected.recovery.mends.length + expected.recovery.mends_not_listed;
    if (mends) assert.ok(verdict.includes(`Mended ${mends} muxer deviation`), 'mends beside the verdict');
    if (failureText) {
      assert.ok(text.includes(failureText), `failure text "${failureText}" not on the page`);
      assert.ok(text.includes(`at byte ${outcome.offset}`), 'the failure offset');
      assert.ok(text.includes(`Bytes around byte ${outcome.offset}`), 'hex view of the failure');
      const marked = await page.$eval('.hex mark', (mark) => mark.textContent);
      // The failing byte, or the end of the input when it ends there.
      const ended = outcome.offset >= fs.statSync(args.file).size;
      assert.match(marked, ended ? /^··$/ : /^[0-9a-f]{2}$/, 'the failure is marked');
    } else if (!faults.length && !regions.length && !mends) {
      assert.ok(text.includes('Read to the end, every check passed.'));
      assert.equal(await page.$('#failure'), null, 'no failure section on a good file');
    }

    assert.deepEqual(problems, []);
    console.log(`ok: ${path.basename(args.file)} (${expected.outcome.kind})`);
  } finally {
    await browser.close();
    server.stop();
    fs.rmSync(downloads, {recursive: true, force: true});
  }
}

main().catch((error) => {
  console.error(error && error.stack || error);
  process.exit(1);
});
