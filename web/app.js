// The inspector page: takes a file from the file input or a drop, has
// worker.js read it, and shows the model. Every section is drawn from the
// model's JSON (the same document as `asfdemux info --json`, which the page
// offers for download); fields the page has no special view for are shown in
// generic tables, so nothing in the model is hidden.
'use strict';

const $ = (id) => document.getElementById(id);
let worker = null;
let lastDownload = null;

// A worker whose WebAssembly module is compiled while nobody waits: started
// with the page, and again after each file (not while one is read), so that
// choosing a file starts the reading at once.
let readyWorker = new Worker('worker.js');
let runs = 0;  // files chosen so far
function takeWorker() {
  const taken = readyWorker || new Worker('worker.js');
  readyWorker = null;
  return taken;
}

// ---- small DOM helpers -------------------------------------------------------

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === 'class') node.className = value;
    else node.setAttribute(name, value);
  }
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

function words(key) {
  return key.replace(/_/g, ' ');
}

// Integers as the command line prints them (offsets match its messages).
function formatNumber(value) {
  return Number.isInteger(value) ? String(value) : String(Number(value.toPrecision(6)));
}

function formatBytes(bytes) {
  const units = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];
  let unit = 0;
  let value = bytes;
  while (value >= 1024 && unit < units.length - 1) value /= 1024, ++unit;
  return unit === 0 ? `${bytes} bytes` : `${value.toFixed(1)} ${units[unit]}`;
}

function formatMs(ms) {
  const negative = ms < 0;
  let s = Math.abs(ms) / 1000;
  const h = Math.floor(s / 3600);
  s -= h * 3600;
  const m = Math.floor(s / 60);
  s -= m * 60;
  const text = (h ? `${h}:${String(m).padStart(2, '0')}:` : `${m}:`) +
      s.toFixed(3).padStart(6, '0');
  return (negative ? '-' : '') + text;
}

// A value with a unit in its name gets a readable form beside the raw one.
function withUnit(key, value) {
  if (typeof value !== 'number') return null;
  if (/_ms$/.test(key)) return formatMs(value);
  if (/_100ns$/.test(key) && !/date/.test(key)) return formatMs(value / 10000);
  if (/(^|_)(size|bytes)$/.test(key) && value >= 1024) return formatBytes(value);
  if (/bitrate$/.test(key) && value >= 1000) return `${(value / 1000).toFixed(1)} kbit/s`;
  return null;
}

// The model's small records, shown in one line: a Blob (bytes kept for the
// caller), a Text (a value kept for display) and a typed attribute Value.
function isBlob(v) {
  return v && typeof v === 'object' && 'base64' in v && 'size' in v;
}
function isText(v) {
  return v && typeof v === 'object' && 'text' in v && 'cut' in v && typeof v.text === 'string';
}

function blobText(blob) {
  if (blob.size === 0) return 'none';
  let head = '';
  try {
    const bytes = atob(blob.base64.slice(0, 24));
    head = [...bytes].slice(0, 16).map((c) => c.charCodeAt(0).toString(16).padStart(2, '0')).join(' ');
  } catch (error) { /* not base64: shown as its size alone */ }
  const kept = blob.kept < blob.size ? ` (${blob.kept} kept)` : '';
  return `${formatNumber(blob.size)} bytes${kept}${head ? ': ' + head + (blob.size > 16 ? ' …' : '') : ''}`;
}

function textText(text) {
  if (text.text === '') return '(empty)';
  return text.cut ? `${text.text}… (cut, ${formatNumber(text.size)} bytes in the file)` : text.text;
}

function compact(value) {
  if (isBlob(value)) return blobText(value);
  if (isText(value)) return textText(value);
  if (value && typeof value === 'object' && typeof value.type === 'string' &&
      ('text' in value || 'number' in value || 'guid' in value || 'bytes' in value) &&
      Object.keys(value).length <= 5) {
    // An attribute's Value: its text form, with the type beside it.
    let shown;
    if (isText(value.text) && value.text.text !== '') shown = textText(value.text);
    else if (value.type === 'bytes' && isBlob(value.bytes)) shown = blobText(value.bytes);
    else if (value.type === 'guid' && value.guid) shown = value.guid;
    else if ('number' in value) shown = String(value.number);
    else shown = isText(value.text) ? textText(value.text) : '';
    return element('span', {}, shown, element('span', {class: 'muted'}, ` (${value.type})`));
  }
  return null;
}

