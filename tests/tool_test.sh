#!/usr/bin/env bash
# End-to-end tests of the polyline tool: tool_test.sh POLYLINE GROUP
# GROUP is one of roundtrip, geojson, bad-input, usage.
set -uo pipefail
polyline=$1
group=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run STDIN ARGS...: runs the tool with STDIN as its input; sets rc, out, err.
run() {
    local input=$1
    shift
    printf '%s' "$input" >"$tmp/in"
    "$polyline" "$@" <"$tmp/in" >"$tmp/out" 2>"$tmp/err"
    rc=$?
    out=$(cat "$tmp/out")
    err=$(cat "$tmp/err")
}

# expect_output STDIN EXPECTED ARGS...: exit 0, exactly EXPECTED on stdout, nothing on stderr.
expect_output() {
    local input=$1 expected=$2
    shift 2
    run "$input" "$@"
    if [ "$rc" -ne 0 ] || [ "$out" != "$expected" ] || [ -n "$err" ]; then
        fail "polyline $* <<<'$input': rc=$rc, stdout='$out', stderr='$err', expected '$expected'"
    fi
}

# expect_refused STATUS STDIN MESSAGE ARGS...: exit STATUS, MESSAGE in the
# first line of stderr, nothing on stdout.
expect_refused() {
    local status=$1 input=$2 message=$3
    shift 3
    run "$input" "$@"
    if [ "$rc" -ne "$status" ] || [ -n "$out" ] || [[ "$(head -n 1 "$tmp/err")" != *"$message"* ]]; then
        fail "polyline $* <<<'$input': rc=$rc (expected $status), stdout='$out', stderr='$err', expected '$message'"
    fi
}

# Normalises "a,b" lines to DIGITS decimals, to compare numbers, not spellings.
normalise() {
    awk -F, -v f="%.$1f,%.$1f\n" '{ printf f, $1 + 0, $2 + 0 }'
}

# Writes COUNT pseudo-random points with DIGITS decimals (fixed seed).
random_points() {
    awk -v n="$1" -v d="$2" 'BEGIN {
        srand(7)
        f = "%." d "f,%." d "f\n"
        for (k = 0; k < n; ++k) printf f, 180 * rand() - 90, 360 * rand() - 180
        print "90,180"; print "-90,-180"; print "0,0"
    }'
}

sample='_p~iF~ps|U_ulLnnqC'
sample_points=$'38.5,-120.2\n40.7,-120.95'

case $group in
roundtrip)
    expect_output "$sample_points" "$sample" encode
    expect_output $'# a comment\n\n  38.5 , -120.2\t\r\n   # indented comment\n+40.7,-120.95\n' \
        "$sample" encode
    expect_output $'-120.2,38.5\n-120.95,40.7\n' "$sample" encode --lnglat
    expect_output "" "" encode
    expect_output "" "$sample_points" decode "$sample"
    expect_output "" $'-120.2,38.5\n-120.95,40.7' decode --lnglat "$sample"
    expect_output "" "" decode ""
    # One polyline per input line, a blank line between them.
    expect_output $'_p~iF~ps|U_ulLnnqC\n??\r\n' $'38.5,-120.2\n40.7,-120.95\n\n0,0' decode
    # At most N decimals, trailing zeros dropped, no "-0": the offsets 0.3,
    # -0.1 and -0.2 sum to -2.7e-17 in doubles.
    expect_output $'0.3,0\n0.2,0.1\n0,-0.00001\n' $'0.3,0\n0.2,0.1\n0,-0.00001' \
        decode "$("$polyline" encode <<<$'0.3,0\n0.2,0.1\n0,-0.00001')"
    expect_output "" $'39,-120\n41,-121' decode --precision 0 "$("$polyline" encode -p 0 <<<"$sample_points")"
    # Underflow reads as zero; precision 6 writes six decimals.
    expect_output $'1e-400,-0\n' "??" encode
    expect_output "" "38.123456,-120.654321" decode -p 6 "$("$polyline" encode -p 6 <<<'38.123456,-120.654321')"
    # Many points through encode | decode, at each precision that keeps them exact.
    for precision in 0 5 6; do
        random_points 20000 "$precision" >"$tmp/points"
        "$polyline" encode --precision "$precision" "$tmp/points" >"$tmp/encoded" ||
            fail "encode --precision $precision of random points"
        "$polyline" decode --precision "$precision" <"$tmp/encoded" | normalise "$precision" >"$tmp/decoded"
        normalise "$precision" <"$tmp/points" | cmp -s - "$tmp/decoded" ||
            fail "random points at precision $precision do not round-trip"
        [ "$(wc -l <"$tmp/encoded")" -eq 1 ] || fail "encode --precision $precision: not one line"
    done
    ;;
geojson)
    expect_output "" '{"type":"LineString","coordinates":[[-120.2,38.5],[-120.95,40.7]]}' \
        decode --geojson "$sample"
    expect_output "" '{"type":"LineString","coordinates":[[-120.2,38.5],[-120.95,40.7]]}' \
        decode --geojson --lnglat "$sample"
    random_points 1000 6 >"$tmp/points"
    {
        "$polyline" encode -p 6 "$tmp/points"
        echo "??"
        echo ""
    } >"$tmp/encoded"
    "$polyline" decode -p 6 --geojson <"$tmp/encoded" >"$tmp/json" || fail "decode --geojson"
    python3 - "$tmp/json" "$tmp/points" <<'PY' || fail "GeoJSON output does not parse as expected"
