// checks.mjs - the table of checks that runs under Node (api.test.mjs) and
// in a browser (browser.mjs): each check takes the package's module and
// throws on a fault. Known strings and points, the errors (type, message,
// position or index), GeoJSON, typed arrays, orders and precisions.

function fail(message) {
  throw new Error(message);
}

function same(got, expected, what = '') {
  const a = JSON.stringify(got);
  const b = JSON.stringify(expected);
  if (a !== b) {
    fail(`${what}got ${a}, expected ${b}`);
  }
}

function sameBits(got, expected) {
  if (got.length !== expected.length) {
    fail(`${got.length} doubles, expected ${expected.length}`);
  }
  for (let k = 0; k < got.length; ++k) {
    if (!Object.is(got[k], expected[k])) {
      fail(`double ${k}: ${got[k]}, expected ${expected[k]}`);
    }
  }
}

// Runs f, which must throw an error of `type` (and a PolylineError) whose
// message contains `message` and whose properties include `details`.
function throwsLike(pe, f, type, message, details = {}) {
  let error = null;
  try {
    f();
  } catch (e) {
    error = e;
  }
  if (error === null) {
    fail(`no error, expected ${type.name}: ${message}`);
  }
  if (!(error instanceof type) || !(error instanceof pe.PolylineError)) {
    fail(`${error.constructor.name} (${error.message}), expected a ${type.name} and PolylineError`);
  }
  if (!error.message.includes(message)) {
    fail(`message "${error.message}", expected it to hold "${message}"`);
  }
  for (const [key, value] of Object.entries(details)) {
    if (error[key] !== value) {
      fail(`${key} ${error[key]}, expected ${value} (${error.message})`);
    }
  }
}

const sample = '_p~iF~ps|U_ulLnnqC';
const samplePoints = [[38.5, -120.2], [40.7, -120.95]];

