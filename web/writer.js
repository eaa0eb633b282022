// Writes one File through the write layer (asf_write.js): the File is read
// strictly forward in 4 MiB slices, and the output goes to a file of the
// origin's private file system through a synchronous access handle where the
// browser has one (it is never held whole in memory; the page then streams
// it to the download), else into 1 MiB pages of memory that become a Blob.
// Posts progress, then {type: 'done', result, opfs | blob}; asked only to
// check a file, {type: 'checked', result: {can_write, error}}.
'use strict';
importScripts('asf_write.js');

const SLICE_BYTES = 4 << 20;
const PAGE_BYTES = 1 << 20;
const writer = createAsfWriter();

// The File, read again from its start by each open() (repair reads it twice).
function fileInput(file) {
  const readings = [];
  return {
    size: file.size,
    open() {
      readings.push({offset: 0, slice: new Uint8Array(0), used: 0});
      return readings.length - 1;
    },
    async read(index, heap, pointer, capacity) {
      const r = readings[index];
      if (r.used === r.slice.length) {
        if (r.offset >= file.size) return 0;
        const end = Math.min(file.size, r.offset + SLICE_BYTES);
        try {
          r.slice = new Uint8Array(await file.slice(r.offset, end).arrayBuffer());
        } catch (error) {
          return -1;
        }
        if (r.slice.length !== end - r.offset) return -1;  // the file changed
        r.offset = end;
        r.used = 0;
      }
      const count = Math.min(capacity, r.slice.length - r.used);
      heap.set(r.slice.subarray(r.used, r.used + count), pointer);
      r.used += count;
      return count;
    },
  };
}

// A file of the origin's private file system, written and read at positions.
async function privateFileOutput(name) {
  const root = await navigator.storage.getDirectory();
  const handle = await root.getFileHandle(name, {create: true});
  const access = await handle.createSyncAccessHandle();
  access.truncate(0);
  return {
    kind: 'opfs',
    write(bytes, at) { return access.write(bytes, {at}) === bytes.length ? 0 : -1; },
    read(buffer, at) { return access.read(buffer, {at}); },
    commit() { access.flush(); },
    async finish(written) {
      access.close();
      if (!written) await root.removeEntry(name);
      return {opfs: written ? name : null};
    },
  };
}

// Pages of memory, where there is no private file system.
function memoryOutput() {
  const pages = [];
  let size = 0;
  const each = (length, at, visit) => {
    for (let done = 0; done < length;) {
      const page = Math.floor((at + done) / PAGE_BYTES);
      const from = (at + done) % PAGE_BYTES;
      const count = Math.min(length - done, PAGE_BYTES - from);
      while (pages.length <= page) pages.push(new Uint8Array(PAGE_BYTES));
      visit(pages[page], from, done, count);
      done += count;
    }
  };
  return {
    kind: 'memory',
    write(bytes, at) {
      each(bytes.length, at, (page, from, done, count) =>
        page.set(bytes.subarray(done, done + count), from));
      size = Math.max(size, at + bytes.length);
      return 0;
    },
    read(buffer, at) {
      const length = Math.max(0, Math.min(buffer.length, size - at));
      each(length, at, (page, from, done, count) =>
        buffer.set(page.subarray(from, from + count), done));
      return length;
    },
    commit() {},
    async finish(written) {
      if (!written) return {blob: null};
      const parts = pages.map((page, i) => page.subarray(0, Math.min(PAGE_BYTES, size - i * PAGE_BYTES)));
      return {blob: new Blob(parts.filter((part) => part.length > 0))};
    },
  };
}

// {file, check: true}: whether remux would write the file, read to the end of its header.
async function checkRemux(file) {
  const module = await writer;
  module.input = fileInput(file);
  const json = await module.ccall('asf_web_remux_check', 'string', [], [], {async: true});
  self.postMessage({type: 'checked', result: JSON.parse(json)});
}

self.onmessage = async (event) => {
  const {file, kind, args = [], memory, name, check} = event.data;
  if (check) {
    checkRemux(file).catch((error) =>
      self.postMessage({type: 'checked', result: {can_write: false, error: String(error && error.message || error)}}));
    return;
  }
  let output = null;
  try {
    const module = await writer;
    output = !memory && self.FileSystemSyncAccessHandle && navigator.storage && navigator.storage.getDirectory
      ? await privateFileOutput(name).catch(() => memoryOutput())
      : memoryOutput();
    module.input = fileInput(file);
    module.output = output;
    module.onProgress = (read) => self.postMessage({type: 'progress', read, total: file.size});
    const json = await module.ccall(`asf_web_${kind}`, 'string', args.map(() => 'number'), args,
                                    {async: true});
    const result = JSON.parse(json);
    const kept = await output.finish(result.written);
    self.postMessage({type: 'done', result, storage: output.kind, ...kept});
  } catch (error) {
    if (output) await output.finish(false).catch(() => {});
    self.postMessage({type: 'error', message: String(error && error.message || error)});
  }
};
