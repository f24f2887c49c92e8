// Differential test against @mapbox/polyline and @googlemaps/polyline-codec:
// random points over the globe and long road-like tracks, at precisions 5
// and 6, in both orders; strings identical, doubles identical bit for bit.

import {createRequire} from 'node:module';
import {strict as assert} from 'node:assert';
import {test} from 'node:test';

import * as pe from 'polylineencoder';

import {random} from './random.mjs';

const require = createRequire(import.meta.url);
const mapbox = require('@mapbox/polyline');
const google = require('@googlemaps/polyline-codec');

function globe(points, next) {
  return Array.from({length: points}, () => [next() * 180 - 90, next() * 360 - 180]);
}

// Steps of 3 m to 300 m, the heading turning slowly; some of them repeated points.
function track(points, next) {
  let lat = next() * 120 - 60;
  let lng = next() * 340 - 170;
  let heading = next() * 2 * Math.PI;
  const out = [];
  for (let k = 0; k < points; ++k) {
    out.push([lat, lng]);
    heading += (next() - 0.5) * 0.6;
    const metres = next() < 0.05 ? 0 : 3 + next() * 297;
    lat += (metres * Math.cos(heading)) / 111320;
    lng += (metres * Math.sin(heading)) / (111320 * Math.cos((lat * Math.PI) / 180));
  }
  return out;
}

const swap = (points) => points.map(([a, b]) => [b, a]);

function sameBits(got, expected, what) {
  assert.equal(got.length, expected.length, what);
  for (let k = 0; k < got.length; ++k) {
    if (!Object.is(got[k], expected[k])) {
      assert.fail(`${what}: double ${k} is ${got[k]}, the peer's ${expected[k]}`);
    }
  }
}

function compare(points, precision, what) {
  const s = google.encode(points, precision);
  assert.equal(mapbox.encode(points, precision), s, `${what}: the peers differ`);
  assert.equal(pe.encode(points, precision), s, `${what}: encode`);
  assert.equal(pe.encode(points.map(([lat, lng]) => ({lat, lng})), precision), s, `${what}: objects`);
  assert.equal(pe.encodeFloat64Array(new Float64Array(points.flat()), {precision}), s,
               `${what}: encodeFloat64Array`);
  assert.equal(pe.encodeFloat64Array(new Float64Array(swap(points).flat()),
                                     {precision, order: 'lnglat'}), s, `${what}: lnglat`);
  assert.equal(pe.fromGeoJSON({type: 'LineString', coordinates: swap(points)}, precision), s,
               `${what}: fromGeoJSON`);

  const peer = google.decode(s, precision).flat();
  sameBits(mapbox.decode(s, precision).flat(), peer, `${what}: the peers differ`);
  sameBits(pe.decode(s, precision).flat(), peer, `${what}: decode`);
  sameBits(pe.decodeFloat64Array(s, {precision}), peer, `${what}: decodeFloat64Array`);
  const lngLat = swap(google.decode(s, precision)).flat();
  sameBits(pe.decodeFloat64Array(s, {precision, order: 'lnglat'}), lngLat, `${what}: lnglat`);
  sameBits(pe.toGeoJSON(s, precision).coordinates.flat(), lngLat, `${what}: toGeoJSON`);
  if (precision === 5) {
    sameBits(mapbox.toGeoJSON(s).coordinates.flat(), lngLat, `${what}: the peer's toGeoJSON`);
  }
}

for (const precision of [5, 6]) {
  test(`random points and tracks, precision ${precision}`, () => {
    const next = random(precision);
    for (let k = 0; k < 300; ++k) {
      const points = k % 2 === 0 ? globe(1 + Math.floor(next() * 40), next)
                                 : track(1 + Math.floor(next() * 200), next);
      compare(points, precision, `list ${k}`);
    }
  });

  test(`long road-like tracks, precision ${precision}`, () => {
    const next = random(100 + precision);
    for (const points of [1000, 100000, 300000]) {
      compare(track(points, next), precision, `${points} points`);
    }
  });
}

// Where the package differs from the peers (each one in the README): what
// each side gives, run here so that a change on either side shows.
test('the documented differences from the peers', () => {
  const run = (f) => {
    try {
      return JSON.stringify(f());
    } catch (e) {
      return `${e.name}`;
    }
  };
  const cases = [
    // [what, call, package, @mapbox/polyline, @googlemaps/polyline-codec]
    ['cut inside a value', (c) => c.decode('_p~iF~ps|U_'), 'SyntaxError',
     '[[38.5,-120.2],[38.5,-120.2]]', '[[38.5,-120.2],[38.50016,-120.20001]]'],
    ['odd number of values', (c) => c.decode('_p~iF~ps|U_ulL'), 'SyntaxError',
     '[[38.5,-120.2],[40.7,-120.2]]', '[[38.5,-120.2],[40.7,-120.20001]]'],
    ['NaN', (c) => c.encode([[NaN, 1]]), 'RangeError', '"?_ibE"', '"?_ibE"'],
    ['beyond the 32-bit range', (c) => c.encode([[1e10, 0]]), 'RangeError',
     '"___ywct~yw@?"', '"___ywc@?"'],
    ['precision 7', (c) => c.encode([[38.5, -120.2]], 7), 'RangeError',
     '"_cpi}U~fgssfA"', '"_cpi}U\u213e"'],
    ['precision 5.5', (c) => c.encode([[38.5, -120.2]], 5.5), 'RangeError',
     '"_p~iF~ps|U"', '"azafV`l~ngA"'],
    ['numbers as strings', (c) => c.encode([['1', '2']]), 'TypeError', '"_ibE_seK"',
     '"_ibE_seK"'],
    ['{lat, lng} objects', (c) => c.encode([{lat: 1, lng: 2}]), '"_ibE_seK"', '"??"',
     '"_ibE_seK"'],
    ['a seventh character beyond \'@\'', (c) => c.decode('______A?'),
     '[[-10737.41824,0]]', '[[10737.41824,0]]', '[[-10737.41824,0]]'],
    ['a code from 128 to 255', (c) => c.decode('\u00ff?'), '[[0,0]]', '[[0,0]]',
     '[[0.0008,-0.00001]]'],
    ['a code above 255', (c) => c.decode('\u20ac?'), 'SyntaxError', '[[-0.00007,0]]',
     '[[-0.04135,-0.00001]]'],
  ];
  for (const [what, call, ours, theirsMapbox, theirsGoogle] of cases) {
    assert.deepEqual([run(() => call(pe)), run(() => call(mapbox)), run(() => call(google))],
                     [ours, theirsMapbox, theirsGoogle], what);
  }
  assert.throws(() => mapbox.fromGeoJSON({type: 'Point', coordinates: [1, 2]}),
                (e) => e.constructor === Error);
  assert.throws(() => pe.fromGeoJSON({type: 'Point', coordinates: [1, 2]}),
                (e) => e instanceof TypeError && e instanceof pe.PolylineError);
});
