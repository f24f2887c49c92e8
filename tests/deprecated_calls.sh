#!/usr/bin/env bash
# Checks that the deprecated single-value overloads warn where they trap a
# caller (encode({}), decode(s, p) with a std::size_t p), naming the new
# calls, and that the new names compile without a warning:
#   deprecated_calls.sh CXX SOURCE INCLUDE_DIR...
set -euo pipefail
cxx=$1
source=$2
shift 2
includes=()
for dir in "$@"; do
    includes+=("-I$dir")
done
compile() { "$cxx" -std=c++17 -fsyntax-only -Wdeprecated-declarations "${includes[@]}" "$@" "$source"; }

compile -DNEW_NAMES -Werror
warnings=$(compile 2>&1) || {
    echo "the old calls did not compile:"
    echo "$warnings"
    exit 1
}
for expected in "use encodeValue(value)" "use decodeValue(encoded, index)"; do
    if ! grep -qF "$expected" <<<"$warnings"; then
        echo "no deprecation warning saying \"$expected\"; the compiler said:"
        echo "$warnings"
        exit 1
    fi
done
echo "the old calls warn, the new names do not"
