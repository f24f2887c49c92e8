// The table of checks (checks.mjs) on the ES module and on the CommonJS
// module, and what the entry points themselves promise.

import {createRequire} from 'node:module';
import {strict as assert} from 'node:assert';
import {test} from 'node:test';

import * as esm from 'polylineencoder';
import {checks} from './checks.mjs';

const require = createRequire(import.meta.url);
const cjs = require('polylineencoder');

for (const [name, module] of [['ESM', esm], ['CommonJS', cjs]]) {
  test(`${name}: ${module.activePath()} path`, async (t) => {
    for (const [check, run] of checks) {
      await t.test(check, () => run(module));
    }
  });
}

test('both entry points give the same functions', () => {
  const names = ['encode', 'decode', 'toGeoJSON', 'fromGeoJSON', 'encodeFloat64Array',
                 'decodeFloat64Array', 'validate', 'activePath', 'PolylineError'];
  assert.deepEqual(Object.keys(esm).sort(), [...names].sort());
  assert.deepEqual(Object.keys(cjs).sort(), [...names].sort());
});

test('PolylineError: the built-in types stay what they are', () => {
  assert.equal(new RangeError('x') instanceof esm.PolylineError, false);
  assert.equal(new esm.PolylineError('x') instanceof esm.PolylineError, true);
  assert.equal(new esm.PolylineError('x') instanceof Error, true);
  try {
    esm.decode('?');
  } catch (e) {
    assert.equal(e instanceof cjs.PolylineError, true); // one brand for both entry points
    assert.equal(e.name, 'SyntaxError');
    return;
  }
  assert.fail('no error');
});

test('a point whose getter calls the package is refused, never mixed up', () => {
  for (const module of [esm, cjs]) {
    const reenters = {get lat() { module.decode('_p~iF~ps|U'); return 40.7; }, lng: -120.95};
    const points = [[38.5, -120.2], reenters];
    assert.throws(() => module.encode(points), (e) => e instanceof TypeError && e.index === 1);
    // The package works on afterwards, with the same room.
    assert.equal(module.encode([[38.5, -120.2], [40.7, -120.95]]), '_p~iF~ps|U_ulLnnqC');
    // A pair of numbers too: a Proxy of an array is an array.
    const pair = new Proxy([40.7, -120.95], {
      get(target, key) {
        if (key === '1') {
          module.decode('_p~iF~ps|U');
        }
        return target[key];
      },
    });
    assert.throws(() => module.encode([[38.5, -120.2], pair]),
                  (e) => e instanceof TypeError && e.index === 1);
    const grows = {get lat() { module.decode('??'.repeat(1 << 20)); return 1; }, lng: 2};
    assert.throws(() => module.encode([[0, 0], grows]), TypeError);
    assert.equal(module.encode([[38.5, -120.2], [40.7, -120.95]]), '_p~iF~ps|U_ulLnnqC');
  }
});
