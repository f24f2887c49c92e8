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

module.exports = {...createApi(instance, hooks, nodeText), PolylineError};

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
