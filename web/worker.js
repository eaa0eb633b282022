// Reads one File strictly forward in slices of 1 MiB (its byte stream) and
// hands the bytes to the WebAssembly inspector as its input; the file is never
// held whole. Posts progress while it reads, then the renderings of the
// model. Cancelling is the page terminating this worker.
'use strict';
importScripts('asf_inspect.js');

const SLICE_BYTES = 1 << 20;
const inspector = createAsfInspector();

// The File is read as a byte stream into one 1 MiB buffer, handed back and
// forth with the stream (a BYOB reader): no buffer per slice is made, so the
// tab holds no spent slices for the collector, whatever the file's size. The
// pass awaits next() (Asyncify) whenever the current slice is spent.
function fileInput(file, progress) {
  const reader = file.stream().getReader({mode: 'byob'});
  let buffer = new ArrayBuffer(SLICE_BYTES);
  let slice = new Uint8Array(0);
  let used = 0;
  let read = 0;
  let ended = false;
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
      if (ended) return 0;
      let filled = 0;
      try {
        while (filled < SLICE_BYTES) {
          const {value, done} = await reader.read(new Uint8Array(buffer, filled, SLICE_BYTES - filled));
          if (value) buffer = value.buffer;  // the stream hands the buffer back
          if (done) { ended = true; break; }
          filled += value.length;
        }
      } catch (error) {
        ended = true;
        return -1;  // the file went away or changed under us
      }
      slice = new Uint8Array(buffer, 0, filled);
      read += filled;
      if (filled > 0) progress(read, file.size);
      return filled;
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
