#!/usr/bin/env node
// Several files through one inspector worker, one after the other:
//   worker_test.cjs --site DIR --tool asfdemux --chromium PATH --python PATH FILE...
// The page takes a new worker for each file, but the worker's first pass is
// its warm-up, so a worker reads at least two; here each of FILE..., then a
// file that is no ASF (its pass stops at once, its slices still being read
// ahead) before the next, all in 4093-byte slices, so that every pass starts
// while the last one's reads are under way and its buffers are out. Each
// model must equal `asfdemux info --json` of its file.
'use strict';
const assert = require('node:assert/strict');
const {spawnSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {parseArguments, runInBrowser} = require('./serve.cjs');

// memory_used counts the model's records by their size in memory, which
// differs between wasm32 and the native build.
const comparable = (model) => ('memory_used' in model ? {...model, memory_used: 'platform dependent'} : model);

function main() {
  const args = parseArguments(['site', 'tool', 'chromium', 'python']);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'asf-worker-'));
  const notAsf = path.join(work, 'not-asf.bin');
  fs.writeFileSync(notAsf, Buffer.alloc(200000, 'not an ASF file. '));
  const files = args.files.flatMap((file) => [notAsf, file]);
  const expected = files.map((file) => {
    const info = spawnSync(args.tool, ['info', '--json', '-q', file], {encoding: 'utf8', maxBuffer: 1 << 28});
    assert.ok([0, 1, 3].includes(info.status), `asfdemux info ${file}: ${info.status} ${info.stderr}`);
    return comparable(JSON.parse(info.stdout));
  });

  runInBrowser(args, work, async (server, browser) => {
    const page = await browser.newPage();
    await page.goto(server.url);
    await page.evaluate(() => {
      const input = Object.assign(document.createElement('input'), {type: 'file', multiple: true, id: 'several'});
      document.body.append(input);
    });
    await page.setInputFiles('#several', files);
    const models = await page.evaluate(async () => {
      const worker = new Worker('worker.js?slice=4093&head=1000');
      const models = [];
      for (const file of document.getElementById('several').files) {
        models.push(await new Promise((resolve) => {
          const timer = setTimeout(() => resolve({hung: file.name}), 20000);
          worker.onmessage = (event) => {
            const message = event.data;
            if (message.type !== 'done' && message.type !== 'error') return;
            clearTimeout(timer);
            resolve(message.type === 'done' ? JSON.parse(message.json) : {error: message.message});
          };
          worker.postMessage({file, narrowFirst: false});
        }));
      }
      worker.terminate();
      return models;
    });
    files.forEach((file, i) => assert.deepEqual(comparable(models[i]), expected[i], `pass ${i + 1}: ${file}`));
    console.log(`${files.length} files through one worker, each model equal to the tool's`);
  });
}

main();
