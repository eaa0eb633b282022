// "Download repaired file", "Download as Matroska" and "Download audio as
// WAV": the file the page shows, written again by the write layer in a
// worker of its own (writer.js), as `asfdemux repair`, `asfdemux remux` and
// `asfdemux extract` write it. Where the
// browser has showSaveFilePicker the output is piped from the origin's
// private file system into the file chosen; elsewhere it is offered as a
// download of that disk-backed file (or, without a private file system, of
// a Blob of its pages). Matroska is offered only once the writer has read
// the file's header and would write it; else the page says why not, in
// remux's words.
'use strict';

const downloads = {file: null, worker: null, check: null};

function downloadName(file, suffix) {
  const dot = file.name.lastIndexOf('.');
  return `${dot > 0 ? file.name.slice(0, dot) : file.name}${suffix}`;
}

// Called by app.js once a file's model is on screen (null: none).
function offerDownloads(file, model) {
  downloads.file = file;
  const readable = Boolean(model) && !['not_asf', 'empty', 'input_error', 'stopped']
    .includes(model.outcome && model.outcome.kind);
  $('download-repaired').hidden = !readable;
  offerWav(readable ? model : null);
  $('write-status').textContent = '';
  // Remux says itself why it would not write what is no ASF.
  const checkable = Boolean(model) && !['stopped', 'input_error'].includes(model.outcome && model.outcome.kind);
  checkMatroska(checkable ? file : null);
}

// "Download audio as WAV": one audio stream, as `asfdemux extract -s N`
// writes it to a .wav file; a choice of stream where there are several.
function offerWav(model) {
  const audio = ((model && model.streams) || []).filter((s) => s.type === 'audio');
  const choice = $('wav-stream');
  choice.replaceChildren(...audio.map((s) => element('option', {value: String(s.number)},
      `stream ${s.number}${s.codec ? `: ${s.codec}` : ''}${s.language ? ` (${s.language})` : ''}`)));
  choice.hidden = audio.length < 2;
  $('wav-choice').hidden = audio.length === 0;
}

// Asks a writer whether remux would write `file` (null: nothing to ask).
function checkMatroska(file) {
  if (downloads.check) downloads.check.terminate();
  downloads.check = null;
  $('download-matroska').hidden = true;
  $('matroska-status').textContent = '';
  delete document.body.dataset.matroska;
  if (!file) return;
  const worker = new Worker('writer.js');
  downloads.check = worker;
  const answer = ({can_write: canWrite, error}) => {
    worker.terminate();
    downloads.check = null;
    $('download-matroska').hidden = !canWrite;
    $('matroska-status').textContent = canWrite ? '' : `Not offered as Matroska: ${error}`;
    document.body.dataset.matroska = canWrite ? 'offered' : 'refused';
  };
  worker.onmessage = (event) => { if (event.data.type === 'checked') answer(event.data.result); };
  worker.onerror = (event) => answer({can_write: false, error: `the writer did not start (${event.message})`});
  worker.postMessage({file, check: true});
}

// Outputs an earlier download left in the private file system (the last one
// stays until the next, as its download may still read it; a tab closed
// while writing leaves one too).
async function clearPrivateFiles() {
  if (!navigator.storage || !navigator.storage.getDirectory) return;
  try {
    const root = await navigator.storage.getDirectory();
    for await (const name of root.keys())
      if (name.startsWith('asf-write-')) await root.removeEntry(name).catch(() => {});
  } catch (error) {
    // No private file system here: nothing was left in it.
  }
}

async function saveTarget(name) {
  if (!window.showSaveFilePicker) return null;
  try {
    return await window.showSaveFilePicker({suggestedName: name});
  } catch (error) {
    if (error && error.name === 'AbortError') throw error;
    return null;  // no picker here after all: an ordinary download
  }
}

async function deliver(message, name, target) {
  const root = message.opfs ? await navigator.storage.getDirectory() : null;
  const blob = message.opfs ? await (await root.getFileHandle(message.opfs)).getFile() : message.blob;
  if (target) {
    const writable = await target.createWritable();
    await blob.stream().pipeTo(writable);
    if (root) await root.removeEntry(message.opfs);
    return;
  }
  const url = URL.createObjectURL(blob);
  const link = element('a', {href: url, download: name});
  document.body.append(link);
  link.click();
  link.remove();
  // The private file stays until the next download (clearPrivateFiles).
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

async function writeDownload(kind, suffix, args = []) {
  const file = downloads.file;
  if (!file) return;
  const name = downloadName(file, suffix);
  const status = $('write-status');
  let target = null;
  try {
    target = await saveTarget(name);
  } catch (error) {
    status.textContent = 'Not saved.';
    return;
  }
  if (downloads.worker) downloads.worker.terminate();
  await clearPrivateFiles();
  const worker = new Worker('writer.js');
  downloads.worker = worker;
  status.textContent = `Writing ${name}…`;
  document.body.dataset.write = 'writing';
  worker.onmessage = async (event) => {
    const message = event.data;
    if (message.type === 'progress') {
      status.textContent = `Writing ${name}: ${formatBytes(message.read)} of ${formatBytes(message.total)} read`;
      return;
    }
    worker.terminate();
    downloads.worker = null;
    if (message.type === 'error' || !message.result.written) {
      const why = message.type === 'error' ? message.message : message.result.error;
      status.textContent = `${name} was not written: ${why}`;
      document.body.dataset.write = 'refused';
      return;
    }
    try {
      await deliver(message, name, target);
      const {lines, notes, cut, damage} = message.result;
      const said = [lines[lines.length - 1].replace(/^wrote the download/, `Wrote ${name}`),
                    ...notes, cut, damage && `${file.name}: ${damage}`];
      status.textContent = said.filter(Boolean).join('; ');
      document.body.dataset.write = message.opfs ? 'done-opfs' : 'done-memory';
    } catch (error) {
      status.textContent = `${name} was not saved: ${error && error.message || error}`;
      document.body.dataset.write = 'refused';
    }
  };
  // ?output=memory: pages of memory even where there is a private file system.
  const memory = new URLSearchParams(location.search).get('output') === 'memory';
  worker.postMessage({file, kind, args, memory, name: `asf-write-${Date.now()}`});
}

$('download-repaired').addEventListener('click', () => writeDownload('repair', '.repaired.asf'));
$('download-matroska').addEventListener('click', () => writeDownload('remux', '.mkv'));
$('download-wav').addEventListener('click', () => {
  const stream = Number($('wav-stream').value);
  writeDownload('extract_wav', `.stream${stream}.wav`, [stream]);
});
