#!/usr/bin/env bash
# A second full build with Debian's clang 14 (library, tool, examples, tests,
# benchmarks), warnings as errors, and the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
    -DPOLYLINEENCODER_WARNINGS_AS_ERRORS=ON -DPOLYLINEENCODER_BUILD_TESTS=ON \
    -DPOLYLINEENCODER_BUILD_BENCHMARKS=ON
cmake --build build-clang
ctest --test-dir build-clang --output-on-failure
