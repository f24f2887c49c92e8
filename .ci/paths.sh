#!/usr/bin/env bash
# Runs the test suite once per codec path this machine supports, each forced
# through POLYLINEENCODER_FORCE_PATH, on the build/ tree of the README's test
# command. The heavy tests (each path against the plain form on a million
# lists, every quotient) and the sweep already cover every path or the
# per-value coder in the main run, so they are left out here.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -DPOLYLINEENCODER_WARNINGS_AS_ERRORS=ON
fi
cmake --build build
names=build/tests/polylineencoder_path_names
paths=$("$names")
echo "paths this machine supports: $(echo $paths)"
for path in $paths; do
    active=$(POLYLINEENCODER_FORCE_PATH=$path "$names" --active)
    if [ "$active" != "$path" ]; then
        echo "forcing $path gave $active" >&2
        exit 1
    fi
    echo "---- the suite on the $path path ----"
    start=$SECONDS
    POLYLINEENCODER_FORCE_PATH=$path ctest --test-dir build -LE 'heavy|sweep' --output-on-failure
    echo "$path: $((SECONDS - start)) s"
done
