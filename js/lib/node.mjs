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
} = createApi(instance, hooks, nodeText, kShortStringNode);
