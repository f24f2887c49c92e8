// api.js - the package's functions over the library's WebAssembly module.
//
// The loaders (node.mjs, node.cjs, browser.mjs) instantiate the module and
// call createApi with its instance. The build prepends this file to each of
// them, so that every entry point is one self-contained file. Encoding and
// decoding happen in the library; this file moves the arguments into the
// module's memory and the results out, checks the types, and turns the
// library's failures into errors.

// Scratch and results larger than this are released when a call returns.
const kKeptBytes = 1 << 20;
// Strings up to this long are copied in one character at a time, longer
// ones by TextEncoder.encodeInto, whose call costs about the same at any
// length: some 85 ns in Node.js 20 (where the loop takes 3 ns a character),
// 250 to 420 ns in Chromium (where the loop took 218 ns for 118 characters).
const kShortStringNode = 16;
const kShortStringWeb = 128;
// Float64Array results of at most this many doubles are copied one at a
// time (V8 keeps them in its heap, where a loop is cheaper than a call).
const kShortDoubles = 8;
// Up to this many, slice() (which allocates and copies in one step); a
// larger one is allocated zeroed and then filled by set(), which took half
// the time of slice() for a million points.
const kSlicedDoubles = 8192;
// Results of up to this many points are made at one allocation site, longer
// ones at another (see pairsOf).
const kShortPairs = 1024;
// encodeFloat64Array encodes an array of more than twice this many points
// in pieces of this many (see pe_encode): 64 KiB of input at a time, which
// stays in the cache, where a million points (16 MB) took 5 to 10% longer.
const kPiecePoints = 4096;

const kBrand = Symbol.for('polylineencoder.PolylineError');

// Every error the package throws is `instanceof PolylineError`, and also an
// instance of the built-in type that says what was wrong: TypeError (an
// argument of the wrong type), RangeError (a number that cannot be encoded,
// a precision outside 0 to 6, an option outside its values, out of memory)
// or SyntaxError (a string that is not an encoded polyline, or that ends
// inside a value). `position` is the byte (the string's index) and `index`
// the point where one applies.
export class PolylineError extends Error {
  constructor(message, details) {
    super(message);
    brand(this, 'PolylineError', details);
  }

  static [Symbol.hasInstance](value) {
    return value !== null && typeof value === 'object' && value[kBrand] === true;
  }
}

function brand(error, name, details) {
  Object.defineProperty(error, kBrand, {value: true});
  error.name = name;
  if (details !== undefined) {
    Object.assign(error, details);
  }
  return error;
}

function typeError(message, details) {
  return brand(new TypeError(message), 'TypeError', details);
}

function rangeError(message, details) {
  return brand(new RangeError(message), 'RangeError', details);
}

function syntaxError(message, details) {
  return brand(new SyntaxError(message), 'SyntaxError', details);
}