import json, sys
lines = open(sys.argv[1]).read().splitlines()
points = [tuple(map(float, l.split(","))) for l in open(sys.argv[2])]
assert len(lines) == 3, len(lines)
geometries = [json.loads(l) for l in lines]
for g in geometries:
    assert g["type"] == "LineString" and isinstance(g["coordinates"], list), g
assert [(lat, lng) for lng, lat in geometries[0]["coordinates"]] == points
assert geometries[1]["coordinates"] == [[0, 0]]
assert geometries[2]["coordinates"] == []
PY
    ;;
bad-input)
    # Points: not two numbers, out of range, NaN and infinity.
    expect_refused 1 $'abc\n' "line 1, column 1: expected the latitude as a number" encode
    expect_refused 1 $'38.5\n' "line 1, column 5: expected ',' after the latitude" encode
    expect_refused 1 $'38.5,\n' "line 1, column 6: expected the longitude as a number" encode
    expect_refused 1 $'38.5,-120.2,7\n' "line 1, column 12: unexpected text after the longitude" encode
    expect_refused 1 $'38.5,-120.2x\n' "line 1, column 12: unexpected text after the longitude" encode
    expect_refused 1 $'38.5;-120.2\n' "line 1, column 5: expected ',' after the latitude" encode
    expect_refused 1 $'1 2,3\n' "line 1, column 3: expected ',' after the latitude" encode
    expect_refused 1 $'0x10,3\n' "line 1, column 2: expected ',' after the latitude" encode
    expect_refused 1 $'+-1,3\n' "line 1, column 1: expected the latitude as a number" encode
    expect_refused 1 $'-120.2\n' "line 1, column 7: expected ',' after the longitude" encode --lnglat
    expect_refused 1 $'38.5,-120.2\n\n90.5,0\n' "line 3: coordinate out of range: latitude <= 90.0" encode
    expect_refused 1 $'0,180.00001\n' "line 1: coordinate out of range: longitude <= 180.0" encode
    expect_refused 1 $'-180.5,0\n' "line 1: coordinate out of range: longitude <= 180.0" encode --lnglat
    expect_refused 1 $'nan,0\n' "line 1: coordinate out of range: latitude" encode
    expect_refused 1 $'0,-inf\n' "line 1: coordinate out of range: longitude" encode
    expect_refused 1 $'1e999,0\n' "line 1: coordinate out of range: latitude" encode
    expect_refused 1 "" "No such file or directory" encode "$tmp/missing"
    # Strings: each fault of validation, with its byte position.
    expect_refused 1 "" "argument: invalid polyline at byte 2: character outside '?' ... '~'" decode '??,?'
    expect_refused 1 "" "argument: invalid polyline at byte 0: value cut off by the end of the string" decode '_'
    expect_refused 1 "" "argument: invalid polyline at byte 1: odd number of values" decode '?'
    expect_refused 1 "" "argument: invalid polyline at byte 8: value longer than seven characters" \
        decode '??_______?'
    expect_refused 1 "" "argument: invalid polyline at byte 8: seventh character of a value is not" \
        decode '??______A?'
    expect_refused 1 $'_p~iF~ps|U_ulL\n??\n' "line 1: invalid polyline at byte 14: odd number" \
        decode --geojson
    expect_refused 1 $'??\t\n' "line 1: invalid polyline at byte 2: character outside" decode
    # A bad line after good ones: the good ones are written, nothing of the bad one.
    run $'_p~iF~ps|U_ulLnnqC\n_p~iF~ps|U_ulLnn\n??\n' decode
    [ "$rc" -eq 1 ] && [ "$out" = "$sample_points" ] && [[ "$err" == "polyline: line 2: invalid polyline at byte 14: value cut off"* ]] ||
        fail "bad second polyline: rc=$rc, stdout='$out', stderr='$err'"
    # A bad point after many good ones: nothing at all is written.
    { random_points 5000 5; echo "91,0"; } >"$tmp/points"
    expect_refused 1 "" "line 5004: coordinate out of range" encode "$tmp/points"
    ;;
usage)
    for args in "" "frobnicate" "encode --bogus" "decode -x" "encode --precision" \
        "encode --precision 7" "decode -p -1" "decode --precision=five" "decode -p 5x" \
        "encode --geojson" "encode a b" "decode a b"; do
        # shellcheck disable=SC2086 # the arguments are split on purpose
        expect_refused 2 "" "polyline: " $args
        [[ "$err" == *"usage: polyline encode"* ]] || fail "polyline $args: no usage in '$err'"
    done
    for args in "--help" "-h" "encode --help" "decode -h"; do
        # shellcheck disable=SC2086
        run "" $args
        [ "$rc" -eq 0 ] && [[ "$out" == "usage: polyline encode"* ]] && [ -z "$err" ] ||
            fail "polyline $args: rc=$rc, stdout='$out', stderr='$err'"
    done
    run "" --version
    version='^polyline [0-9]+\.[0-9]+\.[0-9]+'$'\n''codec path: [a-zA-Z0-9]+$'
    [ "$rc" -eq 0 ] && [[ "$out" =~ $version ]] || fail "--version: '$out'"
    ;;
*)
    echo "unknown group $group"
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s) in $group"
    exit 1
fi
echo "all $group checks passed"
