#!/usr/bin/env bash
# The Python module: installed with pip as the README says (Debian's python3,
# a venv with the system site packages, no build isolation, nothing fetched)
# into a temporary directory, and its tests run there; then built with the
# CMake option and its tests run through CTest; then smoke runs of the
# Python and Dask benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
PYTHON=/usr/bin/python3 # Debian's: its pybind11, numpy, pytest and polyline belong to it
export POLYLINEENCODER_BUILD_JOBS=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$PYTHON" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --no-build-isolation --no-index --quiet ./python
cd "$work" # away from the source tree, so that the installed module is the one imported
"$work/venv/bin/python" -c \
    'import sys, polylineencoder as pe; assert pe.__file__.startswith(sys.prefix), pe.__file__; print("installed", pe.__version__, pe.__file__, pe.active_path())'
"$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$ROOT/python/tests"
cd "$ROOT"

cmake -S . -B build-python -G Ninja -DPOLYLINEENCODER_BUILD_PYTHON=ON \
    -DPOLYLINEENCODER_WARNINGS_AS_ERRORS=ON -DPOLYLINEENCODER_BUILD_TOOLS=OFF \
    -DPOLYLINEENCODER_BUILD_EXAMPLES=OFF
cmake --build build-python --target polylineencoder_python
ctest --test-dir build-python -L python --output-on-failure

"$work/venv/bin/python" bench/python_bench.py --quick
"$work/venv/bin/python" bench/dask_bench.py --quick
