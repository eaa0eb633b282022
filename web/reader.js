// One of the inspector worker's readers: reads every `step`th slice of a File
// (slices first, first + step, …), after the file's first `head` bytes when
// it is asked for them (slice -1), into buffers that travel to the worker and
// come back, so that the browser reads the file on several threads while the
// pass runs. Memory: the buffers it was given (before the file, or with it),
// whatever the file's size.
'use strict';

let file = null;
let origin = 0;  // byte of the file where slice 0 starts
let sliceBytes = 0;
let step = 0;
let nextSlice = 0;
const free = [];  // buffers back from the worker, ready to be filled
let reading = false;
let head = 0;  // bytes of the file's start still to be read first, as slice -1
// Which reading of the worker's the slices are for: a slice read for an
// earlier file comes back to the worker marked as such, and its buffer
// returns here unused.
let currentPass = 0;

async function readRange(start, end, buffer) {
  const reader = file.slice(start, end).stream().getReader({mode: 'byob'});
  let filled = 0;
  while (filled < end - start) {
    const {value, done} = await reader.read(new Uint8Array(buffer, filled, end - start - filled));
    if (value) buffer = value.buffer;  // the stream hands the buffer back
    if (done) break;
    filled += value.length;
  }
  if (filled !== end - start) throw new Error('the file changed while it was read');
  return {buffer, length: filled};
}

async function readWhileBuffersAreFree() {
  if (reading || !file) return;
  reading = true;
  let pass = currentPass;
  try {
    while (free.length && file && (head || origin + nextSlice * sliceBytes < file.size)) {
      pass = currentPass;
      const index = head ? -1 : nextSlice;
      const start = head ? 0 : origin + index * sliceBytes;
      const end = head ? head : Math.min(file.size, start + sliceBytes);
      if (head) head = 0;
      else nextSlice += step;
      const {buffer, length} = await readRange(start, end, free.pop());
      self.postMessage({type: 'slice', pass, index, buffer, length}, [buffer]);
    }
  } catch (error) {
    self.postMessage({type: 'failed', pass, message: String(error && error.message || error)});
    free.push(new ArrayBuffer(sliceBytes));  // the failed read's buffer may be gone with its stream
  } finally {
    reading = false;
  }
  // A read for an earlier file failed after the next file's start came:
  // that file's reading begins now.
  if (pass !== currentPass) readWhileBuffersAreFree();
}

self.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'start') {
    ({file, sliceBytes, step, pass: currentPass} = message);
    origin = message.origin || 0;
    head = message.head || 0;
    nextSlice = message.first;
  } else if (message.type === 'stop') {  // the pass is over: read no further
    file = null;
    head = 0;
  }
  free.push(...message.buffers);
  readWhileBuffersAreFree();
};