function renderValue(value, key = '', inCell = false) {
  if (value === null || value === undefined) return element('span', {class: 'muted'}, '—');
  if (typeof value === 'boolean') return value ? 'yes' : 'no';
  if (typeof value === 'number') {
    const extra = withUnit(key, value);
    return extra ? `${formatNumber(value)} (${extra})` : formatNumber(value);
  }
  if (typeof value === 'string') return value;
  const short = compact(value);
  if (short !== null) return short;
  if (Array.isArray(value)) {
    if (value.length === 0) return element('span', {class: 'muted'}, 'none');
    if (value.every((v) => v === null || typeof v !== 'object')) return value.join(', ');
    if (inCell) return element('details', {}, element('summary', {}, `${value.length} entries`), renderTable(value));
    return renderTable(value);
  }
  if (inCell) {
    return element('details', {}, element('summary', {}, `${Object.keys(value).length} fields`),
                   renderPairs(value));
  }
  return renderPairs(value);
}

function renderPairs(object, caption) {
  const table = element('table', {class: 'pairs'});
  if (caption) table.append(element('caption', {}, caption));
  for (const [key, value] of Object.entries(object)) {
    table.append(element('tr', {}, element('th', {scope: 'row'}, words(key)),
                         cell(value, key)));
  }
  return element('div', {class: 'table-wrap'}, table);
}

function cell(value, key) {
  const td = element('td', {}, renderValue(value, key, true));
  if (typeof value === 'number') td.classList.add('number');
  return td;
}

const ROW_LIMIT = 5000;

// An array of records as one table; `columns` first, then any other keys.
function renderTable(rows, {columns = [], caption = '', rowClass = null, format = {}} = {}) {
  const keys = [...columns.filter((c) => rows.some((r) => r && c in r))];
  for (const row of rows)
    for (const key of Object.keys(row || {})) if (!keys.includes(key)) keys.push(key);
  const table = element('table');
  if (caption) table.append(element('caption', {}, caption));
  table.append(element('thead', {}, element('tr', {},
      ...keys.map((k) => element('th', {scope: 'col'}, words(k))))));
  const body = element('tbody');
  for (const row of rows.slice(0, ROW_LIMIT)) {
    const tr = element('tr');
    if (rowClass) {
      const name = rowClass(row);
      if (name) tr.className = name;
    }
    for (const key of keys) {
      const value = row ? row[key] : undefined;
      tr.append(format[key] ? element('td', {class: `column-${key}`}, format[key](value, row))
                            : cell(value, key));
    }
    body.append(tr);
  }
  table.append(body);
  const wrap = element('div', {class: 'table-wrap'}, table);
  if (rows.length > ROW_LIMIT)
    wrap.append(element('p', {class: 'muted'},
        `${rows.length - ROW_LIMIT} more rows are in the JSON download.`));
  return wrap;
}

function section(id, title, ...content) {
  return element('section', {id, 'aria-labelledby': `${id}-title`},
                 element('h2', {id: `${id}-title`, tabindex: '-1'}, title), ...content);
}

function first(model, ...keys) {
  for (const key of keys) if (model[key] !== undefined) return model[key];
  return undefined;
}

function isEmpty(value) {
  return value === undefined || value === null || value === '' ||
      (Array.isArray(value) && value.length === 0) ||
      (typeof value === 'object' && !Array.isArray(value) && Object.keys(value).length === 0);
}

// ---- the sections ----------------------------------------------------------

const used = new Set();  // top-level keys a section has shown

function take(model, ...keys) {
  for (const key of keys) used.add(key);
  return first(model, ...keys);
}

function verdict(result) {
  if (!result.failure)
    return element('p', {class: 'verdict'}, element('strong', {}, 'Read to the end, every check passed.'));
  return element('p', {class: 'verdict failed'},
      element('strong', {}, 'The input failed:'), element('span', {id: 'failure-text'}, result.failure));
}

