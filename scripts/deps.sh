#!/usr/bin/env bash
# Installs the Debian packages that the build and its whole test suite need,
# those missing only (apt-get, through sudo unless run as root). Run by the
# README's quick start; prints what it installs, or nothing to do.
#   cmake, make, g++        the build (CMake's default generator)
#   libgtest-dev            the tests (GoogleTest)
#   python3                 the tool's tests read its GeoJSON output
#   binutils                the exported-symbol test (nm)
#   help2man                the tool's manual page, made by the build
set -euo pipefail
packages=(cmake make g++ libgtest-dev python3 binutils help2man)

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
    echo "scripts/deps.sh: not a Debian system; install the equivalents of: ${packages[*]}" >&2
    exit 0
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "scripts/deps.sh: installing ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
