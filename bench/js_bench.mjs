// js_bench.mjs - the npm package polylineencoder side by side with
// @mapbox/polyline and @googlemaps/polyline-codec, in one Node process, on a
// road-like track of 1,000,000 points and on 100,000 polylines of 10 points.
//
// Usage (after cd js && npm install && npm run build):
//   node bench/js_bench.mjs [--repetitions N] [--scale F] [--quick] [--before FILE]
//                           [--dataset track|10-point]
//
// --before FILE: also times another build of the package (its
// dist/polylineencoder.mjs, e.g. of an earlier commit) in the same run, and
// prints its ratios beside the package's. --dataset: only that data set.
//
// Every call's results are checked first: strings identical to the peers',
// doubles identical bit for bit. The sides alternate within each repetition,
// in an order rotated by one each repetition; a cell is the median of the
// repetitions. Ratios are to the faster peer of
// the same run.
//
// Method: every side is timed from the same heap state, a full collection
// (untimed) before each (see freshHeap), and each side's result is
// dropped when the next call starts. Without that, a side's garbage was
// collected in the time of a later side (a mark-compact of this process's
// heap, some 300 MB of data sets, takes 200 to 300 ms), and as the sides ran
// in a fixed order, often the same one. Each side's own scavenges and
// collections stay in its time. All sides share the process, so V8's
// allocation sites in each library's code have seen the track before the
// 10-point lists (decisions to allocate in the old generation carry over):
// --dataset 10-point times them in a process that saw only those.
//
// The package's SIMD128 build is measured against its build without SIMD
// (the generic path), loaded into the same process.
//
// Floors: the decode calls' results made alone, as the package makes them,
// from doubles already decoded into one WebAssembly memory (the arrays by
// the package's loop at its two allocation sites; the Float64Array copied
// as the package copies it, and allocated without a copy). Beside each, the
// process's time in the kernel and its page faults: the track's arrays are
// 72 MB of memory fresh from the system, first touched while they are made
// (the run also times that touch alone). Added to the decoding inside the
// module, a floor gives the most the call could reach.

import {readFileSync} from 'node:fs';
import v8 from 'node:v8';
import vm from 'node:vm';
import {createRequire} from 'node:module';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

import {random} from '../js/test/random.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const pkg = join(here, '..', 'js');
const require = createRequire(join(pkg, 'package.json'));
const mapbox = require('@mapbox/polyline');
const google = require('@googlemaps/polyline-codec');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const k = args.indexOf(name);
  return k >= 0 ? Number(args[k + 1]) : fallback;
};
const quick = args.includes('--quick');
const repetitions = option('--repetitions', quick ? 3 : 9);
const scale = option('--scale', quick ? 0.05 : 1);
const beforeAt = args.indexOf('--before');
const before = beforeAt >= 0 ? await import(args[beforeAt + 1]) : null;
const datasetAt = args.indexOf('--dataset');
const onlyDataset = datasetAt >= 0 ? args[datasetAt + 1] : null;

const pe = await import(join(pkg, 'dist', 'polylineencoder.mjs'));
// The build without SIMD, as a second instance of the module.
process.env.POLYLINEENCODER_FORCE_PATH = 'generic';
const generic = await import(join(pkg, 'dist', 'polylineencoder.mjs') + '?generic');
delete process.env.POLYLINEENCODER_FORCE_PATH;

// --- data: fixed seeds ---

// A road-like walk: steps of 3 m to 300 m, the heading turning slowly.
function track(points, seed) {
  const next = random(seed);
  let lat = 48.0 + next() * 4;
  let lng = 2.0 + next() * 8;
  let heading = next() * 2 * Math.PI;
  const out = new Array(points);
  for (let k = 0; k < points; ++k) {
    out[k] = [lat, lng];
    heading += (next() - 0.5) * 0.6;
    const metres = 3 + next() * 297;
    lat += (metres * Math.cos(heading)) / 111320;
    lng += (metres * Math.sin(heading)) / (111320 * Math.cos((lat * Math.PI) / 180));
  }
  return out;
}

const datasets = [
  {name: 'track', lists: () => [track(Math.round(1e6 * scale), 1)]},
  {name: '10-point',
   lists: () => Array.from({length: Math.round(1e5 * scale)}, (_, k) => track(10, 100 + k))},
].filter((d) => onlyDataset === null || d.name === onlyDataset)
    .map((d) => ({...d, lists: d.lists()}));
