#!/usr/bin/env bash
# Installs the Debian packages the build and the checks need, if any is missing.
set -euo pipefail
packages=(cmake ninja-build g++ clang clang-format libclang-rt-14-dev libgtest-dev
          libbenchmark-dev pkg-config valgrind)
# The tool's end-to-end tests parse its GeoJSON output; the symbol test runs nm.
packages+=(python3 binutils)
# Packages (CPack: dpkg-shlibdeps, file), the clang build, and the aarch64
# cross build with GoogleTest's source, run under qemu-user.
packages+=(dpkg-dev file clang-14 g++-aarch64-linux-gnu googletest qemu-user)
# The Python module: built with Debian's pybind11 and setuptools, installed
# with pip into a venv, tested with pytest against the polyline package.
packages+=(python3-dev python3-pybind11 pybind11-dev python3-setuptools python3-wheel python3-pip
           python3-venv python3-numpy python3-pytest python3-polyline)
# The packages: lintian checks them, help2man makes the tool's manual page.
packages+=(lintian help2man)
# The npm package: built with emscripten, tested with Node.js and npm (its
# devDependencies from the npm registry), chromium and googletest's source.
# A Node.js of another source (such as NodeSource's nodejs) brings its own
# npm, with which Debian's npm package cannot be installed.
packages+=(emscripten nodejs chromium googletest)
command -v npm >/dev/null || packages+=(npm)
# The PostgreSQL extensions: PGXS from the server's dev package, tested
# beside PostGIS on a temporary cluster (psql, pg_regress).
packages+=(postgresql-15 postgresql-server-dev-15 postgresql-15-postgis-3 postgresql-client-15)
# The Dask recipe's test and benchmark: Debian's Dask, distributed and pandas.
packages+=(python3-dask python3-distributed python3-pandas)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
else
    echo "all build dependencies present"
fi
