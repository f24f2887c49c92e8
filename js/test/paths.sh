#!/usr/bin/env bash
# The library's differential tests (each codec path against the plain form:
# tests/paths_test.cpp, and the million-list tests/paths_bulk_test.cpp),
# and the allocation tests (tests/alloc_failure_test.cpp: against libc++,
# whose growth differs from libstdc++'s), built with em++ for WebAssembly
# with SIMD128, as the package's module is, and run under Node.js: the
# wasmSimd128 and generic paths.
#
# Usage: bash test/paths.sh [SCALE_DOWN]   (SCALE_DOWN: run 1/N of the bulk
# test's lists; default 1). Needs Debian's emscripten and googletest.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(cd .. && pwd)
out=build/cpptests
mkdir -p "$out"
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
gtest=/usr/src/googletest/googletest
flags=(-std=c++17 -O2 -fwasm-exceptions -msimd128 -DGTEST_HAS_PTHREAD=0
       -I"$gtest/include" -I"$gtest" -I"$root/include" -I"$root/js/build/include"
       -I"$root/src" -I"$root/tests")
[ -f build/include/polylineencoder_version.h ] || { echo "run npm run build first" >&2; exit 1; }

objects=()
for source in "$gtest/src/gtest-all.cc" "$gtest/src/gtest_main.cc" \
              "$root"/src/*.cpp; do
    object="$out/$(basename "${source%.*}").o"
    em++ "${flags[@]}" -c "$source" -o "$object" &
    objects+=("$object")
done
wait
for test in paths_test paths_bulk_test alloc_failure_test; do
    em++ "${flags[@]}" "$root/tests/$test.cpp" "${objects[@]}" -o "$out/$test.js" \
        -sALLOW_MEMORY_GROWTH -sMAXIMUM_MEMORY=4GB -sTOTAL_STACK=8MB -sENVIRONMENT=node \
        -sNODERAWFS=1
done
# Node's fetch() would be tried on the .wasm file's path.
for test in paths_test paths_bulk_test alloc_failure_test; do
    POLYLINEENCODER_TEST_SCALE_DOWN=${1:-1} node --no-experimental-fetch "$out/$test.js"
done