for (const d of datasets) {
  d.points = d.lists.reduce((n, l) => n + l.length, 0);
  d.encoded = d.lists.map((l) => google.encode(l, 5));
  d.arrays = d.lists.map((l) => new Float64Array(l.flat()));
  d.decoded = inMemory(d.encoded.map((e) => pe.decodeFloat64Array(e)));
}

// The floors' input: the doubles of every string decoded, one after
// another in one WebAssembly memory, as the module holds a result, and for
// each string where its doubles start (in doubles) and its points.
function inMemory(arrays) {
  const doubles = arrays.reduce((n, a) => n + a.length, 0);
  const view = new Float64Array(
      new WebAssembly.Memory({initial: Math.ceil((8 * doubles) / 65536) + 1}).buffer);
  let at = 0;
  return arrays.map((a) => {
    view.set(a, at);
    at += a.length;
    return {view, start: at - a.length, count: a.length / 2};
  });
}

// The earlier build's side of each call (--before), which the checks below
// do not cover.
function withBefore(sides, f) {
  return before === null ? sides : {...sides, before: f};
}

// What decode to arrays cannot go below: the arrays alone, made from
// doubles already decoded, as the package makes them (its pairsOf: the
// outer array at its size, an array literal per point read from a view of
// the memory; results of up to 1,024 points at one allocation site, longer
// ones at another, so that the track's decisions for its site stay there).
function arraysAlone({view, start, count}) {
  return count <= 1024 ? shortArraysAlone(view, start, count) : longArraysAlone(view, start, count);
}

function shortArraysAlone(v, start, count) {
  const out = new Array(count);
  for (let k = 0, j = start; k < count; ++k, j += 2) {
    out[k] = [v[j], v[j + 1]];
  }
  return out;
}

function longArraysAlone(v, start, count) { // the same as shortArraysAlone: see arraysAlone
  const out = new Array(count);
  for (let k = 0, j = start; k < count; ++k, j += 2) {
    out[k] = [v[j], v[j + 1]];
  }
  return out;
}

// What decodeFloat64Array cannot go below: doubles already decoded copied
// into a new Float64Array of its own, as the package does it (a loop up to
// 8 doubles, which V8 keeps in its heap; slice() of the memory's view up to
// 8,192; a larger one zeroed and filled by set()). A Float64Array of more
// than 64 bytes has its buffer outside V8's heap, a separate allocation.
function copyAlone({view, start, count}) {
  const n = 2 * count;
  if (n <= 8) {
    const array = new Float64Array(n);
    for (let k = 0; k < n; ++k) {
      array[k] = view[start + k];
    }
    return array;
  }
  if (n <= 8192) {
    return view.slice(start, start + n);
  }
  const array = new Float64Array(n);
  array.set(view.subarray(start, start + n));
  return array;
}

// The allocation alone: the same new Float64Array, its doubles left zero.
function allocationAlone({count}) {
  return new Float64Array(2 * count);
}

// --- checks ---

function sameDoubles(a, b) {
  if (a.length !== b.length) {
    return false;
  }
  for (let k = 0; k < a.length; ++k) {
    if (!Object.is(a[k], b[k])) {
      return false;
    }
  }
  return true;
}

for (const d of datasets) {
  for (let k = 0; k < d.lists.length; ++k) {
    const s = d.encoded[k];
    const expected = [mapbox.encode(d.lists[k], 5), google.encode(d.lists[k], 5)];
    for (const got of [pe.encode(d.lists[k]), pe.encodeFloat64Array(d.arrays[k]),
                       generic.encode(d.lists[k])]) {
      if (got !== expected[0] || got !== expected[1]) {
        throw new Error(`${d.name} ${k}: encode differs from the peers`);
      }
    }
    const peers = [mapbox.decode(s, 5).flat(), google.decode(s, 5).flat()];
    for (const got of [pe.decode(s).flat(), Array.from(pe.decodeFloat64Array(s)),
                       generic.decode(s).flat()]) {
      if (!sameDoubles(got, peers[0]) || !sameDoubles(got, peers[1])) {
        throw new Error(`${d.name} ${k}: decode differs from the peers`);
      }
    }
  }
}

// --- timing ---