// The package's functions over the module's instance; textOfMemory and
// shortString are the loader's: nodeText or webText, and the length up to
// which a string is copied in by a loop (kShortStringNode or kShortStringWeb).
function createApi(instance, hooks, textOfMemory, shortString) {
  const wasm = instance.exports;
  const memory = wasm.memory;
  let u8 = new Uint8Array(memory.buffer);
  let u32 = new Uint32Array(memory.buffer);
  let f64 = new Float64Array(memory.buffer);
  // The input's room in the module's memory, kept until it is too small or
  // released (see release), and a view of it.
  let inputAt = 0;
  let inputBytes = 0;
  // Counts the uses of the input's room: a point's getter that calls the
  // package while writePoints runs uses it too, and may move or overwrite it.
  let inputUses = 0;
  let inputView = u8.subarray(0, 0);
  // The views are made again whenever the memory grows (it moves): the
  // module says so (reading memory.buffer to check costs more than a short
  // call).
  let text = textOfMemory(memory.buffer);
  hooks.grown = () => {
    u8 = new Uint8Array(memory.buffer);
    u32 = new Uint32Array(memory.buffer);
    f64 = new Float64Array(memory.buffer);
    inputView = u8.subarray(inputAt, inputAt + inputBytes);
    text = textOfMemory(memory.buffer);
  };

  const textDecoder = new TextDecoder();
  // The index in u32 of the byte offset of the last result (a call costs
  // as much as the decoding of a point: the module writes it there).
  const resultAt = wasm.pe_result_at() >>> 2;
  const textEncoder = new TextEncoder();

  // --- arguments ---

  function precisionOf(precision) {
    if (typeof precision !== 'number') {
      throw typeError(`precision must be a number, not ${describe(precision)}`);
    }
    // Any other number is left to the library, which refuses it: a
    // non-integer or one beyond 32 bits as -1.
    return Number.isInteger(precision) && Math.abs(precision) < 2 ** 31 ? precision : -1;
  }

  function optionsOf(options) {
    if (options === undefined) {
      return {precision: 5, lngLat: 0};
    }
    if (options === null || typeof options !== 'object') {
      throw typeError(`options must be an object, not ${describe(options)}`);
    }
    const {precision = 5, order = 'latlng'} = options;
    if (order !== 'latlng' && order !== 'lnglat') {
      if (typeof order !== 'string') {
        throw typeError(`order must be 'latlng' or 'lnglat', not ${describe(order)}`);
      }
      throw rangeError(`order must be 'latlng' or 'lnglat', not '${order}'`);
    }
    return {precision: precisionOf(precision), lngLat: order === 'lnglat' ? 1 : 0};
  }

  // Room for `bytes` bytes of input in the module's memory: its byte offset.
  function inputRoom(bytes) {
    ++inputUses;
    if (bytes <= inputBytes) {
      return inputAt;
    }
    const at = bytes < 2 ** 32 ? wasm.pe_input(bytes) >>> 0 : 0;
    if (at === 0) {
      release();
      throw rangeError(`out of memory: no room for ${bytes} bytes of input`);
    }
    inputAt = at;
    inputBytes = wasm.pe_input_bytes() >>> 0;
    inputView = u8.subarray(inputAt, inputAt + inputBytes);
    return at;
  }

  // Releases the module's buffers that outgrew kKeptBytes (the input's room
  // among them).
  function release() {
    inputBytes = 0;
    wasm.pe_release();
  }

  // Copies the string into the input, one byte per character, and returns
  // its length. A character code above 255 is no byte: `decode` refuses it,
  // `validate` lets the library see it as a byte outside '?' ... '~'
  // (`asByte`), so that it reports the first fault, this one or another.
  function writeString(str, asByte) {
    if (typeof str !== 'string') {
      throw typeError(`the encoded polyline must be a string, not ${describe(str)}`);
    }
    const n = str.length;
    const at = inputRoom(n);
    // Every character below 128 (the usual case): one byte each, by a loop
    // or by encodeInto into the room's view (its UTF-8 is then its bytes;
    // a string with other characters may fill more of the room, which the
    // loop below writes again).
    if (n <= shortString) {
      const v = u8;
      let all = 0;
      for (let i = 0; i < n; ++i) {
        const c = str.charCodeAt(i);
        all |= c;
        v[at + i] = c;
      }
      if (all < 128) {
        return n;
      }
    } else {
      const done = textEncoder.encodeInto(str, inputView);
      if (done.read === n && done.written === n) {
        return n;
      }
    }
    for (let i = 0; i < n; ++i) {
      const c = str.charCodeAt(i);
      if (c > 255) {
        if (asByte === undefined) {
          throw syntaxError(
              `character code ${c} at byte ${i} is above 255: not a byte of an encoded polyline`,
              {position: i});
        }
        u8[at + i] = asByte;
      } else {
        u8[at + i] = c;
      }
    }
    return n;
  }

  // --- results ---

  function textOf(length) {
    return text.readAscii(u32[resultAt], length);
  }

  // The library's failure of the last call as an error. `bytes`: the
  // string's length, where decoding ran out of characters.
  function failure(bytes) {
    const kind = wasm.pe_error_kind();
    const at = wasm.pe_error_message() >>> 0;
    let end = at;
    while (u8[end] !== 0) {
      ++end;
    }
    const message = textDecoder.decode(u8.subarray(at, end));
    release();
    if (kind === 1) { // std::invalid_argument
      const byte = /^invalid polyline at byte (\d+):/.exec(message);
      if (byte !== null) {
        return syntaxError(message, {position: Number(byte[1])});
      }
      const point = /^point (\d+):/.exec(message);
      return rangeError(message, point !== null ? {index: Number(point[1])} : undefined);
    }
    if (kind === 2) { // std::out_of_range: decoding ran past the end
      const what = message === 'i < coords.size()'
                       ? 'odd number of values (the last point has no longitude)'
                       : 'value cut off by the end of the string';
      return syntaxError(`invalid polyline at byte ${bytes}: ${what} (${message})`,
                         {position: bytes});
    }
    if (kind === 3) {
      return rangeError('out of memory');
    }
    return new PolylineError(message);
  }

  function releaseIfLarge(bytes) {
    if (bytes > kKeptBytes) {
      release();
    }
  }

  // --- encoding ---

  // Writes the points' coordinates into the input, two doubles each, as
  // given: [a, b] pairs (any further items ignored) or {lat, lng} objects
  // (lat and lng numbers, or methods that return them).
  //
  // A pair of numbers is written in the loop itself, its two values in
  // constants of their own: the optimising compiler keeps them unboxed
  // doubles from the array to the store. (One variable for both kinds of
  // point, which may hold anything, made it box every value read from an
  // array: a HeapNumber each, 32 bytes a point, three scavenges for a
  // million points, and more than half of the call's time.)
  function writePoints(coordinates, what) {
    if (!Array.isArray(coordinates)) {
      throw typeError(`${what} must be an array, not ${describe(coordinates)}`);
    }
    const n = coordinates.length;
    const start = inputRoom(16 * n) >>> 3;
    const uses = inputUses;
    const v = f64;
    for (let k = 0, j = start; k < n; ++k, j += 2) {
      const p = coordinates[k];
      if (Array.isArray(p)) {
        const a = p[0];
        const b = p[1];
        // Reading a point may run the caller's code (a getter, a Proxy): if
        // it called the package, the room written so far is no longer this
        // call's.
        if (typeof a === 'number' && typeof b === 'number' && inputUses === uses) {
          v[j] = a;
          v[j + 1] = b;
          continue;
        }
        throw pointError(p, k, a, b);
      }
      if (p === null || typeof p !== 'object') {
        throw pointError(p, k, undefined, undefined);
      }
      const a = typeof p.lat === 'function' ? p.lat() : p.lat;
      const b = typeof p.lng === 'function' ? p.lng() : p.lng;
      if (typeof a !== 'number' || typeof b !== 'number' || inputUses !== uses) {
        throw pointError(p, k, a, b);
      }
      v[j] = a;
      v[j + 1] = b;
    }
    return n;
  }

  // The error for point k, read as a and b, that writePoints does not
  // write: not a pair of numbers, or read while the package was called.
  function pointError(p, k, a, b) {
    if (typeof a !== 'number' || typeof b !== 'number') {
      return typeError(`point ${k}: ${describePoint(p)} is not a pair of numbers`, {index: k});
    }
    return typeError(`point ${k}: reading it called polylineencoder while the points were read`,
                     {index: k});
  }

  function encodeInput(points, precision, lngLat) {
    const result = wasm.pe_encode(points, precision, lngLat, 0);
    if (result === -1) {
      throw failure(0);
    }
    const length = result >>> 0;
    const text = textOf(length);
    releaseIfLarge(Math.max(length, 16 * points));
    return text;
  }

  function encode(coordinates, precision = 5) {
    const p = precisionOf(precision);
    return encodeInput(writePoints(coordinates, 'coordinates'), p, 0);
  }

  function encodeFloat64Array(array, options) {
    if (!(array instanceof Float64Array)) {
      throw typeError(`the coordinates must be a Float64Array, not ${describe(array)}`);
    }
    const {precision, lngLat} = optionsOf(options);
    const n = array.length;
    if (n % 2 !== 0) {
      throw rangeError(`a Float64Array of ${n} doubles: two per point needed`);
    }
    if (n > 4 * kPiecePoints) {
      const text = encodePieces(array, n / 2, precision, lngLat);
      if (text !== null) {
        return text;
      }
    }
    const start = inputRoom(8 * n) >>> 3;
    if (n <= 32) {
      const v = f64; // a loop: cheaper than a call of set for a few doubles
      for (let k = 0; k < n; ++k) {
        v[start + k] = array[k];
      }
    } else {
      f64.set(array, start);
    }
    return encodeInput(n / 2, precision, lngLat);
  }

  // The text of a long array, encoded in pieces of kPiecePoints points (see
  // pe_encode), or null if a point cannot be encoded: the caller encodes the
  // array whole then, which throws what the library says of it.
  function encodePieces(array, points, precision, lngLat) {
    // A view of the doubles alone (array may be of a subclass, whose
    // methods the loop must not call).
    const doubles = new Float64Array(array.buffer, array.byteOffset, 2 * points);
    const start = inputRoom(16 * (kPiecePoints + 1)) >>> 3;
    let length = 0;
    for (let k = 0; k < points; k += kPiecePoints) {
      // Each piece after the first starts at the point before it.
      const from = k === 0 ? 0 : k - 1;
      const end = Math.min(points, k + kPiecePoints);
      f64.set(doubles.subarray(2 * from, 2 * end), start);
      length = wasm.pe_encode(end - from, precision, lngLat, k === 0 ? 0 : 1);
      if (length === -1) {
        return null;
      }
    }
    const text = textOf(length >>> 0);
    releaseIfLarge(length >>> 0);
    return text;
  }

  function fromGeoJSON(geojson, precision = 5) {
    const p = precisionOf(precision);
    const geometry = geojson !== null && typeof geojson === 'object' && geojson.type === 'Feature'
                         ? geojson.geometry
                         : geojson;
    if (geometry === null || typeof geometry !== 'object' || geometry.type !== 'LineString') {
      throw typeError('fromGeoJSON takes a GeoJSON LineString, or a Feature of one');
    }
    return encodeInput(writePoints(geometry.coordinates, 'the LineString\'s coordinates'), p, 1);
  }

  // --- decoding ---

  // Decodes the string into the module's memory: the number of points, and
  // the index in f64 of their first double.
  function decodeInput(str, precision, lngLat) {
    const n = writeString(str);
    const result = wasm.pe_decode(n, precision, lngLat);
    if (result === -1) {
      throw failure(n);
    }
    const count = result >>> 0;
    return {count, start: u32[resultAt] >>> 3, bytes: Math.max(n, 16 * count)};
  }

  // The points as [a, b] arrays: the outer array made at its size, each
  // point an array literal of two doubles (V8's unboxed double elements),
  // in one loop that reads the doubles from the module's memory.
  //
  // Two copies of the loop, for long and short results: V8 decides for each
  // allocation site (here the literals) whether it allocates in the old
  // generation, from how many of its objects survived a scavenge. A long
  // result survives the scavenges during its own making, and after one or
  // two its site allocates there (no copying); short results mostly die
  // young. With one site, the first long decode made every later short one
  // allocate in the old generation too: 10-point strings decoded after a
  // track took twice the time.
  //
  // A long result's time is mostly the first touch of its memory, fresh from
  // the system (72 bytes a point: the array, its doubles, its slot): pushing,
  // new Array(2), Array.from, map, the doubles read into locals first or the
  // outer array made in pieces took as long or longer (Node.js 20).
  function pairsOf(count, start) {
    return count <= kShortPairs ? shortPairsOf(count, start) : longPairsOf(count, start);
  }

  function shortPairsOf(count, start) {
    const v = f64;
    const out = new Array(count);
    for (let k = 0, j = start; k < count; ++k, j += 2) {
      out[k] = [v[j], v[j + 1]];
    }
    return out;
  }

  function longPairsOf(count, start) { // the same as shortPairsOf: see pairsOf
    const v = f64;
    const out = new Array(count);
    for (let k = 0, j = start; k < count; ++k, j += 2) {
      out[k] = [v[j], v[j + 1]];
    }
    return out;
  }

  function decode(str, precision = 5) {
    const p = precisionOf(precision);
    const {count, start, bytes} = decodeInput(str, p, 0);
    const points = pairsOf(count, start);
    releaseIfLarge(bytes);
    return points;
  }

  function toGeoJSON(str, precision = 5) {
    const p = precisionOf(precision);
    const {count, start, bytes} = decodeInput(str, p, 1);
    const coordinates = pairsOf(count, start);
    releaseIfLarge(bytes);
    return {type: 'LineString', coordinates};
  }

  function decodeFloat64Array(str, options) {
    const {precision, lngLat} = optionsOf(options);
    const {count, start, bytes} = decodeInput(str, precision, lngLat);
    // A copy with an ArrayBuffer of its own, exactly its size: never a view
    // of the module's memory or of a buffer shared with other results.
    // slice() allocates and copies in one step (a new Float64Array and
    // set() of a subarray cost a third more up to some thousands of
    // doubles); a short one, which V8 keeps in its heap, is filled by a loop.
    // Above 8 doubles the allocation is most of the cost (new and a loop
    // took as long as slice(); ArrayBuffer's slice() and structuredClone
    // longer): the buffer is malloc'd outside V8's heap, and freed by V8's
    // thread that sweeps dead buffers, whose frees contend with the mallocs.
    let array;
    if (2 * count <= kShortDoubles) {
      array = new Float64Array(2 * count);
      const v = f64;
      for (let k = 0; k < 2 * count; ++k) {
        array[k] = v[start + k];
      }
    } else if (2 * count <= kSlicedDoubles) {
      array = f64.slice(start, start + 2 * count);
    } else {
      array = new Float64Array(2 * count);
      array.set(f64.subarray(start, start + 2 * count));
    }
    releaseIfLarge(bytes);
    return array;
  }

  function validate(str) {
    const n = writeString(str, 0);
    if (wasm.pe_validate(n) < 0) {
      throw failure(n);
    }
    releaseIfLarge(n);
  }

  function activePath() {
    const at = wasm.pe_path() >>> 0;
    let end = at;
    while (u8[end] !== 0) {
      ++end;
    }
    return textDecoder.decode(u8.subarray(at, end));
  }

  return {
    encode,
    decode,
    toGeoJSON,
    fromGeoJSON,
    encodeFloat64Array,
    decodeFloat64Array,
    validate,
    activePath,
  };
}

