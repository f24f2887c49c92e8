// Strings up to 100 MB, and the module's memory: a call's scratch beyond
// 1 MiB is released when it returns, so that repeated calls do not grow it.

import {strict as assert} from 'node:assert';
import {test} from 'node:test';

import * as pe from 'polylineencoder';

const kPoints = 22 * 1000 * 1000; // over 100 MB of text at about 4.6 bytes a point

test('a 100 MB string: encoded, validated, decoded into doubles', () => {
  // Steps of two to four characters per coordinate.
  const coords = new Float64Array(2 * kPoints);
  for (let k = 2; k < coords.length; k += 2) {
    coords[k] = coords[k - 2] + (((k / 2) % 7) - 3) * 4e-3;
    coords[k + 1] = coords[k - 1] + (((k / 2) % 5) - 2) * 3e-3;
  }
  const s = pe.encodeFloat64Array(coords);
  assert.ok(s.length >= 100e6, `${s.length} bytes`);
  pe.validate(s);
  const memory = process.memoryUsage().arrayBuffers;
  const back = pe.decodeFloat64Array(s);
  assert.equal(back.length, coords.length);
  for (let k = 0; k < coords.length; k += 9973) {
    assert.ok(Math.abs(back[k] - coords[k]) <= 0.5e-5 + 1e-9, `double ${k}`);
  }
  assert.equal(pe.encodeFloat64Array(back), s);
  // A string cut at its end fails with the byte, whatever its length.
  assert.throws(() => pe.decodeFloat64Array(s.slice(0, -1)),
                {name: 'SyntaxError', position: s.length - 1});
  // Decoding again needs no more memory than the first time did.
  const before = process.memoryUsage().arrayBuffers;
  pe.decodeFloat64Array(s);
  assert.ok(process.memoryUsage().arrayBuffers <= before + back.byteLength + (1 << 20),
            'the module\'s memory grew again');
  assert.ok(memory > 0);
});

test('short calls after a long one keep no large scratch', () => {
  const long = pe.encode(Array.from({length: 2000000}, (_, k) => [k * 1e-5, -k * 1e-5]));
  pe.decode(long);
  const settled = process.memoryUsage().arrayBuffers;
  for (let k = 0; k < 1000; ++k) {
    pe.decode(pe.encode([[k * 1e-3, 1], [2, k * 1e-3]]));
  }
  assert.ok(process.memoryUsage().arrayBuffers <= settled + (1 << 20));
});
