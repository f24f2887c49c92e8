// browser.mjs - the ES module for browsers (and other engines with fetch):
// fetches and instantiates the WebAssembly module beside this file before
// the import resolves (top-level await).

// The module built with SIMD128 where the engine runs it.
const file = WebAssembly.validate(simdProbe) ? 'polylineencoder-simd.wasm'
                                             : 'polylineencoder.wasm';
const {hooks, imports} = importsFor(undefined);
const response = await fetch(new URL(file, import.meta.url));
if (!response.ok) {
  throw new PolylineError(`cannot load ${file}: HTTP status ${response.status}`);
}
const {instance} = await WebAssembly.instantiate(await response.arrayBuffer(), imports);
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
} = createApi(instance, hooks, webText, kShortStringWeb);
