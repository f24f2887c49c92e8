#!/usr/bin/env bash
# The npm package (js/): npm install, build with Debian's emscripten, the
# Node tests (the browser test among them, in headless Chromium), the
# library's differential tests under Node for the WebAssembly paths, the
# packed package's size, and a short run of the JavaScript benchmark.
set -euo pipefail
cd "$(dirname "$0")/../js"
# The differential tests' bulk part: all of it from 4 cores, half on 2.
scale=$(( 4 / $(nproc) )); [ "$scale" -ge 1 ] || scale=1
npm ci --no-audit --no-fund
npm run build
npm test
bash test/paths.sh "$scale"
# Size limits: each module at most 64 KiB, the packed package at most 100 KiB.
for wasm in dist/*.wasm; do
    size=$(stat -c %s "$wasm")
    echo "$wasm: $size bytes"
    [ "$size" -le 65536 ] || { echo "$wasm is over 64 KiB" >&2; exit 1; }
done
tarball=$(npm pack --silent)
size=$(stat -c %s "$tarball")
echo "$tarball: $size bytes"
rm -f "$tarball"
[ "$size" -le 102400 ] || { echo "the packed package is over 100 KiB" >&2; exit 1; }
node ../bench/js_bench.mjs --quick