function fileSection(model, result, file) {
  const properties = take(model, 'properties', 'file_properties', 'file');
  const facts = {name: file.name, 'size on disk': file.size};
  for (const key of ['input_bytes', 'framing', 'memory_used', 'budget_exhausted']) {
    if (model[key] !== undefined && model[key] !== '') facts[key] = take(model, key);
  }
  facts['read in'] = `${result.seconds.toFixed(2)} s`;
  return section('file', 'File', verdict(result), renderPairs(facts),
      properties && properties.present !== false ? renderPairs(properties, 'File Properties') :
          element('p', {class: 'muted'}, 'No File Properties Object was read.'));
}

const STREAM_COLUMNS = ['number', 'type', 'codec', 'language', 'frame_rate', 'bitrate', 'encrypted'];

function streamsSection(model) {
  const streams = take(model, 'streams') || [];
  if (streams.length === 0) return section('streams', 'Streams', element('p', {class: 'muted'}, 'none'));
  const summary = streams.map((s) => {
    const row = {};
    for (const key of STREAM_COLUMNS) if (key in s) row[key] = s[key];
    return row;
  });
  const details = streams.map((s) => {
    const rest = Object.fromEntries(Object.entries(s).filter(([k]) => k !== 'totals'));
    return element('details', {}, element('summary', {}, `Stream ${s.number}: every field`),
                   renderPairs(rest));
  });
  return section('streams', 'Streams', renderTable(summary, {columns: STREAM_COLUMNS}), ...details);
}

function totalsSection(model) {
  const streams = model.streams || [];
  const rows = streams.filter((s) => s.totals).map((s) => ({stream: s.number, ...s.totals}));
  if (rows.length === 0) return null;
  return section('totals', 'Per-stream totals', renderTable(rows, {columns: ['stream']}));
}

// ID3v2 picture types, as WM/Picture uses them.
const PICTURE_TYPES = {0: 'other', 1: 'file icon', 2: 'other file icon', 3: 'front cover',
                       4: 'back cover', 5: 'leaflet page', 6: 'media', 7: 'lead artist',
                       8: 'artist', 9: 'conductor', 10: 'band', 11: 'composer', 12: 'lyricist'};

function tagsSection(model, result) {
  const attributes = take(model, 'attributes', 'tags') || [];
  take(model, 'pictures');
  const content = [];
  if (result.pictures.length) {
    const figures = result.pictures.map((p, i) => {
      const figure = element('figure');
      if (p.complete && p.bytes.length) {
        const url = URL.createObjectURL(new Blob([p.bytes], {type: p.mime || 'image/jpeg'}));
        figure.append(element('img', {src: url, alt: `Picture ${i + 1} (${PICTURE_TYPES[p.type] || 'type ' + p.type})`}));
      }
      figure.append(element('figcaption', {}, `${PICTURE_TYPES[p.type] || 'type ' + p.type}, ${p.mime || 'no MIME type'}` +
          (p.complete ? '' : ' (not kept whole: over the memory budget)')));
      return figure;
    });
    content.push(element('h3', {}, 'Cover art and pictures'), element('div', {class: 'pictures'}, ...figures));
  }
  if (Array.isArray(model.pictures) && model.pictures.length)
    content.push(renderTable(model.pictures, {caption: 'WM/Picture values'}));
  content.push(attributes.length ? renderTable(attributes, {columns: ['source', 'name', 'value', 'stream', 'language_index']})
                                 : element('p', {class: 'muted'}, 'No tags.'));
  return section('tags', 'Tags and cover art', ...content);
}

function listSection(model, id, title, keys, empty) {
  const parts = [];
  for (const key of keys) {
    const value = take(model, key);
    if (isEmpty(value)) continue;
    parts.push(element('h3', {}, words(key)), renderValue(value, key));
  }
  return section(id, title, ...(parts.length ? parts : [element('p', {class: 'muted'}, empty)]));
}