function describe(value) {
  if (value === null) {
    return 'null';
  }
  if (Array.isArray(value)) {
    return 'an array';
  }
  if (typeof value === 'object') {
    return value.constructor && value.constructor.name ? `a ${value.constructor.name}` : 'an object';
  }
  return typeof value === 'string' ? `a string` : `${typeof value} ${String(value)}`;
}

function describePoint(p) {
  if (Array.isArray(p)) {
    return `[${p.map((x) => typeof x === 'string' ? JSON.stringify(x) : String(x)).join(', ')}]`;
  }
  return describe(p);
}

// The text of results from the module's memory with TextDecoder (the
// browsers'; the Node.js loaders use Buffer's, faster): readAscii(at, n)
// returns the string of the n bytes (all below 128) from `at`.
function webText(buffer) {
  const bytes = new Uint8Array(buffer);
  const decoder = new TextDecoder();
  return {
    readAscii(at, n) {
      return decoder.decode(bytes.subarray(at, at + n));
    },
  };
}

// The text of results through a Buffer over the module's memory, for the
// Node.js loaders (see webText): its Latin-1 read (the bytes are all below 128), some 80 ns a
// short string where TextDecoder takes 140.
function nodeText(buffer) {
  const bytes = Buffer.from(buffer);
  const read = bytes.latin1Slice ?? ((at, end) => bytes.toString('latin1', at, end));
  return {
    readAscii: (at, n) => read.call(bytes, at, at + n),
  };
}