let sink = 0; // keeps each result alive until the next call, read so it is not dropped
const calls = {
  'encode from arrays': {
    input: (d) => d.lists,
    sides: withBefore({
      package: (l) => pe.encode(l),
      'package, generic': (l) => generic.encode(l),
      '@mapbox/polyline': (l) => mapbox.encode(l, 5),
      '@googlemaps/polyline-codec': (l) => google.encode(l, 5),
    }, (l) => before.encode(l)),
  },
  'decode to arrays': {
    input: (d) => d.encoded,
    floorInput: (d) => d.decoded,
    sides: withBefore({
      package: (s) => pe.decode(s),
      'arrays alone': arraysAlone,
      'package, generic': (s) => generic.decode(s),
      '@mapbox/polyline': (s) => mapbox.decode(s, 5),
      '@googlemaps/polyline-codec': (s) => google.decode(s, 5),
    }, (s) => before.decode(s)),
  },
  encodeFloat64Array: {
    input: (d) => d.arrays,
    peerInput: (d) => d.lists,
    sides: withBefore({
      package: (a) => pe.encodeFloat64Array(a),
      'package, generic': (a) => generic.encodeFloat64Array(a),
      '@mapbox/polyline': (l) => mapbox.encode(l, 5),
      '@googlemaps/polyline-codec': (l) => google.encode(l, 5),
    }, (a) => before.encodeFloat64Array(a)),
  },
  decodeFloat64Array: {
    input: (d) => d.encoded,
    floorInput: (d) => d.decoded,
    sides: withBefore({
      package: (s) => pe.decodeFloat64Array(s),
      'copy alone': copyAlone,
      'allocation alone': allocationAlone,
      'package, generic': (s) => generic.decodeFloat64Array(s),
      '@mapbox/polyline': (s) => mapbox.decode(s, 5),
      '@googlemaps/polyline-codec': (s) => google.decode(s, 5),
    }, (s) => before.decodeFloat64Array(s)),
  },
};

// The one place where the timing method lives (see the header): before each
// timed side, a full collection, then a pause for V8's threads to finish
// sweeping after it (100 ms at --scale 1, less for a smaller heap; a side
// started at once found the sweeping of the 300 MB heap still running and
// took two to three times its usual time, 25 ms was not enough).
v8.setFlagsFromString('--expose-gc');
const collectGarbage = vm.runInNewContext('gc');
async function freshHeap() {
  collectGarbage();
  await new Promise((resolve) => setTimeout(resolve, Math.max(10, 100 * scale)));
}
// The sides of repetition r, their order rotated by r: each side follows
// each other side in turn (after the collection, the allocator's state
// still depends on what ran before: the same build of decodeFloat64Array
// timed first and last in a fixed order took 4.5x and 5.5x the peer).
const inTurn = (sides, r) => {
  const k = (r + 1) % sides.length;
  return [...sides.slice(k), ...sides.slice(0, k)];
};

