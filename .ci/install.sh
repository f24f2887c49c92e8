#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds the consumer project
# in tests/consumer against it, once with find_package and once with
# pkg-config, and once more with the source tree added by add_subdirectory;
# runs each consumer and the installed tool.
# Uses the build in build/ (configured by .ci/run) or makes one.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
consumer=$ROOT/tests/consumer

[ -f build/CMakeCache.txt ] || cmake -S . -B build
cmake --build build
cmake --install build --prefix "$prefix" >"$tmp/install.log"

libdir=$(sed -n "s/^CMAKE_INSTALL_LIBDIR:PATH=//p" build/CMakeCache.txt)
for f in include/polylineencoder.h "$libdir/libpolylineencoder.so" "$libdir/libpolylineencoder.so.1" \
    "$libdir/cmake/polylineencoder/polylineencoderConfig.cmake" \
    "$libdir/cmake/polylineencoder/polylineencoderConfigVersion.cmake" \
    "$libdir/pkgconfig/polylineencoder.pc" bin/polyline; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
[ "$(readlink "$prefix/$libdir/libpolylineencoder.so")" = libpolylineencoder.so.1 ] ||
    { echo "libpolylineencoder.so does not link to the SONAME"; exit 1; }
readelf -d "$prefix/$libdir/libpolylineencoder.so.1" | grep -q 'SONAME.*\[libpolylineencoder\.so\.1\]' ||
    { echo "SONAME is not libpolylineencoder.so.1"; exit 1; }
"$prefix/bin/polyline" decode '_p~iF~ps|U_ulLnnqC'

echo "-- find_package"
cmake -S "$consumer" -B "$tmp/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >"$tmp/cmake.log"
cmake --build "$tmp/cmake"
"$tmp/cmake/consumer"

echo "-- pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion polylineencoder)" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)" ] ||
    { echo "pkg-config version differs from the project's"; exit 1; }
# shellcheck disable=SC2046 # pkg-config's output is a list of flags
c++ -std=c++17 -Wall -Wextra -Werror "$consumer/main.cpp" -o "$tmp/pkg-consumer" \
    $(pkg-config --cflags --libs polylineencoder)
LD_LIBRARY_PATH=$prefix/$libdir "$tmp/pkg-consumer"

echo "-- add_subdirectory"
cmake -S "$consumer" -B "$tmp/subdir" -G Ninja -DPOLYLINEENCODER_SOURCE_DIR="$ROOT" >"$tmp/subdir.log"
cmake --build "$tmp/subdir"
"$tmp/subdir/consumer"
