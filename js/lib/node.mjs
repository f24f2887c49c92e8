// node.mjs - the ES module for Node.js: loads the WebAssembly module before
// the import resolves (top-level await), then every function is synchronous.

import {readFileSync} from 'node:fs';

const forced = process.env.POLYLINEENCODER_FORCE_PATH;
// The module built with SIMD128 where the engine runs it, unless the
// generic path is forced.
const simd = forced !== 'generic' && WebAssembly.validate(simdProbe);
const file = simd ? 'polylineencoder-simd.wasm' : 'polylineencoder.wasm';
const {hooks, imports} = importsFor(forced);
const {instance} = await WebAssembly.instantiate(readFileSync(new URL(file, import.meta.url)),
                                                 imports);
hooks.memory = instance.exports.memory;
instance.exports._initialize();

export const {
  encode,
  decode,
  toGeoJSON,
  fromGeoJSON,
  encodeFloat64Array,
  decodeFloat64Array,
  validate,
  activePath,
} = createApi(instance, hooks, nodeText);

// Strings in and out of the module's memory through a Buffer over it (see
// webText): a string whose UTF-8 length is its length has only characters
// below 128, which Buffer's Latin-1 write copies as they are (together
// faster than a loop over the characters, or TextEncoder, for short strings).
function nodeText(buffer) {
  const bytes = Buffer.from(buffer);
  const write = bytes.latin1Write ?? ((str, at, n) => bytes.write(str, at, n, 'latin1'));
  const read = bytes.asciiSlice ?? ((at, end) => bytes.toString('ascii', at, end));
  return {
    writeAscii(str, at, n) {
      if (Buffer.byteLength(str, 'utf8') !== n) {
        return false;
      }
      write.call(bytes, str, at, n);
      return true;
    },
    readAscii: (at, n) => read.call(bytes, at, at + n),
  };
}