function protectionSection(model) {
  const protection = take(model, 'protection');
  const branding = take(model, 'branding');
  const parts = [];
  if (protection) {
    parts.push(element('p', {}, protection.protected
        ? 'Protected: the file carries ' + ['content_encryption', 'extended_content_encryption', 'digital_signature']
            .filter((k) => protection[k]).map(words).join(', ') + '.'
        : 'Not protected (no content encryption, extended content encryption or digital signature).'));
    parts.push(element('details', {open: ''}, element('summary', {}, 'Protection fields'), renderPairs(protection)));
    if (!protection.protected) parts[parts.length - 1].removeAttribute('open');
  }
  if (branding) parts.push(renderPairs(branding, 'Content Branding'));
  return section('protection', 'Protection', ...parts);
}

function objectsSection(model) {
  const objects = take(model, 'objects') || [];
  const notListed = take(model, 'objects_not_listed');
  const unknown = (o) => o.known === false || o.name === 'Unknown';
  const unknownCount = objects.filter(unknown).length;
  const parts = [element('p', {}, `${objects.length} objects` +
      (unknownCount ? `, ${unknownCount} of them unknown (marked)` : ', none unknown') +
      (notListed ? `; ${notListed} more counted but not listed` : '') + '.')];
  parts.push(renderTable(objects, {
    columns: ['name', 'guid', 'offset', 'size', 'depth', 'known', 'complete'],
    rowClass: (o) => (unknown(o) ? 'unknown' : ''),
    format: {
      name: (name, o) => element('span', {},
          '\u2003'.repeat(o.depth || 0) + name,
          unknown(o) ? element('span', {class: 'badge'}, 'unknown') : null,
          o.complete === false ? element('span', {class: 'badge'}, 'cut short') : null),
    },
  }));
  return section('objects', 'Object tree', ...parts);
}

function hexView(result) {
  const offset = result.failureOffset;
  const {start, bytes} = result.window;
  const end = start + bytes.length;
  if (offset < start || offset >= end + 1 || bytes.length === 0)
    return element('p', {class: 'muted'}, `The bytes around byte ${offset} are outside the window of recent bytes kept.`);
  const rowStart = Math.max(start - (start % 16), offset - (offset % 16) - 8 * 16);
  const rowEnd = Math.min(Math.max(end, offset + 1), offset - (offset % 16) + 9 * 16);
  const pre = element('pre', {'aria-label': `Bytes ${rowStart} to ${rowEnd - 1}, byte ${offset} marked`});
  for (let row = rowStart; row < rowEnd; row += 16) {
    pre.append(`${String(row).padStart(10, ' ')}  ${row.toString(16).padStart(8, '0')}  `);
    let ascii = '';
    for (let b = row; b < row + 16; ++b) {
      const inside = b >= start && b < end;
      const value = inside ? bytes[b - start] : -1;
      const hex = inside ? value.toString(16).padStart(2, '0') : '  ';
      // The input may end right at the failure: its end is marked then.
      if (b === offset) pre.append(element('mark', {title: inside ? `byte ${offset}` : 'end of input'}, inside ? hex : '··'));
      else pre.append(hex);
      pre.append(b % 16 === 7 ? '  ' : ' ');
      ascii += inside ? (value >= 0x20 && value < 0x7f ? String.fromCharCode(value) : '.') : ' ';
    }
    pre.append(` ${ascii}\n`);
  }
  const note = offset >= end ? ` (byte ${offset} is past the last byte read, ${end - 1})` : '';
  return element('div', {class: 'hex'},
      element('p', {}, `Bytes around byte ${offset} (decimal offset, hex offset, bytes, text)${note}:`), pre);
}

function failureSection(model, result) {
  const outcome = take(model, 'outcome');
  if (!result.failure) return null;
  return section('failure', 'Where the input failed',
      outcome ? renderPairs(outcome, 'Outcome') : element('p', {}, result.failure),
      hexView(result));
}

function picturesSection(result) {
  const holder = element('div', {class: 'plot'});
  const svg = new DOMParser().parseFromString(result.svg, 'image/svg+xml').documentElement;
  if (svg.nodeName === 'svg') holder.append(document.importNode(svg, true));
  else holder.append(element('p', {class: 'muted'}, 'The pictures could not be drawn.'));
  return section('pictures', 'Pictures', holder);
}

