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
// The page's query goes to the worker: ?slice=N&head=N read the File in
// smaller pieces (the tests make every read wait that way).
const WORKER_URL = `worker.js${location.search}`;
let readyWorker = new Worker(WORKER_URL);
let runs = 0;  // files chosen so far
function takeWorker() {
  const taken = readyWorker || new Worker(WORKER_URL);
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

// Integers as the command line prints them (offsets match its messages);
// those past 2^53 come from parseModel() (model.js) as BigInt, digit for digit.
function formatNumber(value) {
  if (typeof value === 'bigint') return String(value);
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

// Fields whose unit their name does not say.
const MILLISECONDS = new Set(['buffer_size', 'initial_buffer_fullness', 'alternate_buffer_size',
                              'alternate_initial_buffer_fullness', 'entry_time_interval']);
const BYTES = new Set(['memory_used', 'size on disk', 'input_bytes', 'input_size', 'padding_bytes',
                       'largest_object', 'maximum_object_size', 'minimum_packet_size',
                       'maximum_packet_size']);

// A value with a unit in its name gets a readable form beside the raw one.
function withUnit(key, value, row) {
  if (typeof value !== 'number') return null;
  if (key === 'time_interval' && row) return indexInterval(row, value);
  if (MILLISECONDS.has(key)) return `${value} ms`;
  if (/frame_rate$/.test(key)) return `${value.toFixed(3)} fps`;
  if (BYTES.has(key)) return value >= 1024 ? formatBytes(value) : `${value} bytes`;
  if (/_ms$/.test(key)) return formatMs(value);
  if (/_100ns$/.test(key) && !/date/.test(key)) return formatMs(value / 10000);
  if (/(^|_)(size|bytes)$/.test(key) && value >= 1024) return formatBytes(value);
  if (/bitrate$/.test(key)) return value >= 1000 ? `${(value / 1000).toFixed(1)} kbit/s` : `${value} bit/s`;
  return null;
}

// An index's time_interval in its object's own unit.
function indexInterval(index, value) {
  if (index.object === 'ASF_Simple_Index_Object') return `${formatMs(value / 10000)} (100-ns units)`;
  if (index.object === 'ASF_Media_Object_Index_Object') return `${value} media objects`;
  if (index.object === 'ASF_Index_Object') return `${value} ms`;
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

function renderValue(value, key = '', inCell = false, row = null) {
  if (value === null || value === undefined) return element('span', {class: 'muted'}, '—');
  if (typeof value === 'boolean') return value ? 'yes' : 'no';
  if (typeof value === 'bigint') return formatNumber(value);
  if (typeof value === 'number') {
    const extra = withUnit(key, value, row);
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

function cell(value, key, row = null) {
  const td = element('td', {}, renderValue(value, key, true, row));
  if (typeof value === 'number' || typeof value === 'bigint') td.classList.add('number');
  if (key === 'guid' || /_guid$/.test(key) || key === 'file_id') td.classList.add('guid');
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
                            : cell(value, key, row));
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

// Decode problems that are faults of the file (not values left out to stay
// within the memory budget): a clean read with any is not called good.
function faults(model) {
  return (model.problems || []).filter((p) => !p.budget);
}

function plural(count, what) {
  return `${formatNumber(count)} ${what}${Number(count) === 1 ? '' : 's'}`;
}

// Damage read past, as `asfdemux info` counts it: "1 damaged region, ...".
function damageWords(recovery) {
  const regions = (recovery.regions || []).length + Number(recovery.regions_not_listed || 0);
  return `${plural(regions, 'damaged region')}, ${plural(recovery.packets_lost || 0, 'data packet')}, ` +
      `${plural(recovery.media_objects_lost || 0, 'media object')} left out`;
}

function mendCount(recovery) {
  return (recovery.mends || []).length + Number(recovery.mends_not_listed || 0);
}

function lostTime(lost) {
  const from = lost.from_pts_ms === undefined ? 'the start' : formatMs(lost.from_pts_ms);
  const to = lost.to_pts_ms === undefined ? 'the end' : formatMs(lost.to_pts_ms);
  return `${from} to ${to}`;
}

// One damaged region: its bytes, packets, and per stream what it cost.
function regionItem(region) {
  const bytes = Number(region.end) - Number(region.offset);
  const packets = Number(region.packets) === 0 ? 'in the header'
      : Number(region.packets) === 1 ? `data packet ${formatNumber(region.first_packet)}`
      : `data packets ${formatNumber(region.first_packet)}–${formatNumber(Number(region.first_packet) + Number(region.packets) - 1)}`;
  const streams = (region.streams || []).map((lost) =>
      element('li', {}, `stream ${lost.stream}: ${plural(lost.media_objects, 'media object')} lost, ${lostTime(lost)}`));
  return element('li', {class: 'region'},
      element('span', {class: 'where'},
          `bytes ${formatNumber(region.offset)}–${formatNumber(region.end)} (${plural(bytes, 'byte')}), ${packets}`),
      streams.length ? element('ul', {}, ...streams) : element('div', {}, 'no media objects lost'),
      element('div', {class: 'reason'}, region.reason));
}

// What was read past and what was mended, beside the verdict.
function recoveryParts(recovery) {
  const parts = [];
  const regions = recovery.regions || [];
  if (regions.length || Number(recovery.regions_not_listed || 0)) {
    const items = regions.map(regionItem);
    if (Number(recovery.regions_not_listed || 0))
      items.push(element('li', {}, `and ${plural(recovery.regions_not_listed, 'more region')}, not listed`));
    parts.push(element('ul', {class: 'regions'}, ...items));
  }
  const mends = mendCount(recovery);
  if (mends) {
    const items = (recovery.mends || []).map((m) =>
        element('li', {}, `byte ${formatNumber(m.offset)} (data packet ${formatNumber(m.packet)}): ${m.message}`));
    if (Number(recovery.mends_not_listed || 0))
      items.push(element('li', {}, `and ${plural(recovery.mends_not_listed, 'more mend')}, not listed`));
    // A file of some muxers has one in every packet: folded past a few.
    const list = element('ul', {class: 'mends'}, ...items);
    parts.push(element('details', mends <= 5 ? {class: 'mends', open: ''} : {class: 'mends'},
        element('summary', {}, `Mended ${plural(mends, 'muxer deviation')}, read as players read them`), list));
  }
  return parts;
}

function verdict(model, result) {
  const recovery = take(model, 'recovery') || {};
  const damaged = (recovery.regions || []).length > 0 || Number(recovery.regions_not_listed || 0) > 0;
  const broken = faults(model);
  const problems = broken.length ? [element('ul', {class: 'problems'}, ...broken.map((p) =>
      element('li', {}, `${p.object}: ${p.field} at byte ${formatNumber(p.offset)}: ${p.message}`)))] : [];
  if (result.failure)
    return element('div', {class: 'verdict failed'},
        element('strong', {}, 'The input failed:'), element('span', {id: 'failure-text'}, result.failure),
        ...(damaged ? [element('p', {}, `Before the failure, read past damage: ${damageWords(recovery)}:`)] : []),
        ...recoveryParts(recovery));
  if (result.partial)
    return element('div', {class: 'verdict reading'}, element('strong', {}, 'Header read; reading the data…'));
  if (damaged)
    return element('div', {class: 'verdict damaged'},
        element('strong', {}, `Read to the end past damage: ${damageWords(recovery)}.`),
        ...recoveryParts(recovery), ...problems);
  if (broken.length === 0)
    return element('div', {class: 'verdict'},
        element('strong', {}, mendCount(recovery) ? 'Read to the end, every check passed but for the deviations mended.'
                                                  : 'Read to the end, every check passed.'),
        ...recoveryParts(recovery));
  return element('div', {class: 'verdict failed'},
      element('strong', {}, `Read to the end and the library's checks pass, with ${broken.length} decode problem${broken.length === 1 ? '' : 's'}:`),
      ...problems, ...recoveryParts(recovery));
}

// The status line's words for a whole pass.
function statusText(model, message, name) {
  const recovery = model.recovery || {};
  const broken = faults(model).length;
  if (message.failure) return `${name}: ${message.failure}`;
  if ((recovery.regions || []).length || Number(recovery.regions_not_listed || 0))
    return `${name}: read to the end past damage: ${damageWords(recovery)}.`;
  return broken ? `${name}: read to the end, with ${broken} decode problem${broken === 1 ? '' : 's'}.`
                : `${name}: read to the end, every check passed.`;
}

// ---- the summary: what mediainfo shows first -------------------------------

function kbits(bits) {
  return bits >= 10000 ? `${Math.round(bits / 1000)} kbit/s` : `${bits} bit/s`;
}

function aspect(width, height) {
  if (!width || !height) return '';
  const ratio = width / height;
  for (const [w, h] of [[4, 3], [16, 9], [5, 4], [3, 2], [16, 10], [1, 1], [11, 9], [21, 9]])
    if (Math.abs(ratio - w / h) < 0.01 * ratio) return `${w}:${h}`;
  return `${ratio.toFixed(2)}:1`;
}

// The rate a person expects: Stream Bitrate Properties, else what the format
// or the frames say, else what the data measured.
function streamBitrate(s) {
  if (s.bitrate) return s.bitrate;
  if (s.audio && s.audio.bytes_per_second) return s.audio.bytes_per_second * 8;
  if (s.totals.frame_header_bitrate) return s.totals.frame_header_bitrate;
  return s.totals.measured_bitrate || 0;
}

function streamFacts(s, fileBytes, partial) {
  const video = s.video || s.image;
  const measured = s.totals.frame_rate;
  let rate = '';
  if (measured) {
    rate = `${measured.toFixed(3)} fps`;
    if (s.frame_rate && Math.abs(s.frame_rate - measured) > 0.01) rate += ` (declares ${s.frame_rate.toFixed(3)})`;
  } else if (s.frame_rate) {
    rate = `${s.frame_rate.toFixed(3)} fps declared`;
  }
  const bitrate = streamBitrate(s);
  const share = fileBytes && s.totals.bytes ? `${(100 * s.totals.bytes / fileBytes).toFixed(1)}%` : '';
  return {
    stream: s.number,
    type: s.type,
    codec: s.codec || (s.video ? s.video.fourcc : s.audio ? `0x${s.audio.format_tag.toString(16).padStart(4, '0')}` : ''),
    resolution: video ? `${video.width}×${video.height}` : '',
    aspect: video ? aspect(video.width, video.height) : '',
    'frame rate': rate,
    bitrate: bitrate ? kbits(bitrate) : '',
    'sample rate': s.audio ? `${s.audio.samples_per_second} Hz` : '',
    channels: s.audio ? `${s.audio.channels} channel${s.audio.channels === 1 ? '' : 's'}` : '',
    'bit depth': s.audio && s.audio.bits_per_sample ? `${s.audio.bits_per_sample} bits` : '',
    language: s.language,
    'share of the file': partial ? '…' : share,
  };
}

// The first value of the first of `names` that the file has (file-wide).
function tagValue(model, names) {
  for (const name of names) {
    const a = (model.attributes || []).find((t) => t.name === name && t.stream === 0 &&
        !(t.value.type === 'string' && t.value.text.text === ''));
    if (!a) continue;
    if (a.value.type === 'string') return textText(a.value.text);
    if ('number' in a.value) return formatNumber(a.value.number);
    return textText(a.value.text);
  }
  return null;
}

const TAG_CARD = [['Title', ['Title', 'WM/Title']], ['Artist', ['Author', 'WM/AlbumArtist', 'WM/Composer']],
                  ['Album', ['WM/AlbumTitle']], ['Year', ['WM/Year', 'WM/OriginalReleaseYear']],
                  ['Genre', ['WM/Genre']]];

function tagsCard(model, result) {
  const card = {};
  for (const [label, names] of TAG_CARD) {
    const value = tagValue(model, names);
    if (value !== null) card[label] = value;
  }
  const track = tagValue(model, ['WM/TrackNumber']);
  const zeroBased = (model.attributes || []).find((t) => t.name === 'WM/Track' && t.stream === 0);
  if (track !== null) card.Track = track;
  else if (zeroBased) card.Track = 'number' in zeroBased.value ? String(Number(zeroBased.value.number) + 1) : textText(zeroBased.value.text);
  const cover = (model.pictures || []).find((p) => p.stream === 0);
  const parts = [];
  if (Object.keys(card).length) parts.push(renderPairs(card, 'Tags'));
  if (cover) {
    const index = model.pictures.indexOf(cover);
    const picture = (result.pictures || [])[index];
    const figure = element('figure', {class: 'cover'});
    if (picture && picture.complete && picture.bytes.length)
      figure.append(pictureImage(picture, `Cover: ${PICTURE_TYPES[cover.picture_type] || 'picture'}`));
    figure.append(element('figcaption', {},
        `${PICTURE_TYPES[cover.picture_type] || 'type ' + cover.picture_type}, ${cover.mime_type || 'no MIME type'}, ` +
        formatBytes(cover.data.size)));
    parts.push(figure);
  }
  return parts.length ? element('div', {class: 'tags-card'}, ...parts) : null;
}

function summarySection(model, result, file) {
  const p = model.properties || {};
  const facts = {};
  if (p.present) {
    facts.duration = p.broadcast ? 'unknown (a broadcast)' : formatMs(p.duration_ms);
    const overall = p.broadcast ? 0 : p.overall_bitrate;
    if (overall) facts['overall bitrate'] = kbits(overall);
    else if (p.measured_bitrate) facts['overall bitrate'] = `${kbits(p.measured_bitrate)} measured`;
  }
  facts['size on disk'] = formatBytes(file.size) + (file.size >= 1024 ? ` (${file.size} bytes)` : '');
  const streams = model.streams || [];
  const rows = streams.map((s) => streamFacts(s, file.size, result.partial));
  const content = [verdict(model, result), renderPairs(facts)];
  if (rows.length) {
    // Columns that no stream fills are left out.
    const columns = Object.keys(rows[0]).filter((k) => rows.some((r) => r[k] !== '' && r[k] !== undefined));
    const table = renderTable(rows.map((r) => Object.fromEntries(columns.map((k) => [k, r[k]]))),
                              {caption: 'Streams', columns});
    table.classList.add('streams-table');
    // On a phone one line per stream reads better than a table to scroll.
    const lines = element('ul', {class: 'stream-lines'}, ...rows.map((r) => element('li', {},
        element('strong', {}, `stream ${r.stream}: `),
        Object.entries(r).filter(([k, v]) => k !== 'stream' && v !== '' && v !== undefined)
            .map(([k, v]) => (k === 'share of the file' && v !== '…' ? `${v} of the file` : v)).join(', '))));
    content.push(table, lines);
  }
  const card = tagsCard(model, result);
  if (card) content.push(card);
  return section('summary', 'Summary', ...content);
}

function fileSection(model, result, file) {
  const properties = take(model, 'properties', 'file_properties', 'file');
  const facts = {name: file.name, 'size on disk': file.size};
  for (const key of ['input_bytes', 'framing', 'memory_used', 'budget_exhausted']) {
    if (model[key] !== undefined && model[key] !== '') facts[key] = take(model, key);
  }
  take(model, 'input_size');
  if (!result.partial) facts['read in'] = `${result.seconds.toFixed(2)} s`;
  return section('file-properties', 'File', renderPairs(facts),
      properties && properties.present !== false ? renderPairs(properties, 'File Properties') :
          element('p', {class: 'muted'}, 'No File Properties Object was read.'));
}

const STREAM_COLUMNS = ['number', 'type', 'codec', 'language', 'measured_frame_rate', 'declared_frame_rate',
                        'bitrate', 'encrypted'];

function streamsSection(model, later) {
  const streams = take(model, 'streams') || [];
  const codecs = take(model, 'codecs') || [];
  const codecType = {1: 'video', 2: 'audio', 65535: 'unknown'};
  const codecList = codecs.length ? renderTable(codecs.map((c) => ({...c, type: codecType[c.type] || c.type})),
                                                {caption: 'Codec List', columns: ['type', 'name', 'description']}) : null;
  if (streams.length === 0) return section('streams', 'Streams', element('p', {class: 'muted'}, 'none'), codecList);
  const summary = streams.map((s) => {
    const row = {};
    for (const key of STREAM_COLUMNS) if (key in s) row[key] = s[key];
    row.measured_frame_rate = s.totals.frame_rate;
    row.declared_frame_rate = s.frame_rate;
    return row;
  });
  // Every field, folded: written after the first frame (`later`), or when
  // unfolded before that (for five streams it took as long as the rest of
  // the first view's sections together).
  const details = streams.map((s) => {
    const rest = Object.fromEntries(Object.entries(s).filter(([k]) => k !== 'totals'));
    const folded = element('details', {}, element('summary', {}, `Stream ${s.number}: every field`));
    const fill = () => {
      if (folded.childElementCount === 1) folded.append(renderPairs(rest));
    };
    folded.addEventListener('toggle', fill);
    later.push(fill);
    return folded;
  });
  return section('streams', 'Streams', renderTable(summary, {columns: STREAM_COLUMNS}), codecList, ...details);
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

// Blob URLs of the pictures on screen, revoked when the next file is shown.
let pictureUrls = [];
function pictureUrl(picture) {
  const url = URL.createObjectURL(new Blob([picture.bytes], {type: picture.mime || 'image/jpeg'}));
  pictureUrls.push(url);
  return url;
}
// The picture, or where its bytes do not decode (a damaged file), words
// that say so in its place.
function pictureImage(picture, alt) {
  const image = element('img', {src: pictureUrl(picture), alt});
  image.addEventListener('error', () => image.replaceWith(element('p', {class: 'muted picture-broken'},
      `The picture's bytes do not decode as ${picture.mime || 'an image'}.`)));
  return image;
}
function revokePictureUrls() {
  for (const url of pictureUrls) URL.revokeObjectURL(url);
  pictureUrls = [];
}

function tagsSection(model, result) {
  const attributes = take(model, 'attributes', 'tags') || [];
  take(model, 'pictures');
  const id3 = take(model, 'id3') || [];
  const xmp = take(model, 'xmp');
  const content = [];
  if ((result.pictures || []).length) {
    const figures = result.pictures.map((p, i) => {
      const figure = element('figure');
      if (p.complete && p.bytes.length)
        figure.append(pictureImage(p, `Picture ${i + 1} (${PICTURE_TYPES[p.type] || 'type ' + p.type})`));
      figure.append(element('figcaption', {}, `${PICTURE_TYPES[p.type] || 'type ' + p.type}, ${p.mime || 'no MIME type'}, ` +
          `${formatBytes(model.pictures && model.pictures[i] ? model.pictures[i].data.size : p.bytes.length)}` +
          (p.complete ? '' : ' (not kept whole: over the memory budget)')));
      return figure;
    });
    content.push(element('h3', {}, 'Cover art and pictures'), element('div', {class: 'pictures'}, ...figures));
  }
  if (!attributes.length) content.push(element('p', {class: 'muted'}, 'No tags.'));
  // The raw records, folded: the summary's card shows the ones people look for.
  const folded = (title, ...body) => element('details', {}, element('summary', {}, title), ...body);
  if (attributes.length)
    content.push(folded(`Every tag record (${attributes.length})`,
        renderTable(attributes, {columns: ['source', 'name', 'value', 'stream', 'language_index']})));
  if (Array.isArray(model.pictures) && model.pictures.length)
    content.push(folded(`WM/Picture values (${model.pictures.length})`, renderTable(model.pictures)));
  if (id3.length)
    content.push(folded(`ID3v2 tag in the ID3 attribute (${id3.length} frames)`, renderTable(id3)));
  if (xmp)
    content.push(folded(`XMP packet (${formatBytes(xmp.size)})`, element('pre', {class: 'xmp'}, textText(xmp))));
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
    columns: ['name', 'offset', 'size', 'guid', 'depth', 'known', 'complete'],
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

// Drawn twice by the same C++ function: 960 px wide, and 400 px for a phone
// (fewer ticks, labels at the same size); the stylesheet shows one of them.
// The worker draws them once the model is on screen, the one this window
// shows first: until then their places say so.
const NARROW = '(max-width: 40rem)';  // the stylesheet's
function picturesSection(result) {
  const holder = (markup, width) => {
    const box = element('div', {class: `plot plot-${width}`});
    if (markup === undefined) {
      box.append(element('p', {class: 'muted'}, 'Drawing the pictures…'));
      return box;
    }
    const svg = new DOMParser().parseFromString(markup || '', 'image/svg+xml').documentElement;
    if (svg.nodeName === 'svg') box.append(document.importNode(svg, true));
    else box.append(element('p', {class: 'muted'}, 'The pictures could not be drawn.'));
    return box;
  };
  return section('pictures', 'Pictures', holder(result.svg, 'wide'), holder(result.svgNarrow, 'narrow'));
}

function otherSection(model) {
  const rest = Object.entries(model).filter(([key, value]) => !used.has(key) && !isEmpty(value));
  if (rest.length === 0) return null;
  return section('other', 'Everything else in the model', ...rest.map(([key, value]) =>
      element('div', {}, element('h3', {}, words(key)), renderValue(value, key))));
}

// Draws the model's report; returns the model and a function that draws
// the rest of it (the sections below the tags, and what is folded in the
// first ones): the caller calls it once the first frame, with the summary,
// streams and tags, is on screen.
function render(result, file, {content = $('content'), nav = $('sections')} = {}) {
  used.clear();
  revokePictureUrls();
  let model;
  try {
    model = result.model || parseModel(result.json);
  } catch (error) {
    model = {};
  }
  content.replaceChildren();
  nav.replaceChildren();
  const append = (...parts) => {
    for (const part of parts) {
      if (!part) continue;
      content.append(part);
      nav.append(element('a', {href: `#${part.id}`}, part.querySelector('h2').textContent));
    }
  };
  const later = [];  // what rest() fills in
  let below = () => {};
  if (result.partial) {
    append(summarySection(model, result, file), streamsSection(model, later), tagsSection(model, result),
           fileSection(model, result, file));
    take(model, 'timeline', 'schema_version', 'version');
  } else {
    append(summarySection(model, result, file), failureSection(model, result), streamsSection(model, later),
           tagsSection(model, result));
    below = () => {
      append(picturesSection(result), totalsSection(model), fileSection(model, result, file),
             listSection(model, 'markers', 'Markers and script commands',
                         ['marker_name', 'markers', 'script_command_types', 'script_commands'],
                         'No markers and no script commands.'),
             protectionSection(model), objectsSection(model),
             listSection(model, 'indexes', 'Index summary', ['indexes', 'index_parameters'], 'No index.'));
      take(model, 'timeline', 'schema_version', 'version');
      append(otherSection(model));
    };
  }
  const rest = () => {
    for (const fill of later) fill();
    below();
  };
  if (content !== $('content')) return {model, rest};  // the warm-up's
  if (!result.partial) lastDownload = {name: `${file.name}.json`, json: result.json};
  $('download').hidden = Boolean(result.partial);
  $('report').hidden = false;
  return {model, rest};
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
    if (!readyWorker && !worker) readyWorker = new Worker(WORKER_URL);
  }, 250);
  $('progress-row').hidden = true;
}

// The time from choosing the file to the first frame that shows its
// properties, streams and tags (for the browser's performance tools and
// web/tests/measure.cjs): taken once per file, by the header's frame or,
// when the whole model came before that frame, by the whole model's.
let firstViewTimed = 0;  // the run whose first view has been timed
function timeFirstView(then = null) {
  const shown = runs;
  requestAnimationFrame(() => setTimeout(() => {
    if (runs !== shown || firstViewTimed === shown || document.body.dataset.state !== 'reading') return;
    firstViewTimed = shown;
    performance.measure('asf-header', 'asf-file-chosen');
    if (then) then();
  }));
}

function inspectFile(file) {
  stopWorker();
  offerDownloads(null, null);
  $('report').hidden = true;
  delete document.body.dataset.header;
  $('progress').value = 0;
  $('progress-text').textContent = `0 of ${formatBytes(file.size)}`;
  $('progress-row').hidden = false;
  setStatus(`Reading ${file.name}…`);
  performance.mark('asf-file-chosen');
  ++runs;
  worker = takeWorker();
  const drawn = {};  // the pictures, as the worker sends them
  let pictureTimed = false;
  // Messages that come while the header's view waits for its frame are
  // handled after that frame, so that it shows the header alone and soon;
  // the pass's end is timed when the whole model comes all the same.
  let held = null;
  worker.onmessage = (event) => {
    const message = event.data;
    // The pass's end: the whole model in the page's hands (parsed by the
    // worker), timed as web/tests/measure.cjs times the bare read (when the
    // page gets the worker's message).
    if (message.type === 'done') performance.measure('asf-pass', 'asf-file-chosen');
    if (held) held.push(message);
    else handle(message);
  };
  const handle = (message) => {
    if (message.type === 'progress') {
      $('progress').value = message.total ? message.read / message.total : 1;
      $('progress-text').textContent = `${formatBytes(message.read)} of ${formatBytes(message.total)}`;
    } else if (message.type === 'header') {
      // Properties, streams and tags as soon as the header is read; totals,
      // pictures and the verdict follow with the whole pass.
      const {rest} = render({partial: true, model: message.model, pictures: []}, file);
      document.body.dataset.header = 'drawn';
      held = [];
      timeFirstView(() => {
        rest();
        document.body.dataset.header = 'shown';
        const queued = held;
        held = null;
        for (const later of queued) handle(later);
      });
    } else if (message.type === 'done') {
      // The worker draws the pictures meanwhile.
      $('progress-row').hidden = true;
      const {model, rest} = render(message, file);
      offerDownloads(file, model);
      const recovery = model.recovery || {};
      setStatus(statusText(model, message, file.name),
                Boolean(message.failure) || faults(model).length > 0 || (recovery.regions || []).length > 0);
      if (document.body.dataset.header === 'shown') {
        rest();
        return;
      }
      // The whole model came before the header's view: its first frame is
      // the first view, and shows what the header's would have (the
      // summary, streams and tags); the rest, and the pictures that come
      // meanwhile, once it is on screen.
      held = [];
      timeFirstView();
      const shown = runs;
      requestAnimationFrame(() => setTimeout(() => {
        if (runs !== shown) return;  // another file was chosen meanwhile
        rest();
        const queued = held;
        held = null;
        for (const later of queued) handle(later);
      }));
    } else if (message.type === 'plot') {
      drawn[message.width === 'narrow' ? 'svgNarrow' : 'svg'] = message.svg;
      $('pictures').replaceWith(picturesSection(drawn));
      const both = drawn.svg !== undefined && drawn.svgNarrow !== undefined;
      if (both) stopWorker();
      // The time from choosing the file to the model and the picture this
      // window shows on screen, for the browser's performance tools (and
      // web/tests/measure.cjs): taken once that frame has been drawn; the
      // page is done once the other width is in too.
      const shown = runs;
      requestAnimationFrame(() => setTimeout(() => {
        if (runs !== shown) return;  // another file was chosen meanwhile
        if (!pictureTimed) performance.measure('asf-inspect', 'asf-file-chosen');
        pictureTimed = true;
        if (both) document.body.dataset.state = 'done';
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
  worker.postMessage({file, narrowFirst: matchMedia(NARROW).matches});
  document.body.dataset.state = 'reading';
}

// Once, while nobody waits: a made-up file's report laid out out of sight,
// so that the fonts, the text shaper and the rendering code are warm when a
// file is chosen (the first layout of a report costs several times the next).
function warmUp() {
  if (runs) return;  // a file came first: nothing left to warm
  const box = element('div', {class: 'warm-up', 'aria-hidden': 'true'});
  const nav = element('nav');
  box.append(nav, element('div'));
  document.body.append(box);
  const stream = {number: 1, type: 'video', codec: 'Windows Media Video 9', language: 'en-US',
                  video: {width: 640, height: 360, fourcc: 'WMV3'}, frame_rate: 25,
                  totals: {frame_rate: 25, bytes: 1024, media_objects: 2, key_frames: 1}};
  const model = {properties: {present: true, duration_ms: 1000, overall_bitrate: 1000000},
                 streams: [stream], objects: [{name: 'ASF_Header_Object', offset: 0, size: 30, depth: 0,
                                               guid: '75B22630-668E-11CF-A6D9-00AA0062CE6C'}],
                 attributes: [{source: 'Content Description', name: 'Title', stream: 0,
                               value: {type: 'string', text: {text: 'Title — ×…', cut: false, size: 10}}}]};
  const json = JSON.stringify(model);
  const file = {name: 'warm-up.wmv', size: 2048};
  try {
    render({partial: true, json, pictures: []}, file, {content: box.lastChild, nav}).rest();
    render({json, pictures: [], seconds: 0, failure: '', window: {start: 0, bytes: new Uint8Array(0)}},
           file, {content: box.lastChild, nav}).rest();
    void box.offsetHeight;  // lay it out now
  } catch (error) { /* only a head start */ }
  used.clear();
  box.remove();
}
if ('requestIdleCallback' in window) requestIdleCallback(warmUp, {timeout: 500});
else setTimeout(warmUp, 100);

$('file').addEventListener('change', (event) => {
  const file = event.target.files[0];
  if (file) inspectFile(file);
});

$('cancel').addEventListener('click', () => {
  stopWorker();
  $('report').hidden = true;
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
