// Reads one File strictly forward in slices of 4 MiB and hands the bytes to
// the WebAssembly inspector as its input; the file is never held whole (at
// most six slices are in memory). Posts progress while it reads, the header's
// model the moment it is read, the whole model, then the pictures one width
// after the other (drawn while the page shows the model). Cancelling is the
// page terminating this worker.
'use strict';
importScripts('asf_inspect.js');

const query = new URLSearchParams(self.location.search);
const SLICE_BYTES = Number(query.get('slice')) || 4 << 20;
// The file's start is read first on its own, small, so that the header (and
// the page's first view) does not wait for a whole 4 MiB slice.
const HEAD_BYTES = Number(query.get('head')) || 256 << 10;
const READERS = 3;
const BUFFERS_PER_READER = 2;
const inspector = createAsfInspector();
// A fault that the pass's promise never reports (a trap while the pass
// resumes after waiting for a slice) ends the reading with an error, rather
// than leaving the page waiting for a model that will not come.
for (const type of ['error', 'unhandledrejection']) {
  self.addEventListener(type, (event) => {
    const error = type === 'error' ? event.error || event.message : event.reason;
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
function fileInput(file, progress) {
  const arrived = new Map();  // slice index -> {buffer, length}
  const headBytes = Math.min(file.size, HEAD_BYTES);
  const head = file.slice(0, headBytes).arrayBuffer().catch(() => null);
  let waiting = null;  // resolves next()'s wait for the slice it needs
  let failure = null;
  for (const [r, reader] of readers.entries()) {
    reader.onmessage = (event) => {
      const message = event.data;
      if (message.type === 'slice') arrived.set(message.index, message);
      else failure = message.message;
      if (waiting) waiting();
    };
    reader.postMessage({type: 'start', file, origin: headBytes, sliceBytes: SLICE_BYTES, step: READERS,
                        first: r, buffers: []});
  }
  const slices = Math.ceil((file.size - headBytes) / SLICE_BYTES);
  let index = -2;  // the slice being taken: -1 the head, then the readers' slices
  let slice = new Uint8Array(0);
  let used = 0;
  let read = 0;
  return {
    size: file.size,
    take(heap, pointer, capacity) {
      const count = Math.min(capacity, slice.length - used);
      heap.set(slice.subarray(used, used + count), pointer);
      used += count;
      return count;
    },
    async next() {
      if (index === -2) {
        index = -1;
        const buffer = await head;
        if (!buffer) return -1;  // the file went away
        slice = new Uint8Array(buffer);
        used = 0;
        read += slice.length;
        if (slice.length) progress(read, file.size);
        if (slice.length) return slice.length;
      }
      if (index >= 0) {  // its buffer goes back to its reader
        const buffer = slice.buffer;
        readers[index % READERS].postMessage({type: 'more', buffers: [buffer]}, [buffer]);
      }
      slice = new Uint8Array(0);
      used = 0;
      if (index + 1 >= slices) return 0;
      ++index;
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
  };
}

function copyBytes(module, pointer, length) {
  return module.HEAPU8.slice(pointer, pointer + length);
}

self.onmessage = async (event) => {
  const file = event.data.file;
  try {
    const module = await inspector;
    const started = performance.now();
    module.input = fileInput(file, (read, total) =>
      self.postMessage({type: 'progress', read, total}));
    module.onHeader = (json) => self.postMessage({type: 'header', json});
    const kind = await module.ccall('asf_web_inspect', 'number', [], [], {async: true});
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
    self.postMessage({
      type: 'done',
      kind,
      seconds: (performance.now() - started) / 1000,
      json: text('asf_web_json'),
      failure: text('asf_web_failure'),
      failureOffset: module.ccall('asf_web_failure_offset', 'number', [], []),
      window: {
        start: module.ccall('asf_web_window_start', 'number', [], []),
        bytes: copyBytes(module, module.ccall('asf_web_window_bytes', 'number', [], []),
                         module.ccall('asf_web_window_length', 'number', [], [])),
      },
      pictures,
      memoryBytes: module.HEAPU8.length,
    });
    // Drawn while the page lays out the model, the width it shows first.
    // A picture that cannot be drawn is said so in its place ('' is no SVG);
    // the model stays on screen.
    for (const width of event.data.narrowFirst ? ['narrow', 'wide'] : ['wide', 'narrow']) {
      let svg = '';
      try {
        module.ccall('asf_web_draw', null, ['number'], [width === 'narrow' ? 1 : 0]);
        svg = text(width === 'narrow' ? 'asf_web_svg_narrow' : 'asf_web_svg');
      } catch (error) { /* said on the page */ }
      self.postMessage({type: 'plot', width, svg});
    }
  } catch (error) {
    self.postMessage({type: 'error', message: String(error && error.message || error)});
  }
};
