// Reads one File strictly forward in slices of 4 MiB and hands the bytes to
// the WebAssembly inspector as its input; the file is never held whole (at
// most six slices are in memory). Posts progress while it reads, the header's
// model (unless the whole pass ends first), the whole model, then the
// pictures one width after the other (drawn while the page shows the model).
// Cancelling is the page terminating this worker.
'use strict';
importScripts('asf_inspect.js');

const query = new URLSearchParams(self.location.search);
const SLICE_BYTES = Number(query.get('slice')) || 4 << 20;
// The file's start is read first on its own, small, so that the header (and
// the page's first view) does not wait for a whole 4 MiB slice.
const HEAD_BYTES = Number(query.get('head')) || 256 << 10;
// How long the header's model of a file that the head holds whole may wait
// for the whole pass to overtake it.
const HEADER_HOLD_MS = 20;
const READERS = 3;
// The reader whose first slice is needed last reads the head first.
const HEAD_READER = READERS - 1;
const BUFFERS_PER_READER = 2;
const inspector = createAsfInspector();
// A fault that the pass's promise never reports (a trap while the pass
// resumes after waiting for a slice) ends the reading with an error, rather
// than leaving the page waiting for a model that will not come.
for (const type of ['error', 'unhandledrejection']) {
  self.addEventListener(type, (event) => {
    const error = type === 'error' ? event.error || event.message : event.reason;
    if (warmUpRunning) warmUpFailed(error);  // the page is told when it sends a file
    self.postMessage({type: 'error', message: String(error && error.message || error)});
  });
}
// Started with the worker, their buffers given to them at once, so that
// choosing a file starts its reading with nothing left to set up.
const readers = Array.from({length: READERS}, () => {
  const reader = new Worker('reader.js');
  const buffers = Array.from({length: BUFFERS_PER_READER}, () => new ArrayBuffer(SLICE_BYTES));
  reader.postMessage({type: 'buffers', buffers}, buffers);
  return reader;
});

// The File in order, slice after slice: reader r reads slices r, r + READERS,
// …, each into one of its own buffers, which come back to it once the pass
// has taken their bytes. The pass awaits next() (Asyncify) when the slice it
// needs has not arrived yet.
let passes = 0;  // files read by this worker, the warm-up's included
function fileInput(file, progress, sendHeader) {
  const pass = ++passes;
  let finished = false;
  const arrived = new Map();  // slice index -> {buffer, length}
  const headBytes = Math.min(file.size, HEAD_BYTES);
  let waiting = null;  // resolves next()'s wait for the slice it needs
  let failure = null;
  const slices = Math.ceil((file.size - headBytes) / SLICE_BYTES);
  for (const [r, reader] of readers.entries()) {
    reader.onmessage = (event) => {
      const message = event.data;
      if (message.pass !== pass || finished) {  // read for a pass that is over: its buffer goes back
        if (message.buffer) reader.postMessage({type: 'more', buffers: [message.buffer]}, [message.buffer]);
        return;
      }
      if (message.type === 'slice') arrived.set(message.index, message);
      else failure = message.message;
      if (waiting) waiting();
    };
    reader.postMessage({type: 'start', pass, file, origin: headBytes, sliceBytes: SLICE_BYTES, step: READERS,
                        first: r, head: r === HEAD_READER ? headBytes : 0, buffers: []});
  }
  // The slice being taken: -1 the head (when the file is not empty), then
  // the readers' slices.
  let index = headBytes ? -2 : -1;
  let slice = new Uint8Array(0);
  let used = 0;
  let read = 0;
  const readerOf = (i) => readers[i < 0 ? HEAD_READER : i % READERS];
  return {
    size: file.size,
    wholeInHead: slices === 0,
    take(heap, pointer, capacity) {
      const count = Math.min(capacity, slice.length - used);
      heap.set(slice.subarray(used, used + count), pointer);
      used += count;
      if (count) sendHeader(false);
      return count;
    },
    async next() {
      if (index >= -1 && slice.buffer.byteLength) {  // its buffer goes back to its reader
        const buffer = slice.buffer;
        readerOf(index).postMessage({type: 'more', buffers: [buffer]}, [buffer]);
      }
      slice = new Uint8Array(0);
      used = 0;
      if (index + 1 >= slices) return 0;
      ++index;
      sendHeader(!arrived.has(index));
      while (!arrived.has(index) && !failure) await new Promise((resolve) => { waiting = resolve; });
      waiting = null;
      if (!arrived.has(index)) return -1;  // the file went away or changed under us
      const {buffer, length} = arrived.get(index);
      arrived.delete(index);
      slice = new Uint8Array(buffer, 0, length);
      read += length;
      progress(read, file.size);
      return length;
    },
    // The pass is over, maybe before the file's end: the readers stop, and
    // every buffer still here goes back to its reader for the next file.
    finish() {
      finished = true;
      for (const reader of readers) reader.postMessage({type: 'stop', buffers: []});
      if (index >= -1 && slice.buffer.byteLength) arrived.set(index, {buffer: slice.buffer});
      slice = new Uint8Array(0);
      for (const [i, {buffer}] of arrived) readerOf(i).postMessage({type: 'more', buffers: [buffer]}, [buffer]);
      arrived.clear();
    },
  };
}