export const checks = [
  ['encode and decode the format\'s sample', (pe) => {
    same(pe.encode(samplePoints), sample);
    same(pe.encode(samplePoints.map(([lat, lng]) => ({lat, lng}))), sample);
    same(pe.encode(samplePoints.map(([lat, lng]) => ({lat: () => lat, lng: () => lng}))), sample);
    same(pe.encode([samplePoints[0], {lat: 40.7, lng: () => -120.95}]), sample); // mixed kinds
    same(pe.decode(sample), samplePoints);
    same(pe.encode([]), '');
    same(pe.decode(''), []);
    same(pe.encode([[0, 0]]), '??');
    same(pe.encode([[38.5, -120.2, 1000]]), '_p~iF~ps|U'); // further items ignored
  }],
  ['precisions 0 to 6', (pe) => {
    same(pe.encode(samplePoints, 6), '_izlhA~rlgdF_{geC~ywl@');
    same(pe.decode('_izlhA~rlgdF_{geC~ywl@', 6), samplePoints);
    for (let p = 0; p <= 6; ++p) {
      const points = [[12.345678, -98.765432], [-45.5, 170.25]];
      const back = pe.decode(pe.encode(points, p), p);
      const unit = 10 ** -p;
      back.flat().forEach((x, k) => {
        if (Math.abs(x - points.flat()[k]) > unit / 2 + 1e-9) {
          fail(`precision ${p}: ${x} is not within half a unit of ${points.flat()[k]}`);
        }
      });
    }
  }],
  ['whole units summed: 0.1 then 0.2 give 0.3', (pe) => {
    same(pe.decode(pe.encode([[0.1, 0], [0.3, 0]])), [[0.1, 0], [0.3, 0]]);
  }],
  ['halves round away from zero; values that round to zero are ?', (pe) => {
    same(pe.encode([[0.000005, -0.000005]]), 'A@');
    same(pe.encode([[0.0000049, -0.0000049]]), '??');
    // Coordinates are rounded, then differenced: 0.4 and 0.8 units give 0 and 1.
    same(pe.encode([[0.000004, 0], [0.000008, 0]]), '??A?');
  }],
  ['the ends of the format\'s range', (pe) => {
    same(pe.decode(pe.encode([[-10737.41824, 10737.41823]])), [[-10737.41824, 10737.41823]]);
    throwsLike(pe, () => pe.encode([[10737.41824, 0]]), RangeError, 'latitude units', {index: 0});
    // Offsets: each coordinate in range, their difference not.
    throwsLike(pe, () => pe.encode([[0, -10000], [0, 10000]]), RangeError,
               'point 1: longitude offset', {index: 1});
  }],
  ['errors: what the peers return garbage for', (pe) => {
    throwsLike(pe, () => pe.decode('_p~iF~ps|U_ulL'), SyntaxError, 'odd number of values',
               {position: 14});
    throwsLike(pe, () => pe.decode('_p~iF~ps|U_'), SyntaxError,
               'value cut off by the end of the string', {position: 11});
    throwsLike(pe, () => pe.validate('hello world'), SyntaxError,
               'invalid polyline at byte 5: character outside \'?\' ... \'~\'', {position: 5});
    throwsLike(pe, () => pe.encode([[NaN, 1]]), RangeError, 'point 0: std::isfinite(latitude)',
               {index: 0});
    throwsLike(pe, () => pe.encode([[0, 0], [1, Infinity]]), RangeError,
               'point 1: std::isfinite(longitude)', {index: 1});
    throwsLike(pe, () => pe.encode([[1e10, 0]]), RangeError,
               'latitude units >= -1073741824 && latitude units <= 1073741823', {index: 0});
  }],
  ['a long Float64Array: the text and the errors of the list as a whole', (pe) => {
    // Long arrays are encoded in pieces of 4096 points: lengths and faults
    // on either side of where the pieces meet.
    const step = (k) => [((k * 7919) % 601 - 300) * 1e-5, ((k * 104729) % 599 - 299) * 1e-5];
    for (const n of [8193, 12288, 12289]) {
      const points = [[38.5, -120.2]];
      for (let k = 1; k < n; ++k) {
        const [a, b] = step(k);
        points.push([points[k - 1][0] + a, points[k - 1][1] + b]);
      }
      const array = new Float64Array(points.flat());
      same(pe.encodeFloat64Array(array), pe.encode(points), `${n} points: `);
      same(pe.encodeFloat64Array(array, {precision: 6}), pe.encode(points, 6), `${n} points: `);
      for (const k of [4095, 4096, 4097, n - 1]) {
        const bad = array.slice();
        bad[2 * k + 1] = NaN;
        throwsLike(pe, () => pe.encodeFloat64Array(bad), RangeError,
                   `point ${k}: std::isfinite(longitude)`, {index: k});
        bad[2 * k - 1] = -6000; // an offset out of range (units within it)
        bad[2 * k + 1] = 6000;
        throwsLike(pe, () => pe.encodeFloat64Array(bad), RangeError,
                   `point ${k}: longitude offset`, {index: k});
      }
    }
  }],
  ['errors: precision', (pe) => {
    for (const p of [-1, 7, 5.5, 2 ** 40, NaN, Infinity]) {
      throwsLike(pe, () => pe.encode(samplePoints, p), RangeError, 'precision >= 0 && precision <= 6');
      throwsLike(pe, () => pe.decode(sample, p), RangeError, 'precision >= 0 && precision <= 6');
      throwsLike(pe, () => pe.decodeFloat64Array(sample, {precision: p}), RangeError, 'precision');
    }
    for (const p of ['5', null, {}]) {
      throwsLike(pe, () => pe.encode(samplePoints, p), TypeError, 'precision must be a number');
      throwsLike(pe, () => pe.toGeoJSON(sample, p), TypeError, 'precision must be a number');
    }
  }],
  ['errors: types', (pe) => {
    throwsLike(pe, () => pe.encode('abc'), TypeError, 'coordinates must be an array');
    throwsLike(pe, () => pe.encode([[1, 2], ['1', '2']]), TypeError,
               'point 1: ["1", "2"] is not a pair of numbers', {index: 1});
    throwsLike(pe, () => pe.encode([[1]]), TypeError, 'point 0', {index: 0});
    throwsLike(pe, () => pe.encode([null]), TypeError, 'point 0', {index: 0});
    throwsLike(pe, () => pe.encode([{lat: 1}]), TypeError, 'point 0', {index: 0});
    throwsLike(pe, () => pe.decode(42), TypeError, 'must be a string');
    throwsLike(pe, () => pe.validate(undefined), TypeError, 'must be a string');
    throwsLike(pe, () => pe.encodeFloat64Array([1, 2]), TypeError, 'Float64Array');
    throwsLike(pe, () => pe.encodeFloat64Array(new Float64Array(3)), RangeError, 'two per point');
    throwsLike(pe, () => pe.decodeFloat64Array(sample, 5), TypeError, 'options must be an object');
    throwsLike(pe, () => pe.decodeFloat64Array(sample, {order: 'xy'}), RangeError, 'order');
    throwsLike(pe, () => pe.decodeFloat64Array(sample, {order: 1}), TypeError, 'order');
    throwsLike(pe, () => pe.fromGeoJSON({type: 'Point', coordinates: [1, 2]}), TypeError,
               'LineString');
  }],
  ['validate: every fault with its byte', (pe) => {
    pe.validate(sample);
    pe.validate('');
    pe.validate('_?_?'); // redundant zero chunks
    const faults = [
      [' ?', 0, 'character outside \'?\' ... \'~\''],
      ['???__', 3, 'value cut off by the end of the string'],
      ['?', 1, 'odd number of values (the last point has no longitude)'],
      ['??_______?', 8, 'value longer than seven characters'],
      ['??______A?', 8, 'seventh character of a value is not \'?\' or \'@\''],
      ['??\u00e9?', 2, 'character outside'],
      ['??\u0100?', 2, 'character outside'], // above 255: not a byte, so not in '?' ... '~'
    ];
    for (const [s, position, fault] of faults) {
      throwsLike(pe, () => pe.validate(s), SyntaxError,
                 `invalid polyline at byte ${position}: ${fault}`, {position});
    }
  }],
  ['decode reads codes 0 to 255 by the byte rule, refuses those above', (pe) => {
    same(pe.decode(' ?'), [[-0.00001, 0]]); // a space closes a value with payload 1
    same(pe.decode('\u00ff?'), [[0, 0]]); // 255 - 63 = 192: payload 0, and it closes
    same(pe.decode('\u00bf?'), [[0, 0]]); // 191 - 63 = 128 closes too
    same(pe.decode('\u00be??'), [[-0.00016, 0]]); // 190 - 63 = 127 goes on: payload 31
    // A seventh character beyond '@' wraps to 32 bits, as the library reads it.
    same(pe.decode('______A??'.slice(0, 8)), [[-10737.41824, 0]]);
    throwsLike(pe, () => pe.decode('??\u20ac?'), SyntaxError, 'character code 8364 at byte 2',
               {position: 2});
    throwsLike(pe, () => pe.decodeFloat64Array('?\u0100'), SyntaxError, 'byte 1', {position: 1});
  }],
  ['strings of every length copy in alike, by a loop or by encodeInto', (pe) => {
    // Strings are copied in by a loop up to some length (16 under Node, 128
    // in a browser) and by encodeInto beyond: the same bytes either way, at
    // either side of both lengths, with codes below 128, from 128 to 255,
    // and above 255, at the string's start, middle or end.
    for (const n of [1, 7, 8, 9, 63, 64, 65, 200]) {
      const zeros = '??'.repeat(n); // n points [0, 0]
      const points = Array.from({length: n + 1}, () => [0, 0]);
      for (const at of [0, n, 2 * n]) {
        const within = (c) => zeros.slice(0, at) + c + zeros.slice(at);
        // 191 - 63 = 128: payload 0, and it closes; then '?' closes the point.
        same(pe.decode(within('\u00bf?')), points, `${n} points, code 191 at ${at}: `);
        sameBits(pe.decodeFloat64Array(within('\u00bf?')), points.flat());
        pe.validate(within('??'));
        throwsLike(pe, () => pe.validate(within('\u00e9?')), SyntaxError, `byte ${at}: character outside`,
                   {position: at});
        throwsLike(pe, () => pe.decode(within('\u20ac?')), SyntaxError,
                   `character code 8364 at byte ${at}`, {position: at});
        throwsLike(pe, () => pe.validate(within('\u0100?')), SyntaxError,
                   `byte ${at}: character outside`, {position: at});
      }
    }
  }],
  ['GeoJSON', (pe) => {
    const line = {type: 'LineString', coordinates: [[-120.2, 38.5], [-120.95, 40.7]]};
    same(pe.toGeoJSON(sample), line);
    same(pe.fromGeoJSON(line), sample);
    same(pe.fromGeoJSON({type: 'Feature', properties: {}, geometry: line}), sample);
    same(pe.fromGeoJSON({type: 'LineString', coordinates: [[-120.2, 38.5, 10], [-120.95, 40.7, 20]]}),
         sample); // altitudes dropped
    same(pe.toGeoJSON('_izlhA~rlgdF_{geC~ywl@', 6), line);
  }],
  ['typed arrays, both orders', (pe) => {
    const latLng = new Float64Array([38.5, -120.2, 40.7, -120.95]);
    const lngLat = new Float64Array([-120.2, 38.5, -120.95, 40.7]);
    same(pe.encodeFloat64Array(latLng), sample);
    same(pe.encodeFloat64Array(lngLat, {order: 'lnglat'}), sample);
    // A view: its own doubles only.
    same(pe.encodeFloat64Array(latLng.subarray(2)), pe.encode([[40.7, -120.95]]));
    sameBits(pe.decodeFloat64Array(sample), latLng);
    sameBits(pe.decodeFloat64Array(sample, {order: 'lnglat'}), lngLat);
    sameBits(pe.decodeFloat64Array('_izlhA~rlgdF_{geC~ywl@', {precision: 6}), latLng);
    sameBits(pe.decodeFloat64Array(''), new Float64Array(0));
    const a = pe.decodeFloat64Array(sample);
    if (!(a instanceof Float64Array)) {
      fail('not a Float64Array');
    }
    // A result is never a view of the module's memory: later calls leave it as it was.
    pe.decodeFloat64Array('??');
    pe.decodeFloat64Array(pe.encode(Array.from({length: 100000}, (_, k) => [k / 1e4, -k / 1e4])));
    sameBits(a, latLng);
    const b = pe.decodeFloat64Array(sample);
    b[0] = 1;
    sameBits(a, latLng);
    // Each result owns its ArrayBuffer, exactly its size (on either side of
    // the short results' size, and of the sliced ones), so that transferring one leaves the others.
    const results = [1, 4, 5, 300, 5000].map((n) => pe.decodeFloat64Array(
        pe.encode(Array.from({length: n}, (_, k) => [k / 1e3, -k / 1e3]))));
    for (const array of results) {
      if (array.byteOffset !== 0 || array.buffer.byteLength !== array.byteLength) {
        fail(`${array.length} doubles in a buffer of ${array.buffer.byteLength} bytes`);
      }
      structuredClone(array.buffer, {transfer: [array.buffer]});
      if (array.length !== 0) {
        fail('a transferred buffer left its array as it was');
      }
    }
    const c = pe.decodeFloat64Array(sample);
    structuredClone(c.buffer, {transfer: [c.buffer]});
    sameBits(pe.decodeFloat64Array(sample), latLng);
  }],
  ['long inputs: a million points, both ways', (pe) => {
    const points = Array.from({length: 1000000}, (_, k) => [45 + Math.sin(k) * 1e-3 + k * 1e-6,
                                                             7 + Math.cos(k) * 1e-3]);
    const s = pe.encode(points);
    same(pe.encodeFloat64Array(new Float64Array(points.flat())), s);
    pe.validate(s);
    const back = pe.decode(s);
    if (back.length !== points.length) {
      fail(`${back.length} points`);
    }
    same(pe.encode(back), s);
    sameBits(pe.decodeFloat64Array(s), back.flat());
  }],
  ['the codec path', (pe) => {
    if (!['wasmSimd128', 'generic'].includes(pe.activePath())) {
      fail(`path ${pe.activePath()}`);
    }
  }],
];

// Runs every check; returns the number passed and the failures' messages.
export function runChecks(pe) {
  let passed = 0;
  const failures = [];
  for (const [name, check] of checks) {
    try {
      check(pe);
      ++passed;
    } catch (e) {
      failures.push(`${name}: ${e && e.stack ? e.stack : e}`);
    }
  }
  return {passed, failed: failures.length, failures};
}
