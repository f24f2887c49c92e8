#!/usr/bin/env bash
# Compares the dynamic symbols a library defines with a checked-in list:
#   exported_symbols.sh NM LIBRARY LIST
# LIST holds one mangled name per line; '#' lines are comments. Addresses,
# sizes and order do not matter.
set -euo pipefail
nm=$1
library=$2
list=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$nm" -D --defined-only --format=posix "$library" | awk '{ print $1 }' | LC_ALL=C sort -u >"$tmp/actual"
grep -v '^#' "$list" | grep -v '^$' | LC_ALL=C sort -u >"$tmp/expected"
if ! cmp -s "$tmp/expected" "$tmp/actual"; then
    echo "exported symbols of $library differ from $list (- expected, + actual):"
    diff "$tmp/expected" "$tmp/actual" | grep '^[<>]' | sed 's/^</-/; s/^>/+/' | c++filt || true
    echo "mangled:"
    diff "$tmp/expected" "$tmp/actual" || true
    exit 1
fi
echo "$(wc -l <"$tmp/actual") exported symbols, as listed"