// The module's imports: what the library needs of its surroundings (the
// growth of its memory is noticed by the views above; the environment
// variable that forces a codec path, where there is one).
function importsFor(forcedPath) {
  const hooks = {memory: null, grown() {}};
  const environment = forcedPath ? [`POLYLINEENCODER_FORCE_PATH=${forcedPath}`] : [];
  const bytesOf = environment.map((entry) => new TextEncoder().encode(entry + '\0'));
  const view = () => new DataView(hooks.memory.buffer);
  return {
    hooks,
    imports: {
      env: {
        emscripten_notify_memory_growth() {
          hooks.grown();
        },
      },
      wasi_snapshot_preview1: {
        proc_exit(code) {
          throw new PolylineError(`the WebAssembly module stopped (status ${code})`);
        },
        environ_sizes_get(countAt, sizeAt) {
          view().setUint32(countAt, bytesOf.length, true);
          view().setUint32(sizeAt, bytesOf.reduce((n, b) => n + b.length, 0), true);
          return 0;
        },
        environ_get(pointersAt, bufferAt) {
          const bytes = new Uint8Array(hooks.memory.buffer);
          for (const entry of bytesOf) {
            view().setUint32(pointersAt, bufferAt, true);
            bytes.set(entry, bufferAt);
            pointersAt += 4;
            bufferAt += entry.length;
          }
          return 0;
        },
      },
    },
  };
}

// A tiny module of one SIMD128 instruction: whether this engine runs
// WebAssembly SIMD, so that the module built for it can be loaded.
const simdProbe = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15,
  253, 98, 11,
]);
