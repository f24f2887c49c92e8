#!/usr/bin/env bash
# Makes the Debian packages and the tarball with CPack (prefix /usr), lists
# them, checks what each holds and depends on, unpacks the .debs into a
# temporary root and builds the consumer in tests/consumer against that root
# with find_package and with pkg-config; runs it and the unpacked tool.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
build=$tmp/build
consumer=$ROOT/tests/consumer

cmake -S . -B "$build" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DPOLYLINEENCODER_BUILD_TESTS=OFF \
    -DPOLYLINEENCODER_BUILD_EXAMPLES=OFF -DPOLYLINEENCODER_WARNINGS_AS_ERRORS=ON >"$tmp/configure.log"
cmake --build "$build"
(cd "$build" && cpack -G DEB && cpack -G TGZ) >"$tmp/cpack.log"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
libdir=usr/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
runtime=$build/libpolylineencoder1_${version}_$arch.deb
dev=$build/libpolylineencoder-dev_${version}_$arch.deb
tool=$build/polylineencoder-tools_${version}_$arch.deb
tarball=$build/polylineencoder-$version-Linux.tar.gz

# check_contents DEB FILE...: the package holds exactly these files and links
# (besides its copyright file), and dpkg-deb can read it.
check_contents() {
    local deb=$1 package
    shift
    package=$(dpkg-deb -f "$deb" Package)
    echo "-- $package"
    dpkg-deb -f "$deb" Package Version Architecture Section Depends
    dpkg-deb -c "$deb"
    local expected actual
    expected=$(printf '%s\n' "$@" "usr/share/doc/$package/copyright" | sort)
    actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort)
    [ "$expected" = "$actual" ] || {
        echo "$package holds:"
        echo "$actual"
        echo "expected:"
        echo "$expected"
        exit 1
    }
}
check_contents "$runtime" "$libdir/libpolylineencoder.so.1" "$libdir/libpolylineencoder.so.$version"
check_contents "$dev" usr/include/polylineencoder.h usr/include/polylineencoder_version.h \
    "$libdir/libpolylineencoder.so" "$libdir/pkgconfig/polylineencoder.pc" \
    "$libdir/cmake/polylineencoder/polylineencoderConfig.cmake" \
    "$libdir/cmake/polylineencoder/polylineencoderConfigVersion.cmake" \
    "$libdir/cmake/polylineencoder/polylineencoderTargets.cmake" \
    "$libdir/cmake/polylineencoder/polylineencoderTargets-release.cmake"
check_contents "$tool" usr/bin/polyline

# Dependencies: the system libraries from dpkg-shlibdeps, the runtime package
# from the split; the runtime exports a shlibs entry for its SONAME.
dpkg-deb -f "$runtime" Depends | grep -q 'libstdc++6' || { echo "runtime: no libstdc++ dependency"; exit 1; }
[ "$(dpkg-deb -f "$dev" Depends)" = "libpolylineencoder1 (= $version)" ] ||
    { echo "dev: wrong dependencies"; exit 1; }
dpkg-deb -f "$tool" Depends | grep -q "^libpolylineencoder1 (>= $version), .*libstdc++6" ||
    { echo "tool: wrong dependencies"; exit 1; }
dpkg-deb -I "$runtime" shlibs | grep -qx "libpolylineencoder 1 libpolylineencoder1 (>= $version)" ||
    { echo "runtime: no shlibs entry"; exit 1; }

# The tarball holds the same tree, without the packages' copyright files.
echo "-- $(basename "$tarball")"
tar -tzvf "$tarball"
in_debs=$(for d in "$runtime" "$dev" "$tool"; do dpkg-deb -c "$d"; done |
    awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | grep -v '^usr/share/doc/' | sort)
in_tarball=$(tar -tzvf "$tarball" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort)
[ "$in_debs" = "$in_tarball" ] || { echo "the tarball's files differ from the packages'"; exit 1; }

echo "-- consumers against the unpacked packages"
root=$tmp/root
for d in "$runtime" "$dev" "$tool"; do
    dpkg-deb -x "$d" "$root"
done
# The tool finds the library beside it by its run path; the consumers by
# LD_LIBRARY_PATH, as the root is no system prefix.
"$root/usr/bin/polyline" --version
"$root/usr/bin/polyline" decode '_p~iF~ps|U_ulLnnqC'
export LD_LIBRARY_PATH=$root/$libdir

cmake -S "$consumer" -B "$tmp/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >"$tmp/cmake.log"
cmake --build "$tmp/cmake"
grep -q "polylineencoder_DIR:PATH=$root/$libdir/cmake/polylineencoder" "$tmp/cmake/CMakeCache.txt" ||
    { echo "find_package did not find the unpacked package"; exit 1; }
"$tmp/cmake/consumer"

# The .pc file names the prefix /usr; pkg-config's sysroot puts it in the root.
# shellcheck disable=SC2046 # pkg-config's output is a list of flags
c++ -std=c++17 -Wall -Wextra -Werror "$consumer/main.cpp" -o "$tmp/pkg-consumer" \
    $(PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/$libdir/pkgconfig \
        pkg-config --cflags --libs polylineencoder)
"$tmp/pkg-consumer"
