// What the page tests share: the site served over HTTP on 127.0.0.1 (a page
// from file: can start no worker) and Debian's chromium started for them.
'use strict';
const {spawn} = require('node:child_process');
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

module.exports = {serve, launch};
