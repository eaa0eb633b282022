#!/usr/bin/env node
// The figures of docs/performance.md for the browser inspector, by hand:
//   NODE_PATH=build/dev/web/tests/npm/node_modules node web/tests/measure.cjs \
//       --site build/release/web/site --tool build/release/tools/asfdemux --work DIR \
//       [--runs 5] [--huge 1] [--files A,B,...] [--before SITE]
// Makes a 200 MB and (unless --huge 0) a 1 GB WMV in DIR with ffmpeg (and 50
// and 100 MB cuts of the first), times `asfdemux info --json` on each (with
// hyperfine) against the page in headless chromium (from choosing the file to
// the header's properties, streams and tags on screen, and to the whole model
// shown), against the bare read (the same reader workers handing the file's
// bytes to a worker that does nothing with them, in the same browser run), and
// samples the tab's memory (RSS of its renderer process) while it reads.
// --files adds files of one's own (the corpus's small ones). The machine may
// be shared: each figure is the median of --runs runs, and the load average
// is printed before each file. --before runs another build's page (main's) in
// turn with this one, each with its own bare read, so that the two are
// compared under the same load. Prints one line per file.
'use strict';
const {spawn, spawnSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {chromium} = require('playwright-core');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

// An ASF file of `seconds` of 640x360 WMV2 and WMA; wmv2 stays under its
// 6 Mbit/s on this picture, so 400 s make about 205 MiB and 2000 s 1 GiB.
function encode(file, seconds) {
  if (fs.existsSync(file)) return;
  const result = spawnSync('ffmpeg', ['-nostdin', '-v', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25',
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100',
    '-t', String(seconds), '-c:v', 'wmv2', '-b:v', '6M', '-c:a', 'wmav2', '-b:a', '128k',
    '-f', 'asf', file], {stdio: 'inherit'});
  if (result.status !== 0) throw new Error('ffmpeg failed');
}

function makeFiles(work) {
  fs.mkdirSync(work, {recursive: true});
  const big = path.join(work, 'big-200MB.wmv');
  const huge = path.join(work, 'big-1GB.wmv');
  encode(big, 400);
  if (args.huge !== '0') encode(huge, 2000);
  const files = [];
  for (const megabytes of [50, 100]) {
    const cut = path.join(work, `cut-${megabytes}MB.wmv`);
    if (!fs.existsSync(cut)) {
      const fd = fs.openSync(big, 'r');
      const buffer = Buffer.alloc(megabytes << 20);
      fs.readSync(fd, buffer, 0, buffer.length, 0);
      fs.closeSync(fd);
      fs.writeFileSync(cut, buffer);
    }
    files.push(cut);
  }
  files.push(big);
  if (args.huge !== '0') files.push(huge);
  return (args.files ? args.files.split(',') : []).concat(files);
}

// The fastest of 20 runs (a cut file exits 1), timed by hyperfine without a
// shell: node's own spawnSync adds 10-20 ms to a 30 ms run.
function nativeSeconds(command) {
  const report = path.join(args.work, 'native.json');
  const result = spawnSync('hyperfine', ['-N', '-i', '-w', '3', '-r', '20', '--export-json', report,
                                         command.join(' ')], {stdio: 'ignore'});
  if (result.status !== 0) throw new Error('hyperfine failed');
  return JSON.parse(fs.readFileSync(report, 'utf8')).results[0].min;
}

// RSS of the largest of chromium's renderer processes (the tab's, whose
// worker reads the file), in bytes.
function rendererRss() {
  let largest = 0;
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const command = fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1');
      if (!command.includes('chromium') || !command.includes('--type=renderer')) continue;
      const status = fs.readFileSync(`/proc/${pid}/status`, 'latin1');
      largest = Math.max(largest, Number(/VmRSS:\s+(\d+)/.exec(status)[1]) * 1024);
    } catch (error) { /* gone */ }
  }
  return largest;
}