// The time of one side in seconds, and the process's time in the kernel
// (all its threads) and its page faults meanwhile: a result's fresh memory
// is first touched there, one fault a 4 KiB page.
function timeOnce(f, inputs) {
  const before = process.resourceUsage();
  const start = process.hrtime.bigint();
  for (let k = 0; k < inputs.length; ++k) {
    sink += f(inputs[k]).length;
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const after = process.resourceUsage();
  return {seconds, kernel: (after.systemCPUTime - before.systemCPUTime) / 1e6,
          faults: after.minorPageFault - before.minorPageFault};
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const goals = {
  'encode from arrays': {track: 10, '10-point': 2},
  'decode to arrays': {track: 1.5, '10-point': 1.2},
  encodeFloat64Array: {track: 20, '10-point': 3},
  decodeFloat64Array: {track: 5, '10-point': 2},
};

const rows = [];
for (const [call, {input, peerInput, floorInput, sides}] of Object.entries(calls)) {
  for (const d of datasets) {
    const times = Object.fromEntries(Object.keys(sides).map((s) => [s, []]));
    const usage = Object.fromEntries(Object.keys(sides).map((s) => [s, []]));
    for (let r = -1; r < repetitions; ++r) { // r = -1: warm-up, untimed
      for (const [side, f] of inTurn(Object.entries(sides), r)) {
        const peer = side.startsWith('@');
        await freshHeap();
        const t = timeOnce(f, side.endsWith(' alone') ? floorInput(d)
                              : peer && peerInput ? peerInput(d) : input(d));
        if (r >= 0) {
          times[side].push(t.seconds);
          usage[side].push(t);
        }
      }
    }
    const m = Object.fromEntries(Object.entries(times).map(([s, t]) => [s, median(t)]));
    const kernel = Object.fromEntries(
        Object.entries(usage).map(([s, u]) => [s, {seconds: median(u.map((x) => x.kernel)),
                                                   faults: median(u.map((x) => x.faults))}]));
    const peer = Math.min(m['@mapbox/polyline'], m['@googlemaps/polyline-codec']);
    const fasterPeer = m['@mapbox/polyline'] === peer ? '@mapbox/polyline'
                                                        : '@googlemaps/polyline-codec';
    rows.push({call, dataset: d.name, points: d.points, m, peer, kernel, fasterPeer});
  }
}

const mps = (points, seconds) => (points / seconds / 1e6).toPrecision(3);
console.log(`Node.js ${process.version}, ${repetitions} repetitions, path ${pe.activePath()} ` +
            `(against ${generic.activePath()}); points/s in millions, medians\n`);
console.log('| call | dataset | package | generic build | @mapbox/polyline | ' +
            '@googlemaps/polyline-codec | × faster peer | goal | SIMD × generic |');
console.log('|---|---|---:|---:|---:|---:|---:|---:|---:|');
for (const {call, dataset, points, m, peer} of rows) {
  const ratio = peer / m.package;
  const goal = goals[call][dataset];
  console.log(`| \`${call}\` | ${dataset} | ${mps(points, m.package)} | ` +
              `${mps(points, m['package, generic'])} | ${mps(points, m['@mapbox/polyline'])} | ` +
              `${mps(points, m['@googlemaps/polyline-codec'])} | ${ratio.toFixed(2)}× | ${goal}×` +
              `${ratio < goal ? ' (not met)' : ''} | ` +
              `${(m['package, generic'] / m.package).toFixed(2)}× |`);
}
if (before !== null) {
  console.log('\nThe earlier build (--before) in the same run, × faster peer:');
  for (const {call, dataset, m, peer} of rows) {
    console.log(`- \`${call}\`, ${dataset}: before ${(peer / m.before).toFixed(2)}×, ` +
                `now ${(peer / m.package).toFixed(2)}×`);
  }
}
console.log('\nThe results alone (made from doubles already decoded, as the package makes ' +
            'them: the arrays by its loop, the Float64Array a copy of its own, and that ' +
            'Float64Array\'s allocation without the copy), against the whole calls; ns a point ' +
            '(of it in the kernel, and page faults a 1,000 points):');
const ns = (seconds, points) => (1e9 * seconds / points).toFixed(1);
const inKernel = ({seconds, faults}, points) =>
  `${ns(seconds, points)} in the kernel, ${(1000 * faults / points).toFixed(1)} faults`;
for (const {call, dataset, points, m, peer, kernel, fasterPeer} of rows) {
  for (const floor of ['arrays alone', 'copy alone', 'allocation alone'].filter((f) => f in m)) {
    console.log(`- ${call}, ${dataset}: ${floor} ${ns(m[floor], points)} ` +
                `(${inKernel(kernel[floor], points)}; ${(peer / m[floor]).toFixed(2)}× the ` +
                `faster peer); the package's ${ns(m.package, points)} ` +
                `(${inKernel(kernel.package, points)}), the faster peer's ` +
                `${ns(peer, points)} (${inKernel(kernel[fasterPeer], points)})`);
  }
}

// The first touch of fresh memory alone, as much as the track's arrays
// take: 72 bytes a point (a point's array, 32 bytes, with its two doubles,
// 32, and its slot in the outer array, 8). A Float64Array that large
// (above glibc's largest threshold for mapping, 32 MiB) is fresh pages from
// the system; one double is written in each 4 KiB page.
const trackData = datasets.find((d) => d.name === 'track');
if (trackData !== undefined) {
  const touches = [];
  for (let r = -1; r < repetitions; ++r) {
    await freshHeap();
    const t = timeOnce((n) => {
      const fresh = new Float64Array(9 * n);
      for (let k = 0; k < fresh.length; k += 512) {
        fresh[k] = 1;
      }
      return fresh;
    }, [trackData.points]);
    if (r >= 0) {
      touches.push(t);
    }
  }
  const t = median(touches.map((x) => x.seconds));
  console.log(`\nThe first touch of fresh memory alone, 72 bytes a point (what each point's ` +
              `array takes) for the track: ${ns(t, trackData.points)} ns a point ` +
              `(${inKernel({seconds: median(touches.map((x) => x.kernel)),
                            faults: median(touches.map((x) => x.faults))}, trackData.points)})`);
}

// The decoding inside the module alone: its decode call on bytes already in
// its memory, each build's module instantiated here with the imports it
// needs, both in turn, medians.
async function moduleOf(file) {
  const ignore = () => 0;
  const {instance} = await WebAssembly.instantiate(
      readFileSync(join(pkg, 'dist', file)),
      {env: {emscripten_notify_memory_growth() {}},
       wasi_snapshot_preview1: {proc_exit: ignore, environ_sizes_get: ignore, environ_get: ignore}});
  instance.exports._initialize();
  return instance.exports;
}
const modules = {simd: await moduleOf('polylineencoder-simd.wasm'),
                 generic: await moduleOf('polylineencoder.wasm')};
console.log('\nDecoding inside the module (bytes already in its memory), ns a point, medians:');
const bounds = [];
for (const d of datasets) {
  const s = d.encoded[0];
  const calls = Math.max(1, Math.round(1e6 / d.lists[0].length));
  const times = {simd: [], generic: []};
  for (let r = -1; r < repetitions; ++r) {
    for (const [name, w] of Object.entries(modules)) {
      const at = w.pe_input(s.length) >>> 0;
      new Uint8Array(w.memory.buffer).set(new TextEncoder().encode(s), at);
      const start = process.hrtime.bigint();
      for (let k = 0; k < calls; ++k) {
        sink += w.pe_decode(s.length, 5, 0);
      }
      if (r >= 0) {
        times[name].push(Number(process.hrtime.bigint() - start) / (calls * d.lists[0].length));
      }
    }
  }
  const simd = median(times.simd);
  const plain = median(times.generic);
  console.log(`- ${d.name} (${d.lists[0].length} points a string): wasmSimd128 ${simd.toFixed(2)}, ` +
              `generic ${plain.toFixed(2)}: ${(plain / simd).toFixed(2)}×`);
  bounds.push({dataset: d.name, simd});
}
// The most a call could reach with results made as the package makes them:
// the result alone and the module's decoding, nothing else (no string
// copied in, no call), against the faster peer's whole decode.
console.log('\nThe result alone and the decoding inside the module, added: the most the ' +
            'call could reach, × faster peer:');
for (const {dataset, simd} of bounds) {
  for (const {call, points, m, peer} of rows.filter((r) => r.dataset === dataset)) {
    const floor = {'decode to arrays': 'arrays alone', decodeFloat64Array: 'allocation alone'}[call];
    if (floor !== undefined) {
      const best = (1e9 * m[floor]) / points + simd;
      const ratio = (1e9 * peer) / points / best;
      console.log(`- ${call}, ${dataset}: ${floor} and the decoding, ${best.toFixed(1)} ns a point: ` +
                  `${ratio.toFixed(2)}× (goal ${goals[call][dataset]}×` +
                  `${ratio < goals[call][dataset] ? ', out of reach' : ''})`);
    }
  }
}

// The encoding inside the module alone: its encode call on doubles already
// in its memory, and the whole encodeFloat64Array call beside it, ns a
// point (what the package adds to the module: the copy in, the call, the
// text out as a string).
console.log('\nEncoding inside the module (doubles already in its memory) against the whole ' +
            'encodeFloat64Array call, ns a point, medians:');
for (const d of datasets) {
  const a = d.arrays[0];
  const n = a.length / 2;
  const calls = Math.max(1, Math.round(1e6 / n));
  const times = {simd: [], generic: [], call: []};
  for (let r = -1; r < repetitions; ++r) {
    for (const [name, w] of Object.entries(modules)) {
      const at = w.pe_input(16 * n) >>> 3;
      new Float64Array(w.memory.buffer).set(a, at);
      const start = process.hrtime.bigint();
      for (let k = 0; k < calls; ++k) {
        sink += w.pe_encode(n, 5, 0, 0);
      }
      if (r >= 0) {
        times[name].push(Number(process.hrtime.bigint() - start) / (calls * n));
      }
      w.pe_release();
    }
    const start = process.hrtime.bigint();
    for (let k = 0; k < calls; ++k) {
      sink += pe.encodeFloat64Array(a).length;
    }
    if (r >= 0) {
      times.call.push(Number(process.hrtime.bigint() - start) / (calls * n));
    }
  }
  console.log(`- ${d.name} (${n} points a line): wasmSimd128 ${median(times.simd).toFixed(2)}, ` +
              `generic ${median(times.generic).toFixed(2)}; encodeFloat64Array ` +
              `${median(times.call).toFixed(2)}`);
}
if (sink < 0) {
  console.log(sink);
}
