// The model's JSON (the document of `asfdemux info --json`) as an object, for
// the page (app.js) and the worker that reads the file (worker.js), which
// parses it, warm from its warm-up pass, before posting it.
'use strict';

// Integers past 2^53 come out as BigInt, digit for digit, where a double would
// round them. Such an integer has 16 digits or more: a document with no such
// run of digits is parsed without the (slow) reviver.
function parseModel(json) {
  if (!/\d{16}/.test(json)) return JSON.parse(json);
  return JSON.parse(json, (key, value, context) =>
      typeof value === 'number' && !Number.isSafeInteger(value) && context &&
      /^-?\d+$/.test(context.source) ? BigInt(context.source) : value);
}
