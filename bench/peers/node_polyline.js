// Times an npm polyline package on the benchmark's datasets.
//
// Usage: node node_polyline.js PACKAGE NODE_PREFIX DATA_DIR REPETITIONS OUT_FILE
//
// PACKAGE is @mapbox/polyline or @googlemaps/polyline-codec, installed under
// NODE_PREFIX/node_modules. Appends one JSON line per timed run to OUT_FILE,
// as common.py describes; the first run of each operation is untimed (it also
// lets the JIT compile the package's code) and its results are checked.
"use strict";

const fs = require("fs");
const path = require("path");

const [pkg, prefix, dataDir, repetitionsArg, outFile] = process.argv.slice(2);
const repetitions = Number(repetitionsArg);
const codec = require(path.join(path.resolve(prefix), "node_modules", pkg));

const DATASETS = ["track", "global", "10-point"];
const HALF_UNIT = 0.5e-5 + 1e-12; // half a unit, and the doubles' rounding of it

const encodeAll = (lists) => lists.map((points) => codec.encode(points, 5));
const decodeAll = (encoded) => encoded.map((s) => codec.decode(s, 5));

function checkEncode(results, encoded) {
  const wrong = results.filter((s, k) => s !== encoded[k]).length;
  if (results.length !== encoded.length || wrong > 0) {
    return `${wrong} of ${encoded.length} strings differ`;
  }
  return "same text";
}

function checkDecode(results, lists) {
  let worst = 0;
  for (let k = 0; k < lists.length; ++k) {
    if (results[k].length !== lists[k].length) {
      return "wrong number of points";
    }
    for (let i = 0; i < lists[k].length; ++i) {
      worst = Math.max(worst, Math.abs(results[k][i][0] - lists[k][i][0]),
                       Math.abs(results[k][i][1] - lists[k][i][1]));
    }
  }
  return worst <= HALF_UNIT ? "within half a unit" : `off by up to ${worst}`;
}

function timed(f, arg) {
  const start = process.hrtime.bigint();
  f(arg);
  return Number(process.hrtime.bigint() - start) / 1e9;
}

for (const name of DATASETS) {
  const data = JSON.parse(fs.readFileSync(path.join(dataDir, `${name}.json`), "utf8"));
  const points = data.lists.reduce((n, p) => n + p.length, 0);
  const bytes = data.encoded.reduce((n, s) => n + s.length, 0);
  const record = (operation, seconds, check) =>
    fs.appendFileSync(outFile, JSON.stringify({side: pkg, operation, dataset: name, seconds,
                                               points, bytes, check}) + "\n");
  const encodeCheck = checkEncode(encodeAll(data.lists), data.encoded);
  const decodeCheck = checkDecode(decodeAll(data.encoded), data.lists);
  for (let r = 0; r < repetitions; ++r) {
    record("encode", timed(encodeAll, data.lists), encodeCheck);
    record("decode", timed(decodeAll, data.encoded), decodeCheck);
  }
}
