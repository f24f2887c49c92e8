// node.cjs - the CommonJS module for Node.js: the WebAssembly module is
// compiled and instantiated synchronously by require().

const {readFileSync} = require('node:fs');
const {join} = require('node:path');

const forced = process.env.POLYLINEENCODER_FORCE_PATH;
// The module built with SIMD128 where the engine runs it, unless the
// generic path is forced.
const simd = forced !== 'generic' && WebAssembly.validate(simdProbe);
const file = simd ? 'polylineencoder-simd.wasm' : 'polylineencoder.wasm';
const {hooks, imports} = importsFor(forced);
const instance =
    new WebAssembly.Instance(new WebAssembly.Module(readFileSync(join(__dirname, file))), imports);
hooks.memory = instance.exports.memory;
instance.exports._initialize();

module.exports = {...createApi(instance, hooks, nodeText, kShortStringNode), PolylineError};
