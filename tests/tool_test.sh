#!/usr/bin/env bash
# End-to-end tests of the polyline tool: tool_test.sh POLYLINE GROUP [PEAK_MEMORY]
# GROUP is one of roundtrip, symmetry, geojson, bad-input, usage, streaming,
# write-errors, memory. The memory group needs PEAK_MEMORY, the helper that
# runs a command and gives its peak resident memory; it exits 77 (skipped)
# where the tool cannot run under a memory limit (sanitizer builds).
set -uo pipefail
polyline=$1
group=$2
peak_memory=${3:-}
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
        fail "polyline $* <<<'${input:0:300}': rc=$rc, stdout='${out:0:300}', stderr='$err', expected '$expected'"
    fi
}

# expect_refused STATUS STDIN MESSAGE ARGS...: exit STATUS, MESSAGE in the
# first line of stderr, nothing on stdout.
expect_refused() {
    local status=$1 input=$2 message=$3
    shift 3
    run "$input" "$@"
    if [ "$rc" -ne "$status" ] || [ -n "$out" ] || [[ "$(head -n 1 "$tmp/err")" != *"$message"* ]]; then
        fail "polyline $* <<<'${input:0:300}': rc=$rc (expected $status), stdout='${out:0:300}', stderr='$err', expected '$message'"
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

# Writes polylines of pseudo-random points with DIGITS decimals, separated by
# blank lines: COUNT of them, of 0 to 40 points (some of none and of one),
# lat,lng or with LNGLAT lng,lat. A walk from a random start, so that offsets
# are small and large.
random_polylines() {
    awk -v n="$1" -v d="$2" -v lnglat="$3" 'BEGIN {
        srand(11)
        f = "%." d "f,%." d "f\n"
        for (k = 0; k < n; ++k) {
            if (k > 0) print ""
            points = int(41 * rand())
            if (k % 7 == 0) points = k % 2
            lat = 180 * rand() - 90; lng = 360 * rand() - 180
            for (j = 0; j < points; ++j) {
                step = rand() < 0.2 ? 10 : 0.001
                lat += step * (2 * rand() - 1); lng += step * (2 * rand() - 1)
                if (lat > 90) lat = 90; if (lat < -90) lat = -90
                if (lng > 180) lng = 180; if (lng < -180) lng = -180
                if (lnglat) printf f, lng, lat; else printf f, lat, lng
            }
        }
    }'
}

sample='_p~iF~ps|U_ulLnnqC'
sample_points=$'38.5,-120.2\n40.7,-120.95'

