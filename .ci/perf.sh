#!/usr/bin/env bash
# Builds the benchmark in Release and runs it briefly, so that it keeps
# building and running. The figures of so short a run mean nothing; see
# bench/RESULTS.md for a real run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPOLYLINEENCODER_BUILD_BENCHMARKS=ON -DPOLYLINEENCODER_BUILD_TESTS=OFF \
    -DPOLYLINEENCODER_BUILD_EXAMPLES=OFF -DPOLYLINEENCODER_WARNINGS_AS_ERRORS=ON
cmake --build build-bench --target polylineencoder_bench polylineencoder_paths_bench
./build-bench/bench/polylineencoder_bench --benchmark_min_time=0.01 --benchmark_color=false
# Every path against the plain form (their results checked first), then the
# side-by-side script with whichever other libraries this machine has.
./build-bench/bench/polylineencoder_paths_bench --benchmark_min_time=0.01 --benchmark_color=false
bash bench/peers.sh --smoke
echo "(a smoke run of one short iteration each, on a machine busy with CI: its ratios are no measurement)"