function copyBytes(module, pointer, length) {
  return module.HEAPU8.slice(pointer, pointer + length);
}

// One file through the pass, its messages handed to `post`.
async function inspect(file, narrowFirst, post) {
  const module = await inspector;
  const started = performance.now();
  // The header's model goes to the page at once, unless the head holds the
  // whole file: then the pass is a few milliseconds from its end, and the
  // header is held until HEADER_HOLD_MS have passed, so that the whole model
  // comes alone and the page draws once (drawing the header first kept the
  // page from taking the whole model for 20-30 ms).
  let header = null;
  const sendHeader = (waiting) => {
    if (!header || (module.input.wholeInHead && !waiting &&
                    performance.now() - header.at < HEADER_HOLD_MS)) return;
    post({type: 'header', json: header.json});
    header = null;
  };
  module.input = fileInput(file, (read, total) => post({type: 'progress', read, total}), sendHeader);
  module.onHeader = (json) => { header = {json, at: performance.now()}; };
  let kind;
  try {
    kind = await module.ccall('asf_web_inspect', 'number', [], [], {async: true});
  } finally {
    module.input.finish();
  }
  const text = (name) => module.UTF8ToString(module.ccall(name, 'number', [], []));
  const pictures = [];
  const count = module.ccall('asf_web_picture_count', 'number', [], []);
  for (let i = 0; i < count; ++i) {
    const call = (name, type) => module.ccall(name, type, ['number'], [i]);
    pictures.push({
      mime: call('asf_web_picture_mime', 'string'),
      type: call('asf_web_picture_type', 'number'),
      complete: call('asf_web_picture_complete', 'number') !== 0,
      bytes: copyBytes(module, call('asf_web_picture_bytes', 'number'),
                       call('asf_web_picture_length', 'number')),
    });
  }
  const window = {
    start: module.ccall('asf_web_window_start', 'number', [], []),
    bytes: copyBytes(module, module.ccall('asf_web_window_bytes', 'number', [], []),
                     module.ccall('asf_web_window_length', 'number', [], [])),
  };
  post({
    type: 'done',
    kind,
    seconds: (performance.now() - started) / 1000,
    json: text('asf_web_json'),
    failure: text('asf_web_failure'),
    failureOffset: module.ccall('asf_web_failure_offset', 'number', [], []),
    window,
    pictures,
    memoryBytes: module.HEAPU8.length,
  }, [window.bytes.buffer, ...pictures.map((p) => p.bytes.buffer)]);
  // Drawn while the page lays out the model, the width it shows first.
  // A picture that cannot be drawn is said so in its place ('' is no SVG);
  // the model stays on screen.
  for (const width of narrowFirst ? ['narrow', 'wide'] : ['wide', 'narrow']) {
    let svg = '';
    try {
      module.ccall('asf_web_draw', null, ['number'], [width === 'narrow' ? 1 : 0]);
      svg = text(width === 'narrow' ? 'asf_web_svg_narrow' : 'asf_web_svg');
    } catch (error) { /* said on the page */ }
    post({type: 'plot', width, svg});
  }
}

// While nobody waits, a small file of the site's own goes through every
// step once, so that the module's code is compiled and warm when a file is
// chosen (the first pass of a module runs several times slower than the
// next). A file chosen while it runs waits for it (a few milliseconds); one
// chosen before it starts (its download still under way) does not.
let chosen = false;
let warmingUp = null;
let warmUpRunning = false;
let warmUpFailed = null;
const warmUpFault = new Promise((resolve) => { warmUpFailed = resolve; });
fetch('warm-up.wmv')
  .then((response) => (response.ok ? response.blob() : null))
  .then((blob) => {
    if (!blob || chosen) return;
    warmUpRunning = true;
    warmingUp = inspect(blob, false, () => {})
      .catch(() => { /* only a head start */ })
      .finally(() => { warmUpRunning = false; });
  })
  .catch(() => { /* only a head start */ });

self.onmessage = async (event) => {
  chosen = true;
  try {
    const fault = await Promise.race([Promise.resolve(warmingUp).then(() => null), warmUpFault]);
    if (fault) throw fault;
    await inspect(event.data.file, event.data.narrowFirst,
                  (message, transfer) => self.postMessage(message, transfer || []));
  } catch (error) {
    self.postMessage({type: 'error', message: String(error && error.message || error)});
  }
};
