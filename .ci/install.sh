#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds the consumer project
# in tests/consumer against it, once with find_package and once with
# pkg-config, and once more with the source tree added by add_subdirectory
# (.ci/package.sh fetches it by FetchContent from the source tarball); runs
# each consumer and the installed tool, and checks its manual page. Then
# builds the library and the tool as on a machine without GoogleTest and
# help2man.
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
for f in include/polylineencoder.h include/polylineencoder_version.h "$libdir/libpolylineencoder.so" "$libdir/libpolylineencoder.so.1" \
    "$libdir/cmake/polylineencoder/polylineencoderConfig.cmake" \
    "$libdir/cmake/polylineencoder/polylineencoderConfigVersion.cmake" \
    "$libdir/pkgconfig/polylineencoder.pc" bin/polyline share/man/man1/polyline.1.gz; do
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
# The README's recipe: the run path from pkg-config, no LD_LIBRARY_PATH.
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Werror "$consumer/main.cpp" -o "$tmp/pkg-consumer-rpath" \
    $(pkg-config --cflags --libs polylineencoder) \
    -Wl,-rpath,"$(pkg-config --variable=libdir polylineencoder)"
env -u LD_LIBRARY_PATH "$tmp/pkg-consumer-rpath"

echo "-- add_subdirectory"
cmake -S "$consumer" -B "$tmp/subdir" -G Ninja -DPOLYLINEENCODER_SOURCE_DIR="$ROOT" >"$tmp/subdir.log"
cmake --build "$tmp/subdir"
"$tmp/subdir/consumer"

echo "-- without GoogleTest and help2man: the library and the tool build, CMake says what is left out"
cmake -S . -B "$tmp/nogtest" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DPOLYLINEENCODER_HELP2MAN=POLYLINEENCODER_HELP2MAN-NOTFOUND \
    -DPOLYLINEENCODER_WARNINGS_AS_ERRORS=ON >"$tmp/nogtest.log" 2>&1
grep -q "GoogleTest was not found" "$tmp/nogtest.log" || { echo "no warning about GoogleTest"; exit 1; }
grep -q "help2man was not found" "$tmp/nogtest.log" || { echo "no warning about help2man"; exit 1; }
cmake --build "$tmp/nogtest"
"$tmp/nogtest/tools/polyline" decode '_p~iF~ps|U_ulLnnqC'
cmake --install "$tmp/nogtest" --prefix "$tmp/nogtest-prefix" >/dev/null
[ -x "$tmp/nogtest-prefix/bin/polyline" ] && [ ! -e "$tmp/nogtest-prefix/share/man" ] ||
    { echo "without help2man: not the tool alone installed"; exit 1; }
if cmake -S . -B "$tmp/nogtest-asked" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DPOLYLINEENCODER_BUILD_TESTS=ON >"$tmp/nogtest-asked.log" 2>&1; then
    echo "tests asked for without GoogleTest, and the configuration passed"
    exit 1
fi
grep -q "The tests need GoogleTest" "$tmp/nogtest-asked.log" || { cat "$tmp/nogtest-asked.log"; exit 1; }
