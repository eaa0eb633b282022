// Reads one File strictly forward in slices of 1 MiB with FileReaderSync and
// hands the bytes to the WebAssembly inspector as its input; the file is never
// held whole. Posts progress while it reads, then the renderings of the model.
// Cancelling is the page terminating this worker.
'use strict';
importScripts('asf_inspect.js');

const SLICE_BYTES = 1 << 20;
const inspector = createAsfInspector();

// Each slice is read as a binary string (one byte per character), not an
// ArrayBuffer: the buffers of spent slices are freed only once the worker is
// back in its event loop, which it is not until the whole file is read, so
// they piled up to half the file's size in the tab; spent strings are
// collected during the read, and the tab stays near its idle size.
function readInput(file, progress) {
  const reader = new FileReaderSync();
  let position = 0;
  let slice = '';
  let used = 0;
  return (heap, pointer, capacity) => {
    if (used === slice.length) {
      if (position >= file.size) return 0;
      try {
        const end = Math.min(position + SLICE_BYTES, file.size);
        slice = reader.readAsBinaryString(file.slice(position, end));
      } catch (error) {
        return -1;  // the file went away or changed under us
      }
      if (slice.length === 0) return 0;
      position += slice.length;
      used = 0;
      progress(position, file.size);
    }
    const count = Math.min(capacity, slice.length - used);
    for (let i = 0; i < count; ++i) heap[pointer + i] = slice.charCodeAt(used + i);
    used += count;
    return count;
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
    module.readInput = readInput(file, (read, total) =>
      self.postMessage({type: 'progress', read, total}));
    const kind = module.ccall('asf_web_inspect', 'number', [], []);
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
