// What the browser tests share: the site served over HTTP on 127.0.0.1 (a
// page from file: can start no worker), Debian's chromium started for them,
// their arguments, and a test run with both that cleans up after itself.
'use strict';
const {spawn} = require('node:child_process');
const fs = require('node:fs');
const {chromium} = require('playwright-core');

// Chromium at `executablePath`; root (CI's container) runs it without its sandbox.
function launch(executablePath) {
  return chromium.launch({
    executablePath,
    args: process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [],
  });
}

// Starts `python -m http.server` on a free port; resolves to {url, stop}.
function serve(python, directory) {
  return new Promise((resolve, reject) => {
    const server = spawn(python, ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1',
                                  '--directory', directory], {stdio: ['ignore', 'pipe', 'pipe']});
    const timer = setTimeout(() => reject(new Error('http.server did not start in 10 s')), 10000);
    let output = '';
    server.stdout.on('data', (chunk) => {
      output += chunk;
      const match = /port (\d+)/.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve({url: `http://127.0.0.1:${match[1]}/`, stop: () => server.kill()});
      }
    });
    server.stderr.resume();  // request log
    server.on('exit', (code) => reject(new Error(`http.server exited (${code})`)));
  });
}

// A test over the site at `site` in chromium: `test(server, browser)` runs
// with both started; then both stop and the test's directory `work` goes,
// whatever happened. A failure is printed and the process exits 1.
function runInBrowser({python, site, chromium}, work, test) {
  (async () => {
    const server = await serve(python, site);
    const browser = await launch(chromium);
    try {
      await test(server, browser);
    } finally {
      await browser.close();
      server.stop();
      fs.rmSync(work, {recursive: true, force: true});
    }
  })().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}

// --name value options, every other word a file; each of `required` must be given.
function parseArguments(required) {
  const args = {files: []};
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i].startsWith('--')) args[argv[i].slice(2)] = argv[++i];
    else args.files.push(argv[i]);
  }
  for (const name of required)
    if (!args[name]) throw new Error(`missing --${name}`);
  return args;
}

module.exports = {serve, launch, runInBrowser, parseArguments};