// A page beside the inspector's own files (its reader.js) whose worker reads
// the chosen File exactly as the inspector's does, slices from the same
// reader workers, and drops the bytes: what chromium alone takes to hand
// them to a worker.
function writeBarePage(site, directory) {
  fs.mkdirSync(directory, {recursive: true});
  fs.copyFileSync(path.join(site, 'reader.js'), path.join(directory, 'reader.js'));
  fs.writeFileSync(path.join(directory, 'index.html'), `<!DOCTYPE html><meta charset="utf-8">
<input id="file" type="file"><script src="bare-page.js"></script>`);
  fs.writeFileSync(path.join(directory, 'bare-page.js'), `'use strict';
const worker = new Worker('bare-worker.js');
document.getElementById('file').addEventListener('change', (event) => {
  performance.mark('bare-chosen');
  worker.onmessage = () => {
    performance.measure('bare-read', 'bare-chosen');
    document.body.dataset.state = 'done';
  };
  worker.postMessage({file: event.target.files[0]});
});`);
  fs.writeFileSync(path.join(directory, 'bare-worker.js'), `'use strict';
const SLICE_BYTES = 4 << 20, READERS = 3;
// As the inspector's worker: the readers get their buffers when it starts.
const readers = Array.from({length: READERS}, () => {
  const reader = new Worker('reader.js');
  const buffers = [new ArrayBuffer(SLICE_BYTES), new ArrayBuffer(SLICE_BYTES)];
  reader.postMessage({type: 'buffers', buffers}, buffers);
  return reader;
});
self.onmessage = (event) => {
  const file = event.data.file;
  const slices = Math.ceil(file.size / SLICE_BYTES);
  let taken = 0;
  for (const [r, reader] of readers.entries()) {
    reader.onmessage = (message) => {
      const {buffer} = message.data;
      reader.postMessage({type: 'more', buffers: [buffer]}, [buffer]);
      if (++taken === slices) self.postMessage('done');
    };
    reader.postMessage({type: 'start', file, sliceBytes: SLICE_BYTES, step: READERS, first: r, buffers: []});
  }
};`);
}

function serve(directory) {
  return new Promise((resolve) => {
    const server = spawn('/usr/bin/python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1',
                                              '--directory', directory], {stdio: ['ignore', 'pipe', 'ignore']});
    server.stdout.on('data', (chunk) => {
      const match = /port (\d+)/.exec(String(chunk));
      if (match) resolve({url: `http://127.0.0.1:${match[1]}/`, stop: () => server.kill()});
    });
  });
}

// One run in a browser of its own, so that the tab's renderer is the only
// one with a page in it. The time is the page's own measure, from choosing
// the file to the frame that shows the model (Playwright's waiting polls
// every half second, too coarse to time by).
async function browserRun(url, file, bareUrl) {
  const browser = await chromium.launch({executablePath: '/usr/bin/chromium', args: ['--no-sandbox']});
  // The bare read first, in the same browser, then the inspector's page.
  const bare = await browser.newPage();
  await bare.goto(bareUrl);
  await bare.waitForTimeout(500);
  await bare.setInputFiles('#file', file);
  await bare.waitForSelector('body[data-state="done"]', {state: 'attached', timeout: 600000});
  const bareSeconds = await bare.evaluate(() => performance.getEntriesByName('bare-read').pop().duration / 1000);
  await bare.close();
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForTimeout(1000);  // as a person takes to choose the file
  const idle = rendererRss();
  let peak = idle;
  const timer = setInterval(() => { peak = Math.max(peak, rendererRss()); }, 50);
  await page.setInputFiles('#file', file);
  await page.waitForSelector('body[data-state="done"]', {state: 'attached', timeout: 600000});
  // The pass's end (the whole model in the page's hands; a build before
  // that mark has none) and the frame that shows it drawn with its pictures.
  const [pass, seconds] = await page.evaluate(() => ['asf-pass', 'asf-inspect'].map((name) => {
    const entry = performance.getEntriesByName(name).pop();
    return entry ? entry.duration / 1000 : null;
  }));
  // Properties, streams and tags on screen, drawn from the header alone.
  // A small file's whole pass may end before its header is drawn: then
  // the first view is the whole model.
  const header = await page.evaluate(() => {
    const entry = performance.getEntriesByName('asf-header').pop();
    return entry ? entry.duration / 1000 : null;
  });
  clearInterval(timer);
  peak = Math.max(peak, rendererRss());
  await browser.close();
  return {pass, seconds, header: header === null ? seconds : Math.min(header, seconds), bareSeconds, idle, peak};
}