case $group in
roundtrip)
    expect_output "$sample_points" "$sample" encode
    expect_output $'# a comment\n  38.5 , -120.2\t\r\n   # indented comment\n+40.7,-120.95\n' \
        "$sample" encode
    expect_output $'-120.2,38.5\n-120.95,40.7\n' "$sample" encode --lnglat
    expect_output "" "" encode
    expect_output "" "$sample_points" decode "$sample"
    expect_output "" $'-120.2,38.5\n-120.95,40.7' decode --lnglat "$sample"
    expect_output "" "" decode ""
    # An argument ends as a line of standard input does: "\r\n" or "\r" dropped.
    expect_output "" "$sample_points" decode $'_p~iF~ps|U_ulLnnqC\r'
    expect_output "" "$sample_points" decode $'_p~iF~ps|U_ulLnnqC\r\n'
    # One polyline per input line, a blank line between them.
    expect_output $'_p~iF~ps|U_ulLnnqC\n??\r\n' $'38.5,-120.2\n40.7,-120.95\n\n0,0' decode
    # A blank line (spaces allowed) ends a polyline; each gives one line.
    expect_output $'38.5,-120.2\n40.7,-120.95\n \t\n\n0,0\n' $'_p~iF~ps|U_ulLnnqC\n\n??' encode
    expect_output $'38.5,-120.2\n40.7,-120.95\n' "$sample" encode -
    # Spaces around a string, a byte-order mark, "-" for standard input.
    expect_output "" "$sample_points" decode $' \t_p~iF~ps|U_ulLnnqC '
    expect_output $' _p~iF~ps|U_ulLnnqC\t\r\n' "$sample_points" decode
    expect_output $'_p~iF~ps|U_ulLnnqC\n' "$sample_points" decode -
    expect_output $'\xEF\xBB\xBF_p~iF~ps|U_ulLnnqC\n' "$sample_points" decode
    expect_output $'\xEF\xBB\xBF38.5,-120.2\n40.7,-120.95\n' "$sample" encode
    # Exact decimals of the whole units: at most N decimals, trailing zeros
    # dropped, no "-0".
    expect_output $'0.3,0\n0.2,0.1\n0,-0.00001\n' $'0.3,0\n0.2,0.1\n0,-0.00001' \
        decode "$("$polyline" encode <<<$'0.3,0\n0.2,0.1\n0,-0.00001')"
    expect_output "" $'39,-120\n41,-121' decode --precision 0 "$("$polyline" encode -p 0 <<<"$sample_points")"
    expect_output "" "1.5,-0.3" decode -p 1 "$("$polyline" encode -p 1 <<<'1.5,-0.3')"
    expect_output "" "-179.999999,89.000001" decode -p 6 --lnglat \
        "$("$polyline" encode -p 6 --lnglat <<<'-179.999999,89.000001')"
    # Coordinates beyond the range, which a string can still hold.
    expect_output "" $'-10737.41824,0\n-21474.83648,0' decode '~~~~~~@?~~~~~~@?'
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
symmetry)
    # decode | encode gives back its input lines byte for byte, and so does
    # decode --geojson | encode --geojson: at every precision, lat,lng and
    # lng,lat, with polylines of no point and of one.
    for precision in 0 1 2 3 4 5 6; do
        for order in "" --lnglat; do
            random_polylines 300 "$precision" "$order" >"$tmp/points"
            # shellcheck disable=SC2086 # no option when empty
            "$polyline" encode -p "$precision" $order "$tmp/points" >"$tmp/lines" ||
                fail "encode -p $precision $order of random polylines"
            [ "$(wc -l <"$tmp/lines")" -eq 300 ] || fail "encode -p $precision $order: not 300 lines"
            # shellcheck disable=SC2086
            "$polyline" decode -p "$precision" $order <"$tmp/lines" | normalise "$precision" >"$tmp/decoded"
            normalise "$precision" <"$tmp/points" | cmp -s - "$tmp/decoded" ||
                fail "decode -p $precision $order does not print the points encoded"
            # shellcheck disable=SC2086
            "$polyline" decode -p "$precision" $order <"$tmp/lines" |
                "$polyline" encode -p "$precision" $order | cmp -s - "$tmp/lines" ||
                fail "decode | encode -p $precision $order changes the lines"
            "$polyline" decode -p "$precision" --geojson <"$tmp/lines" |
                "$polyline" encode -p "$precision" --geojson | cmp -s - "$tmp/lines" ||
                fail "decode --geojson | encode --geojson -p $precision changes the lines"
        done
    done
    # One long polyline, decoded and encoded a piece at a time.
    random_points 50000 5 >"$tmp/points"
    "$polyline" encode "$tmp/points" >"$tmp/lines"
    "$polyline" decode <"$tmp/lines" | "$polyline" encode | cmp -s - "$tmp/lines" ||
        fail "decode | encode of 50003 points changes the line"
    "$polyline" decode --geojson <"$tmp/lines" | "$polyline" encode --geojson | cmp -s - "$tmp/lines" ||
        fail "decode --geojson | encode --geojson of 50003 points changes the line"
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
assert geometries[0]["type"] == "LineString", geometries[0]
assert [(lat, lng) for lng, lat in geometries[0]["coordinates"]] == points
# RFC 7946: a LineString has two positions or more.
assert geometries[1] == {"type": "Point", "coordinates": [0, 0]}, geometries[1]
assert geometries[2] == {"type": "GeometryCollection", "geometries": []}, geometries[2]
PY
    # encode --geojson reads it back, one line per geometry.
    "$polyline" encode -p 6 --geojson <"$tmp/json" | cmp -s - "$tmp/encoded" ||
        fail "encode --geojson of decode --geojson's output"
    # The GeoJSON cases: an input, and the lines it gives, or "!" and the
    # start of the message it is refused with (then nothing is written).
    line='{"type":"LineString","coordinates":[[-120.2,38.5],[-120.95,40.7]]}'
    point='{"type":"Point","coordinates":[1,2]}'
    cases=(
        # Features, FeatureCollections, members in any order, foreign
        # members, an altitude; LineStrings of one position and of none.
        "$line" "$sample"
        '{"coordinates":[[-120.2,38.5,12],[-120.95,40.7,3.5]],"type":"LineString","bbox":[1,2]}' "$sample"
        $'\xEF\xBB\xBF'"$line" "$sample"
        '{"type":"Feature","properties":{"coordinates":[[0,0]],"geometry":{"type":"Point"}},"geometry":'"$line"'}' "$sample"
        '{"properties":null,"geometry":{"coordinates":[0,0],"type":"Point"},"type":"Feature","id":7}' "??"
        '{"type":"LineString","coordinates":[]} {"type":"LineString","coordinates":[[0,0]]}' $'\n??'
        "$point$point" $'_seK_ibE\n_seK_ibE'
        '{"type":"FeatureCollection","features":[]}' ""
        "" ""
        # A null geometry is an empty line: line N is feature N.
        '{"type":"Feature","geometry":null}' ""
        '{"type":"FeatureCollection","features":[{"type":"Feature","geometry":'"$point"'},{"geometry":null,"type":"Feature","properties":{"a":1}},{"type":"Feature","geometry":'"$point"'}]}' $'_seK_ibE\n\n_seK_ibE'
        # All of JSON in what is skipped; escapes in names and types.
        '{"type":"Point","p":{"a":[true,false,null,-0,1.5E+3,0.25e-2,"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\udc00 é"]},"coordinates":[1,2]}' "_seK_ibE"
        $'{\t"typ\\u0065" :\r\n"\\u0050oint" , "coordinates":[ 1 , 2 ] }' "_seK_ibE"
        '{"type":"Point","coordinates":[1e0,2.0e-0]}' "_seK_ibE"
        '{"type":"Point","coordinates":[1e-400,-0]}' "??"
        '{"type":"Point","p":'"$(printf '[%.0s' {1..1000})$(printf ']%.0s' {1..1000})"',"coordinates":[1,2]}' "_seK_ibE"
        # GeoJSON faults, with the line they are found on.
        $'\n\n{"type":"LineString",\n"coordinates":[[1,2],\n[300,4]]}' "!line 5: longitude 300 is out of range (-180 to 180)"
        '{"type":"LineString","coordinates":[[1,-90.5]]}' "!line 1: latitude -90.5 is out of range (-90 to 90)"
        '{"type":"LineString","coordinates":[[1e999,2]]}' "!line 1: longitude 1e999 is out of range (-180 to 180)"
        '{"type":"Polygon","coordinates":[[[1,2]]]}' '!line 1: GeoJSON type "Polygon" is not read'
        '{"type":"Feature","geometry":{"type":"MultiLineString","coordinates":[]}}' '!line 1: GeoJSON type "MultiLineString" is not read'
        '{"type":"Feature","geometry":{"type":"Feature"}}' "!line 1: a Feature's geometry is a LineString or a Point, not a Feature"
        '{"type":"Feature","geometry":7}' "!line 1: a Feature's geometry is an object or null, not a number"
        '{"type":"FeatureCollection","features":[{"type":"LineString","coordinates":[]}]}' "!line 1: a FeatureCollection's feature is a Feature, not a LineString"
        '{"type":"FeatureCollection","features":[null]}' "!line 1: expected a Feature, not null"
        '{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]}]}' "!line 1: a GeometryCollection is read only when empty"
        '{"type":"Point","coordinates":[[1,2]]}' "!line 1: a Point's \"coordinates\" are one position"
        '{"type":"LineString","coordinates":[1,2]}' "!line 1: a LineString's \"coordinates\" are an array of positions"
        '{"type":"LineString","coordinates":[[1,2],3]}' "!line 1: \"coordinates\" mix positions and numbers"
        '{"type":"LineString","coordinates":[[1,2],[3]]}' "!line 1: a position of fewer than two numbers"
        '{"type":"LineString","coordinates":[[1,2,3,4]]}' "!line 1: a position of more than three numbers"
        '{"type":"LineString","coordinates":[["1",2]]}' "!line 1: expected a number, not a string"
        '{"type":1}' '!line 1: the value of "type" is a string, not a number'
        '{"coordinates":[]}' '!line 1: a GeoJSON object without "type"'
        '{"type":"LineString"}' '!line 1: a GeoJSON object without "coordinates"'
        '{"type":"LineString","type":"Point"}' '!line 1: duplicate "type"'
        '[1,2]' "!line 1: expected a GeoJSON object, not an array"
        '{"type":"Point","p":'"$(printf '[%.0s' {1..1024})$(printf ']%.0s' {1..1024})"',"coordinates":[1,2]}' "!line 1: not read: JSON nested more than 1024 deep"
        # Not JSON: nothing of the text is written, not even a whole
        # feature before the fault.
        '{"type":"FeatureCollection","features":[{"type":"Feature","geometry":'"$point"'}' "!line 1: not valid JSON: expected ',' or ']' after an element, not the end of the input"
        $'{"type":"FeatureCollection","features":[\n{"type":"Feature","geometry":'"$point"$'},\n{"type":"Feature","geometry":'"$point"'} x]}' "!line 3: not valid JSON: expected ',' or ']' after an element, not 'x]}'"
        '{"type":"LineString","coordinates":[[1,2],[3,x]]}' "!line 1: not valid JSON: expected a value, not 'x]]}'"
        '{"type":"Point","coordinates":[1,2]x}' "!line 1: not valid JSON: expected ',' or '}' after a member, not 'x}'"
        '{"type":"Point","coordinates":[1,2],}' "!line 1: not valid JSON: expected a member name in quotes, not '}'"
        '{"type" "Point"}' "!line 1: not valid JSON: expected ':' after a member name, not '\"Point\"}'"
        '{"type":"Point","p":tru,"coordinates":[1,2]}' "!line 1: not valid JSON: expected a value, not 'tru,\"coordinates...'"
        '{"type":"Point","coordinates":[01,2]}' "!line 1: not valid JSON: expected ',' or ']' after an element, not '1,2]}'"
        '{"type":"Point","coordinates":[1.,2]}' "!line 1: not valid JSON: invalid number '1.,2]}'"
        '{"type":"Point","coordinates":[-,2]}' "!line 1: not valid JSON: invalid number '-,2]}'"
        '{"type":"Point","coordinates":[.5,2]}' "!line 1: not valid JSON: expected a value, not '.5,2]}'"
        '{"type":"Point","coordinates":[1,2e]}' "!line 1: not valid JSON: invalid number '2e]}'"
        '{"type":"Point","p":"\x","coordinates":[1,2]}' "!line 1: not valid JSON: invalid escape in a string: '\\\\x\",\"coordinates...'"
        '{"type":"Point","p":"\u12x4","coordinates":[1,2]}' "!line 1: not valid JSON: invalid \\u escape in a string: '\\\\u12x4\",\"coordin...'"
        $'{"type":"Point","p":"\xC3(","coordinates":[1,2]}' "!line 1: not valid JSON: a string that is not UTF-8: '\\xc3(\",\"coordinates...'"
        $'{"type":"Point","p":"\xED\xA0\x80","coordinates":[1,2]}' "!line 1: not valid JSON: a string that is not UTF-8"
        '{"type":"Point","p":"abc' "!line 1: not valid JSON: the input ends inside a string"
        # Input text in messages: control characters escaped, cut short.
        $'{"type":"Point","p":"a\tb","coordinates":[1,2]}' "!line 1: not valid JSON: a control character in a string: '\\tb\",\"coordinates...'"
        $'{"type":"Point",\x1b[2J}' "!line 1: not valid JSON: expected a member name in quotes, not '\\x1b[2J}'"
        '{"type":"\u001b[31mRed\r\n\u0000\\"}' '!line 1: GeoJSON type "\x1b[31mRed\r\n\x00\\" is not read'
        '{"type":"'"$(printf 'A%.0s' {1..100})"'"}' '!line 1: GeoJSON type "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA..." is not read'
        '{"type":"Point","coordinates":[1'"$(printf '0%.0s' {1..100})"',2]}' "!line 1: longitude 1$(printf '0%.0s' {1..31})... is out of range"
        '{"type":"Point","coordinates":[1'"$(printf '0%.0s' {1..70000})"',2]}' "!line 1: not read: a number of more than 65536 characters"
    )
    for ((k = 0; k < ${#cases[@]}; k += 2)); do
        if [[ "${cases[k + 1]}" == '!'* ]]; then
            expect_refused 1 "${cases[k]}" "${cases[k + 1]#!}" encode --geojson
        else
            expect_output "${cases[k]}" "${cases[k + 1]}" encode --geojson
        fi
    done
    # A bad text after a good one: the good one is written.
    run $'{"type":"LineString","coordinates":[[1,1]]}\n{"type":"LineString","coordinates":[[1,1],[2,200]]}\n' \
        encode --geojson
    [ "$rc" -eq 1 ] && [ "$out" = "_ibE_ibE" ] && [[ "$err" == "polyline: line 2: latitude 200 is out of range"* ]] ||
        fail "bad second geometry: rc=$rc, stdout='$out', stderr='$err'"
    cat >"$tmp/collection.json" <<JSON
{
  "type": "FeatureCollection",
  "features": [
    {"type": "Feature", "properties": {"name": "a [track]"}, "geometry": $line},
    {
      "type": "Feature",
      "geometry": {
        "type": "LineString",
        "coordinates": [
          [0, 0],
          [0.00001, -0.00001]
        ]
      },
      "properties": {}
    },
    {"type": "Feature", "geometry": {"type": "GeometryCollection", "geometries": []}}
  ]
}
$line
JSON
    run "" encode --geojson "$tmp/collection.json"
    [ "$rc" -eq 0 ] && [ "$out" = "$sample"$'\n??@A\n\n'"$sample" ] ||
        fail "encode --geojson of a FeatureCollection: rc=$rc, stdout='$out', stderr='$err'"
    # FeatureCollections as JSON writers spell them (Python's json: spaces,
    # indents, escapes, members in any order, altitudes, null geometries),
    # of a few MB, so that the input buffer ends inside every kind of token:
    # each feature gives the line that encode --lnglat gives for its points.
    python3 - "$tmp/random.json" "$tmp/random.points" <<'PY'
import json, random, sys
rng = random.Random(5)
features, groups = [], []
for k in range(3000):
    n = rng.choice([0, 1, 2, 5, 40])
    points = [[round(rng.uniform(-180, 180), rng.randint(0, 7)), round(rng.uniform(-90, 90), rng.randint(0, 7))]
              for _ in range(n)]
    kind = rng.random()
    if n == 0 and kind < 0.5:
        geometry = None
    elif n == 0:
        geometry = {"type": "GeometryCollection", "geometries": []}
    elif n == 1 and kind < 0.5:
        geometry = {"type": "Point", "coordinates": points[0] + [rng.uniform(0, 9)] * (k % 2)}
    else:
        geometry = {"type": "LineString", "coordinates": [p + [12.5] * (k % 3 == 0) for p in points]}
    members = [("type", "Feature"), ("geometry", geometry),
               ("properties", {"name": "r\u00f6ad \"%d\"\n\t\u2603 \U0001f600" % k, "v": [1e-7, -0.0, True, None]})]
    rng.shuffle(members)
    features.append(dict(members))
    groups.append("".join("%r,%r\n" % (lng, lat) for lng, lat in points))
# Compact with \u escapes (surrogate pairs too), and indented in UTF-8.
for name, indent, ascii in ((sys.argv[1] + "1", None, True), (sys.argv[1] + "2", "\t", False)):
    with open(name, "w", encoding="utf-8") as out:
        json.dump({"type": "FeatureCollection", "features": features}, out, indent=indent, ensure_ascii=ascii)
with open(sys.argv[2], "w") as out:
    out.write("\n".join(groups))
PY
    "$polyline" encode --lnglat -p 6 "$tmp/random.points" >"$tmp/random.out"
    for k in 1 2; do
        "$polyline" encode --geojson -p 6 "$tmp/random.json$k" | cmp -s - "$tmp/random.out" ||
            fail "encode --geojson of random features ($k): not the lines of their points"
    done
    # The same through a pipe written a few bytes at a time: each read then
    # ends anywhere, inside a name, an escape, a UTF-8 sequence or a number;
    # and a text cut short, whose message must not change either.
    head -c 300000 "$tmp/random.json2" >"$tmp/random.json3"
    chunks='import sys
data, out = open(sys.argv[1], "rb").read(), sys.stdout.buffer
for k in range(0, len(data), 7):
    out.write(data[k:k + 7])
    out.flush()'
    for k in 2 3; do
        "$polyline" encode --geojson -p 6 "$tmp/random.json$k" >"$tmp/whole.out" 2>&1
        python3 -c "$chunks" "$tmp/random.json$k" | "$polyline" encode --geojson -p 6 >"$tmp/chunked.out" 2>&1
        cmp -s "$tmp/chunked.out" "$tmp/whole.out" ||
            fail "encode --geojson of random features ($k) a few bytes at a time: not what the file gives"
    done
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
    expect_refused 1 $'38.5,-120.2\n90.5,0\n' "line 2, column 1: latitude 90.5 is out of range (-90 to 90)" encode
    expect_refused 1 $'0, 180.00001\n' "line 1, column 4: longitude 180.00001 is out of range (-180 to 180)" encode
    # With --lnglat the column is the one the coordinate was written in.
    expect_refused 1 $'-180.5,0\n' "line 1, column 1: longitude -180.5 is out of range (-180 to 180)" encode --lnglat
    expect_refused 1 $'0,90.5\n' "line 1, column 3: latitude 90.5 is out of range (-90 to 90)" encode --lnglat
    expect_refused 1 $'nan,0\n' "line 1, column 1: latitude is not a number" encode
    expect_refused 1 $'0,-inf\n' "line 1, column 3: longitude is infinite" encode
    expect_refused 1 $'0,Infinity\n' "line 1, column 3: longitude is infinite" encode
    expect_refused 1 $'NaN,0\n' "line 1, column 1: longitude is not a number" encode --lnglat
    expect_refused 1 $'1e999,0\n' "line 1, column 1: latitude 1e999 is out of range (-90 to 90)" encode
    # Input text in messages is cut short, its control characters escaped.
    expect_refused 1 "1$(printf '0%.0s' {1..100}),0" "line 1, column 1: latitude 1$(printf '0%.0s' {1..31})... is out of range" encode
    expect_refused 1 "" "polyline: a"$'\\x1b'"[2Jb: No such file or directory" encode $'a\e[2Jb'
    expect_refused 2 "" "polyline: unknown command '\\x1b]0;x\\x07\\r\\n'" $'\e]0;x\a\r\n'
    expect_refused 2 "" "polyline: unexpected argument 'b\\x01'" decode a $'b\x01'
    # decode takes the string itself: a failure for a file's name says so.
    for name in /etc/passwd points.txt; do
        run "" decode "$name"
        [ "$rc" -eq 1 ] && [[ "$(sed -n 2p "$tmp/err")" == "polyline: decode takes the string itself; for the lines of a file: polyline decode < $name" ]] ||
            fail "decode $name: no hint in '$err'"
    done
    run "" decode '_p~iF'
    [ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "decode of a cut string: a hint in '$err'"
    expect_refused 1 "" "No such file or directory" encode "$tmp/missing"
    expect_refused 1 "" "line 1: cannot read $tmp: Is a directory" encode "$tmp"
    "$polyline" decode - <"$tmp" >"$tmp/out" 2>"$tmp/err"
    [ $? -eq 1 ] && [[ "$(cat "$tmp/err")" == *"line 1: cannot read standard input: Is a directory"* ]] ||
        fail "decode of a directory: $(cat "$tmp/err")"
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
    expect_refused 1 $'??\t?\n' "line 1: invalid polyline at byte 2: character outside" decode
    expect_refused 1 $'# a comment\n' "line 1: invalid polyline at byte 0: character outside" decode
    expect_refused 1 $'\xEF\xBB??\n' "line 1: invalid polyline at byte 0: character outside" decode
    # A bad line after good ones: the good ones are written, nothing of the bad one.
    run $'_p~iF~ps|U_ulLnnqC\n_p~iF~ps|U_ulLnn\n??\n' decode
    [ "$rc" -eq 1 ] && [ "$out" = "$sample_points" ] && [[ "$err" == "polyline: line 2: invalid polyline at byte 14: value cut off"* ]] ||
        fail "bad second polyline: rc=$rc, stdout='$out', stderr='$err'"
    # A bad point after many good ones: nothing is written for its polyline.
    { random_points 5000 5; echo "91,0"; } >"$tmp/points"
    expect_refused 1 "" "line 5004, column 1: latitude 91 is out of range" encode "$tmp/points"
    # Polylines before a bad one are written.
    run $'38.5,-120.2\n40.7,-120.95\n\n1,1\n1,x\n' encode
    [ "$rc" -eq 1 ] && [ "$out" = "$sample" ] && [[ "$err" == "polyline: line 5, column 3: expected the longitude"* ]] ||
        fail "bad second polyline of encode: rc=$rc, stdout='$out', stderr='$err'"
    # No point is that long; a comment may be.
    { printf '1,1\n1'; head -c 70000 /dev/zero | tr '\0' ' '; printf ',1\n'; } >"$tmp/long"
    expect_refused 1 "" "line 2: longer than 65536 bytes: not a point" encode "$tmp/long"
    { printf '1,1\n  #'; head -c 200000 /dev/zero | tr '\0' '#'; printf '\n2,2\n'; } >"$tmp/long"
    run "" encode "$tmp/long"
    [ "$rc" -eq 0 ] && [ "$out" = "$("$polyline" encode <<<$'1,1\n2,2')" ] ||
        fail "a long comment: rc=$rc, stdout='$out', stderr='$err'"
    ;;
usage)
    for args in "" "frobnicate" "encode --bogus" "decode -x" "encode --precision" \
        "encode --precision 7" "decode -p -1" "decode --precision=five" "decode -p 5x" \
        "encode a b" "decode a b"; do
        # shellcheck disable=SC2086 # the arguments are split on purpose
        expect_refused 2 "" "polyline: " $args
        [[ "$err" == *"Usage: polyline encode"* ]] || fail "polyline $args: no usage in '$err'"
    done
    for args in "--help" "-h" "encode --help" "decode -h"; do
        # shellcheck disable=SC2086
        run "" $args
        [ "$rc" -eq 0 ] && [[ "$out" == "Usage: polyline encode"* ]] && [ -z "$err" ] ||
            fail "polyline $args: rc=$rc, stdout='$out', stderr='$err'"
    done
    for args in "-V" "encode -V" "decode --version"; do
        # shellcheck disable=SC2086
        run "" $args
        [ "$rc" -eq 0 ] && [[ "$out" == "polyline "[0-9]* ]] || fail "polyline $args: rc=$rc, stdout='$out'"
    done
    run "" --version
    version='^polyline [0-9]+\.[0-9]+\.[0-9]+'$'\n''codec path: [a-zA-Z0-9]+$'
    [ "$rc" -eq 0 ] && [[ "$out" =~ $version ]] || fail "--version: '$out'"
    ;;
streaming)
    # Each result is written before the tool waits for more input: the first
    # answer arrives while the input is still open.
    # expect_live EXPECTED INPUT ARGS...: writes INPUT (a line or more) to the
    # tool, keeps its input open, and wants EXPECTED as the next output line.
    expect_live() {
        local expected=$1 input=$2 answer="" pid
        shift 2
        coproc tool { "$polyline" "$@" 2>&1; }
        pid=$tool_PID
        printf '%s\n' "$input" >&"${tool[1]}"
        IFS= read -r -t 60 answer <&"${tool[0]}"
        [ "$answer" = "$expected" ] || fail "polyline $*: '$answer' before the end of the input, expected '$expected'"
        eval "exec ${tool[1]}>&-"
        cat <&"${tool[0]}" >/dev/null
        wait "$pid" 2>/dev/null
    }
    expect_live "38.5,-120.2" "$sample" decode
    expect_live '{"type":"LineString","coordinates":[[-120.2,38.5],[-120.95,40.7]]}' "$sample" decode --geojson
    expect_live "$sample" $'38.5,-120.2\n40.7,-120.95\n' encode
    expect_live "$sample" '{"type":"LineString","coordinates":[[-120.2,38.5],[-120.95,40.7]]}' encode --geojson
    ;;
write-errors)
    # Every write is checked; the first failure stops the tool with status 1.
    full=/dev/full
    [ -w "$full" ] || { echo "no $full: skipped"; exit 77; }
    for args in "--help" "--version" "encode --help" "decode --version"; do
        # shellcheck disable=SC2086
        "$polyline" $args >"$full" 2>"$tmp/err"
        rc=$?
        [ "$rc" -eq 1 ] && grep -q "polyline: cannot write standard output: No space left on device" "$tmp/err" ||
            fail "polyline $args >$full: rc=$rc, stderr='$(cat "$tmp/err")'"
    done
    expect_full() {
        local name=$1
        shift
        # The input never ends: the tool must stop at the failed write.
        timeout 120 "$@" >"$full" 2>"$tmp/err"
        rc=$?
        [ "$rc" -eq 1 ] && grep -Eq "^polyline: (line [0-9]+|argument): cannot write standard output: No space left on device" "$tmp/err" ||
            fail "$name >$full: rc=$rc, stderr='$(head -c 300 "$tmp/err")'"
    }
    expect_full "decode" bash -c 'yes _p~iF~ps\|U_ulLnnqC | "$0" decode' "$polyline"
    expect_full "decode --geojson" bash -c 'yes _p~iF~ps\|U_ulLnnqC | "$0" decode --geojson' "$polyline"
    expect_full "encode" bash -c 'yes $'"'"'1,1\n'"'"' | "$0" encode' "$polyline"
    expect_full "encode --geojson" bash -c 'yes "{\"type\":\"Point\",\"coordinates\":[1,1]}" | "$0" encode --geojson' "$polyline"
    expect_full "decode STRING" "$polyline" decode "$sample"
    # A failure to write what is left at the end names the last line.
    for args in "encode" "decode" "encode --geojson"; do
        case $args in
        encode) input=$'1,1\n2,2\n' ;;
        decode) input=$'??\n'"$sample"$'\n' ;;
        *) input=$'{"type":"Point",\n"coordinates":[1,1]}\n' ;;
        esac
        # shellcheck disable=SC2086
        printf '%s' "$input" | "$polyline" $args >"$full" 2>"$tmp/err"
        grep -q "^polyline: line 2: cannot write standard output" "$tmp/err" ||
            fail "polyline $args >$full: '$(cat "$tmp/err")', expected line 2"
    done
    ;;
