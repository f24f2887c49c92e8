#!/usr/bin/env bash
# Cross-builds for aarch64 Linux (cmake/aarch64-linux-gnu.cmake: Debian's
# g++-aarch64-linux-gnu, GoogleTest compiled for the target from its source)
# with warnings as errors, checks that the library is an aarch64 one running
# the generic path, and runs the whole test suite under qemu-user.
#
# Emulated, the sweep and the million-list differential test run some 13 and
# 60 times slower than natively (about 920 and 360 CPU seconds): they check
# 1/N of their inputs, N = 16 / cores rounded up. On 2 cores N is 8: the sweep
# checks 274,726,912 of its 2^31 values (every 8th block, and the blocks where
# lengths change) and the differential test 125,000 lists; on 16 cores, all.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-aarch64
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
    -DPOLYLINEENCODER_WARNINGS_AS_ERRORS=ON -DPOLYLINEENCODER_BUILD_TESTS=ON
cmake --build "$build"

readelf -h "$build/libpolylineencoder.so.1" | grep -q 'Machine:.*AArch64' ||
    { echo "the library is not an aarch64 one"; exit 1; }
emulator=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
"${emulator[@]}" "$build/tools/polyline" --version | tee "$build/version.txt"
grep -qx 'codec path: generic' "$build/version.txt" || { echo "not the generic path"; exit 1; }

cores=$(nproc)
export POLYLINEENCODER_TEST_SCALE_DOWN=$(((16 + cores - 1) / cores))
echo "heavy checks scaled down by $POLYLINEENCODER_TEST_SCALE_DOWN"
time ctest --test-dir "$build" --output-on-failure
