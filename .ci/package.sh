#!/usr/bin/env bash
# Makes the Debian packages, the tarball and the source tarball with CPack
# (prefix /usr), lists them, checks what each holds and depends on, runs
# lintian on the packages (no error, no warning), installs and removes them
# with dpkg in a temporary root (nothing left behind), unpacks the .debs into
# a temporary root and builds the consumer in tests/consumer against that root
# with find_package and with pkg-config, and with FetchContent from the source
# tarball; runs it and the unpacked tool.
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
(cd "$build" && cpack -G DEB && cpack -G TGZ && cpack --config CPackSourceConfig.cmake) >"$tmp/cpack.log"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
libdir=usr/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
runtime=$build/libpolylineencoder1_${version}_$arch.deb
dev=$build/libpolylineencoder-dev_${version}_$arch.deb
tool=$build/polylineencoder-tools_${version}_$arch.deb
tarball=$build/polylineencoder-$version-Linux.tar.gz
# Every package CPack made, these three and any other, and their names.
debs=("$build"/*.deb)
packages=()
for d in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$d" Package)"); done
source=$build/polylineencoder-$version.tar.gz

# check_contents DEB FILE...: the package holds exactly these files and links
# (besides its copyright file and changelog), and dpkg-deb can read it; its
# control archive holds no maintainer script.
check_contents() {
    local deb=$1 package
    shift
    package=$(dpkg-deb -f "$deb" Package)
    echo "-- $package"
    dpkg-deb -f "$deb" Package Version Architecture Section Depends
    dpkg-deb -c "$deb"
    local expected actual
    expected=$(printf '%s\n' "$@" "usr/share/doc/$package/copyright" \
        "usr/share/doc/$package/changelog.gz" | sort)
    actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort)
    [ "$expected" = "$actual" ] || {
        echo "$package holds:"
        echo "$actual"
        echo "expected:"
        echo "$expected"
        exit 1
    }
    local control
    control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep . | sort | tr '\n' ' ')
    case $control in
    *preinst* | *postinst* | *prerm* | *postrm*)
        echo "$package has maintainer scripts: $control"
        exit 1
        ;;
    esac
}
check_contents "$runtime" "$libdir/libpolylineencoder.so.1" "$libdir/libpolylineencoder.so.$version"
check_contents "$dev" usr/include/polylineencoder.h usr/include/polylineencoder_version.h \
    "$libdir/libpolylineencoder.so" "$libdir/pkgconfig/polylineencoder.pc" \
    "$libdir/cmake/polylineencoder/polylineencoderConfig.cmake" \
    "$libdir/cmake/polylineencoder/polylineencoderConfigVersion.cmake" \
    "$libdir/cmake/polylineencoder/polylineencoderTargets.cmake" \
    "$libdir/cmake/polylineencoder/polylineencoderTargets-release.cmake"
check_contents "$tool" usr/bin/polyline usr/share/man/man1/polyline.1.gz

# Dependencies: the system libraries from dpkg-shlibdeps, the runtime package
# from the split; the runtime exports a shlibs entry for its SONAME.
dpkg-deb -f "$runtime" Depends | grep -q 'libstdc++6' || { echo "runtime: no libstdc++ dependency"; exit 1; }
[ "$(dpkg-deb -f "$dev" Depends)" = "libpolylineencoder1 (= $version)" ] ||
    { echo "dev: wrong dependencies"; exit 1; }
dpkg-deb -f "$tool" Depends | grep -q "^libpolylineencoder1 (>= $version), .*libstdc++6" ||
    { echo "tool: wrong dependencies"; exit 1; }
dpkg-deb -I "$runtime" shlibs | grep -qx "libpolylineencoder 1 libpolylineencoder1 (>= $version)" ||
    { echo "runtime: no shlibs entry"; exit 1; }

# ldconfig runs through libc-bin's trigger, not through maintainer scripts.
[ "$(dpkg-deb -I "$runtime" triggers)" = "activate-noawait ldconfig" ] ||
    { echo "runtime: no ldconfig trigger"; exit 1; }
# Each package's changelog is Debian's, its latest entry this version; the
# copyright file is in the machine-readable format, with a notice.
for d in "${debs[@]}"; do
    package=$(dpkg-deb -f "$d" Package)
    dpkg-deb --fsys-tarfile "$d" | tar -xO "./usr/share/doc/$package/changelog.gz" | gzip -d >"$tmp/changelog"
    [ "$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)" = "$version" ] ||
        { echo "$package: the changelog's latest entry is not version $version"; exit 1; }
    dpkg-deb --fsys-tarfile "$d" | tar -xO "./usr/share/doc/$package/copyright" >"$tmp/copyright"
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$tmp/copyright" &&
        grep -q '^Copyright: .' "$tmp/copyright" ||
        { echo "$package: copyright file without format or notice"; exit 1; }
done
# The manual page is help2man's, from the tool's --help.
dpkg-deb --fsys-tarfile "$tool" | tar -xO ./usr/share/man/man1/polyline.1.gz | gzip -d |
    grep -q '^\.TH POLYLINE "1" .*"polyline '"$version"'"' || { echo "tool: no manual page of polyline"; exit 1; }

echo "-- lintian"
# Debian's checks of the packages: any error or warning fails.
lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]}"

echo "-- dpkg: install, remove and purge in a temporary root"
# As `dpkg -i`, `dpkg -r` and `dpkg -P` do on the system, in a root of its
# own, whose empty database has none of the system libraries (hence
# --force-depends). With no maintainer scripts and no conffiles, removal
# leaves no package in state rc (config-files).
admin=$tmp/dpkg-root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
touch "$admin/status" "$admin/available"
in_root() { dpkg --root="$tmp/dpkg-root" --force-depends --force-not-root "$@"; }
state() { dpkg-query --admindir="$admin" -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | tr -d ' '; }
in_root -i "${debs[@]}" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; exit 1; }
for p in "${packages[@]}"; do
    [ "$(state $p)" = ii ] || { echo "$p: state '$(state $p)' after dpkg -i"; exit 1; }
done
[ -x "$tmp/dpkg-root/usr/bin/polyline" ] || { echo "dpkg -i installed no tool"; exit 1; }
in_root -r "${packages[@]}" >>"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; exit 1; }
for p in "${packages[@]}"; do
    [ -z "$(state $p)" ] || [ "$(state $p)" = un ] || { echo "$p: state '$(state $p)' after dpkg -r"; exit 1; }
done
in_root -i "${debs[@]}" >>"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; exit 1; }
in_root -P "${packages[@]}" >>"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; exit 1; }
left=$(find "$tmp/dpkg-root" -path "$tmp/dpkg-root/var" -prune -o ! -type d -print)
[ -z "$left" ] || { echo "left after dpkg -P: $left"; exit 1; }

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

echo "-- FetchContent from the source tarball"
# The source tarball holds what git does (tracked and new files, not ignored
# ones), in one folder named after the version.
in_source=$(tar -tzf "$source" | grep -v '/$' | sort)
in_git=$(git ls-files --cached --others --exclude-standard | sed "s|^|polylineencoder-$version/|" | sort)
[ "$in_source" = "$in_git" ] || {
    echo "the source tarball's files differ from git's (< tarball, > git):"
    diff <(echo "$in_source") <(echo "$in_git") || true
    exit 1
}
unset LD_LIBRARY_PATH
cmake -S "$consumer" -B "$tmp/fetch" -G Ninja -DPOLYLINEENCODER_FETCH_URL="$source" >"$tmp/fetch.log"
cmake --build "$tmp/fetch"
"$tmp/fetch/consumer"