memory)
    [ -x "$peak_memory" ] || { echo "no peak_memory helper given"; exit 2; }
    if ! (ulimit -v 1000000 && "$polyline" --version) >/dev/null 2>&1; then
        echo "the tool does not run under a memory limit here (a sanitizer build?): skipped"
        exit 77
    fi
    # peak ARGS... <INPUT: runs the tool, output thrown away; sets rc and kib.
    peak() {
        "$peak_memory" "$tmp/kib" "$polyline" "$@" >/dev/null 2>"$tmp/err"
        rc=$?
        kib=$(cat "$tmp/kib")
    }
    peak decode </dev/null
    base=$kib
    fixed=$((4 * 1024)) # KiB: the tool's buffers, the library's, and page granularity
    # decode holds the line, plus at most 16 bytes a point.
    random_points 1000000 5 | "$polyline" encode >"$tmp/line"
    bytes=$(wc -c <"$tmp/line")
    points=1000003
    for args in "decode" "decode --geojson" "decode --lnglat -p 6"; do
        # shellcheck disable=SC2086
        peak $args <"$tmp/line"
        limit=$((base + bytes / 1024 + 16 * points / 1024 + fixed))
        echo "$args, one line of $bytes bytes, $points points: peak $kib KiB (the tool alone: $base KiB; bound $limit KiB)"
        [ "$rc" -eq 0 ] && [ "$kib" -le "$limit" ] || fail "$args: rc=$rc, peak $kib KiB > $limit KiB"
    done
    # encode holds the points (16 bytes each), plus at most the output line.
    random_points 1000000 5 >"$tmp/points"
    for args in "encode" "encode -p 6"; do
        # shellcheck disable=SC2086
        peak $args <"$tmp/points"
        limit=$((base + 16 * points / 1024 + bytes / 1024 + fixed))
        echo "$args, $points points: peak $kib KiB (bound $limit KiB)"
        [ "$rc" -eq 0 ] && [ "$kib" -le "$limit" ] || fail "$args: rc=$rc, peak $kib KiB > $limit KiB"
    done
    "$polyline" decode --geojson <"$tmp/line" >"$tmp/json"
    peak encode --geojson <"$tmp/json"
    limit=$((base + 16 * points / 1024 + bytes / 1024 + fixed))
    echo "encode --geojson, $points points: peak $kib KiB (bound $limit KiB)"
    [ "$rc" -eq 0 ] && [ "$kib" -le "$limit" ] || fail "encode --geojson: rc=$rc, peak $kib KiB > $limit KiB"
    # A FeatureCollection is written once read whole: it holds its points
    # (and 8 bytes a feature), not its text.
    {
        echo '{"type":"FeatureCollection","features":['
        "$polyline" decode --geojson <"$tmp/line" | sed 's/^/{"type":"Feature","properties":{"name":"a road"},"geometry":/; s/$/},/'
        echo '{"type":"Feature","geometry":null}]}'
    } >"$tmp/collection"
    peak encode --geojson <"$tmp/collection"
    limit=$((base + 16 * points / 1024 + bytes / 1024 + fixed))
    echo "encode --geojson, a FeatureCollection of $points points: peak $kib KiB (bound $limit KiB)"
    [ "$rc" -eq 0 ] && [ "$kib" -le "$limit" ] || fail "encode --geojson of a FeatureCollection: rc=$rc, peak $kib KiB > $limit KiB"
    # A member that is skipped is not stored: a 200 MB string, a 100 MB
    # number of nested arrays.
    peak encode --geojson < <(
        printf '{"type":"Feature","properties":{"name":"'
        head -c 200000000 /dev/zero | tr '\0' 'a'
        printf '"},"geometry":null}'
    )
    echo "encode --geojson, a 200 MB string: peak $kib KiB (the tool alone: $base KiB)"
    [ "$rc" -eq 0 ] && [ "$kib" -le $((base + fixed)) ] || fail "encode --geojson of a 200 MB string: rc=$rc, peak $kib KiB"

    # Out of memory is a failure with the line, and nothing is written for
    # that polyline: a line of 150 MB ('?' is the point 0,0) under a limit
    # of 100 MB.
    limited() { # limited KIB INPUT_COMMAND TOOL_ARGS...
        local kib=$1 input=$2
        shift 2
        bash -c "$input" | (ulimit -v "$kib" && exec "$polyline" "$@") >"$tmp/out" 2>"$tmp/err"
        rc=$?
    }
    big="head -c 150000000 /dev/zero | tr '\\0' '?'"
    limited 100000 "echo '$sample'; $big; echo; echo '??'" decode
    [ "$rc" -eq 1 ] && [ "$(cat "$tmp/out")" = "$sample_points" ] &&
        [ "$(cat "$tmp/err")" = "polyline: line 2: out of memory" ] ||
        fail "decode of a 150 MB line under 100 MB: rc=$rc, stdout='$(head -c 100 "$tmp/out")', stderr='$(cat "$tmp/err")'"
    limited 100000 "echo '$sample'; $big" decode --geojson
    [ "$rc" -eq 1 ] && [ "$(cat "$tmp/out")" = "$("$polyline" decode --geojson "$sample")" ] &&
        [ "$(cat "$tmp/err")" = "polyline: line 2: out of memory" ] ||
        fail "decode --geojson of a 150 MB line under 100 MB: rc=$rc, stderr='$(cat "$tmp/err")'"
    # encode: 10 million points (160 MB) under the same limit.
    limited 100000 "echo 1,1; echo; yes 0,0 | head -n 10000000; echo; echo 1,1" encode
    [ "$rc" -eq 1 ] && [ "$(cat "$tmp/out")" = "_ibE_ibE" ] &&
        [[ "$(cat "$tmp/err")" =~ ^polyline:\ line\ [0-9]+:\ out\ of\ memory$ ]] ||
        fail "encode of 10 million points under 100 MB: rc=$rc, stdout='$(head -c 100 "$tmp/out")', stderr='$(cat "$tmp/err")'"
    limited 100000 "echo '{\"type\":\"LineString\",\"coordinates\":['; yes '[0,0],' | head -n 10000000; echo '[0,0]]}'" \
        encode --geojson
    [ "$rc" -eq 1 ] && [ ! -s "$tmp/out" ] &&
        [[ "$(cat "$tmp/err")" =~ ^polyline:\ line\ [0-9]+:\ out\ of\ memory$ ]] ||
        fail "encode --geojson of 10 million points under 100 MB: rc=$rc, stderr='$(cat "$tmp/err")'"
    # A 150 MB line is no point: refused without reading it whole.
    limited 100000 "echo 1,1; printf 1; head -c 150000000 /dev/zero | tr '\\0' ' '; echo ,1" encode
    [ "$rc" -eq 1 ] && [ ! -s "$tmp/out" ] &&
        [ "$(cat "$tmp/err")" = "polyline: line 2: longer than 65536 bytes: not a point" ] ||
        fail "encode of a 150 MB line: rc=$rc, stderr='$(cat "$tmp/err")'"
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