function otherSection(model) {
  const rest = Object.entries(model).filter(([key, value]) => !used.has(key) && !isEmpty(value));
  if (rest.length === 0) return null;
  return section('other', 'Everything else in the model', ...rest.map(([key, value]) =>
      element('div', {}, element('h3', {}, words(key)), renderValue(value, key))));
}

function render(result, file) {
  used.clear();
  let model;
  try {
    model = JSON.parse(result.json);
  } catch (error) {
    model = {};
  }
  const content = $('content');
  content.replaceChildren();
  const parts = [
    fileSection(model, result, file),
    failureSection(model, result),
    picturesSection(result),
    streamsSection(model),
    totalsSection(model),
    tagsSection(model, result),
    listSection(model, 'markers', 'Markers and script commands',
                ['marker_name', 'markers', 'script_command_types', 'script_commands'],
                'No markers and no script commands.'),
    protectionSection(model),
    objectsSection(model),
    listSection(model, 'indexes', 'Index summary', ['indexes', 'index_parameters'], 'No index.'),
  ];
  take(model, 'timeline', 'schema_version', 'version');
  parts.push(otherSection(model));
  const nav = $('sections');
  nav.replaceChildren();
  for (const part of parts) {
    if (!part) continue;
    content.append(part);
    nav.append(element('a', {href: `#${part.id}`}, part.querySelector('h2').textContent));
  }
  lastDownload = {name: `${file.name}.json`, json: result.json};
  $('report').hidden = false;
}

// ---- reading -----------------------------------------------------------------

function setStatus(text, failed = false) {
  $('status').textContent = text;
  $('status').classList.toggle('failed', failed);
}

function stopWorker() {
  if (worker) worker.terminate();
  worker = null;
  // The next one starts once this file's model is on screen.
  setTimeout(() => {
    if (!readyWorker && !worker) readyWorker = new Worker('worker.js');
  }, 250);
  $('progress-row').hidden = true;
}

function inspectFile(file) {
  stopWorker();
  $('report').hidden = true;
  $('progress').value = 0;
  $('progress-text').textContent = `0 of ${formatBytes(file.size)}`;
  $('progress-row').hidden = false;
  setStatus(`Reading ${file.name}…`);
  performance.mark('asf-file-chosen');
  ++runs;
  worker = takeWorker();
  worker.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'progress') {
      $('progress').value = message.total ? message.read / message.total : 1;
      $('progress-text').textContent = `${formatBytes(message.read)} of ${formatBytes(message.total)}`;
    } else if (message.type === 'done') {
      stopWorker();
      render(message, file);
      setStatus(message.failure ? `${file.name}: ${message.failure}` : `${file.name}: read to the end, every check passed.`,
                Boolean(message.failure));
      // The time from choosing the file to the model on screen, for the
      // browser's performance tools (and web/tests/measure.cjs): taken once
      // the frame that shows the model has been drawn.
      const shown = runs;
      requestAnimationFrame(() => setTimeout(() => {
        if (runs !== shown) return;  // another file was chosen meanwhile
        performance.measure('asf-inspect', 'asf-file-chosen');
        document.body.dataset.state = 'done';
      }));
    } else if (message.type === 'error') {
      stopWorker();
      setStatus(`${file.name} could not be read: ${message.message}`, true);
      document.body.dataset.state = 'error';
    }
  };
  worker.onerror = (event) => {
    stopWorker();
    setStatus(`The inspector failed: ${event.message}`, true);
    document.body.dataset.state = 'error';
  };
  worker.postMessage({file});
  document.body.dataset.state = 'reading';
}

$('file').addEventListener('change', (event) => {
  const file = event.target.files[0];
  if (file) inspectFile(file);
});

$('cancel').addEventListener('click', () => {
  stopWorker();
  setStatus('Cancelled.');
  document.body.dataset.state = 'cancelled';
  $('file').focus();
});

$('download').addEventListener('click', () => {
  if (!lastDownload) return;
  const url = URL.createObjectURL(new Blob([lastDownload.json], {type: 'application/json'}));
  const link = element('a', {href: url, download: lastDownload.name});
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
});

const drop = $('drop');
drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('dragging');
});
drop.addEventListener('dragleave', () => drop.classList.remove('dragging'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('dragging');
  const file = event.dataTransfer.files[0];
  if (file) inspectFile(file);
});