async function main() {
  const files = makeFiles(args.work);
  const server = await serve(args.site);
  const bareSite = path.join(args.work, 'bare-site');
  writeBarePage(args.site, bareSite);
  const bareServer = await serve(bareSite);
  const beforeServer = args.before ? await serve(args.before) : null;
  const mb = (bytes) => (bytes / 1048576).toFixed(bytes < 10 << 20 ? 2 : 0);
  try {
    for (const file of files) {
      const size = fs.statSync(file).size;
      const native = nativeSeconds([args.tool, 'info', '--json', '-q', file]);
      await browserRun(server.url, file, bareServer.url);  // warm the caches
      const load = fs.readFileSync('/proc/loadavg', 'latin1').split(' ').slice(0, 3).join(' ');
      const runs = [];
      const before = [];
      for (let i = 0; i < Number(args.runs || 5); ++i) {
        // The two builds take turns, each going first every other run.
        if (beforeServer && i % 2) before.push(await browserRun(beforeServer.url, file, bareServer.url));
        runs.push(await browserRun(server.url, file, bareServer.url));
        if (beforeServer && !(i % 2)) before.push(await browserRun(beforeServer.url, file, bareServer.url));
      }
      const median = (values) => {
        const sorted = [...values].sort((a, b) => a - b);
        const middle = sorted.length >> 1;
        return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
      };
      const bare = median(runs.map((r) => r.bareSeconds));
      const ms = (values) => values.map((v) => (v * 1000).toFixed(0)).join(' ');
      // A time's median, and its ratio to the bare read of the same run
      // (the median of the runs' ratios, and each run's).
      const timed = (what, key, of = runs) => {
        if (of.some((r) => r[key] === null)) return `${what} not timed`;
        const seconds = median(of.map((r) => r[key]));
        const ratios = of.map((r) => r[key] / r.bareSeconds);
        return `${what} ${seconds.toFixed(3)} s (${median(ratios).toFixed(2)}x the bare read ` +
            `[${ratios.map((r) => r.toFixed(2)).join(' ')}])`;
      };
      const peak = Math.max(...runs.map((r) => r.peak));
      const seconds = median(runs.map((r) => r.seconds));
      console.log(`${path.basename(file)}: ${mb(size)} MiB; load ${load}; native info ${native.toFixed(3)} s; ` +
                  `bare read ${bare.toFixed(3)} s [${ms(runs.map((r) => r.bareSeconds))}]; ` +
                  `page (median of ${runs.length}): first view ${(median(runs.map((r) => r.header)) * 1000).toFixed(0)} ms ` +
                  `[${ms(runs.map((r) => r.header))}], ${timed('pass end', 'pass')}, ` +
                  `${timed('drawn view', 'seconds')}, ${(seconds / native).toFixed(1)}x native; ` +
                  `renderer RSS idle ${mb(median(runs.map((r) => r.idle)))} MiB, peak ${mb(peak)} MiB` +
                  (before.length ? `; before: first view ${(median(before.map((r) => r.header)) * 1000).toFixed(0)} ms, ` +
                                   `${timed('pass end', 'pass', before)}, ${timed('drawn view', 'seconds', before)}` : ''));
    }
  } finally {
    server.stop();
    bareServer.stop();
    if (beforeServer) beforeServer.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
