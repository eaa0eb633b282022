// Reads one File strictly forward in slices of 1 MiB (File.slice().arrayBuffer(),
// one slice ahead) and hands the bytes to the WebAssembly inspector as its input; the file is
// never held whole. Posts progress while it reads, then the renderings of the
// model. Cancelling is the page terminating this worker.
'use strict';
importScripts('asf_inspect.js');

const SLICE_BYTES = 1 << 20;
const SLICES_AHEAD = 4;
const inspector = createAsfInspector();

// The pass awaits next() (Asyncify) whenever the current slice is spent, so
// the worker returns to its event loop once per slice and the buffers of spent
// slices are freed as it goes. The read of the following slice starts as the
// pass takes one (the browser reads while the pass parses): at most two slices
// are held, whatever the file's size.
function fileInput(file, progress) {
  let slice = new Uint8Array(0);
  let used = 0;
  let read = 0;
  let requested = 0;
  const pending = [];
  const request = () => {
    while (pending.length < SLICES_AHEAD && requested < file.size) {
      const start = requested;
      requested = Math.min(start + SLICE_BYTES, file.size);
      pending.push(file.slice(start, requested).arrayBuffer());
    }
  };
  request();
  return {
    take(heap, pointer, capacity) {
      const count = Math.min(capacity, slice.length - used);
      heap.set(slice.subarray(used, used + count), pointer);
      used += count;
      return count;
    },
    async next() {
      slice = new Uint8Array(0);
      used = 0;
      if (pending.length === 0) return 0;
      try {
        slice = new Uint8Array(await pending.shift());
      } catch (error) {
        pending.length = 0;
        requested = file.size;
        return -1;  // the file went away or changed under us
      }
      request();
      read += slice.length;
      progress(read, file.size);
      return slice.length;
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
      svg: text('asf_web_svg'),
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
  } catch (error) {
    self.postMessage({type: 'error', message: String(error && error.message || error)});
  }
};
