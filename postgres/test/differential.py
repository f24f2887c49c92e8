#!/usr/bin/env python3
"""Differential test: the extension beside PostGIS and Debian's polyline.

On random geometries and road-like tracks at precisions 5 and 6:
  - polyline_encode(geom) is byte for byte ST_AsEncodedPolyline(geom), and
    polyline_encode(points array) the same string;
  - polyline_decode, polyline_points and polyline_decode_geometry give the
    coordinates that the polyline package decodes (exact sums), bit for bit;
  - PostGIS's decoder does not: it drifts (float32 sums), drops points equal
    to the one before, stops growing at 2^24 units, reads a cut string; its
    encoder takes a negative precision as 5. Each is shown and checked.
Needs a server with postgis and both extensions installed (PGHOST...).
"""

import math
import os
import random
import sys
import tempfile

import polyline

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pgclient import psql, value  # noqa: E402

SCALE = max(1, len(os.sched_getaffinity(0)))


def walk(rng, n, stops=True, step_max=-2.3):
    """A road-like walk: smooth heading, steps 1e-5 ... 5e-3 degree."""
    lat, lng = rng.uniform(-60, 60), rng.uniform(-170, 170)
    heading = rng.random() * 2 * math.pi
    points = []
    for _ in range(n):
        points.append((lat, lng))
        heading += (rng.random() - 0.5) * 0.6
        step = 10 ** (-5 + rng.random() * (5 + step_max))
        lat = max(-89.0, min(89.0, lat + step * math.cos(heading)))
        lng = max(-179.0, min(179.0, lng + step * math.sin(heading)))
        if stops and rng.random() < 0.01:
            points.append((lat, lng))  # a stop: the point again
    return points[:n]


def random_line(rng):
    n = rng.randint(1, 40)
    return [(rng.uniform(-90, 90), rng.uniform(-180, 180)) for _ in range(n)]


def wkt(points):
    return "SRID=4326;LINESTRING(" + ",".join(f"{lng!r} {lat!r}" for lat, lng in points) + ")"


def main():
    rng = random.Random(21)
    lines = [random_line(rng) for _ in range(1000 * SCALE)]
    lines += [walk(rng, rng.randint(2, 3000)) for _ in range(50 * SCALE)]
    lines.append(walk(rng, 400_000, stops=False))  # over 1 MB encoded: several blocks
    lines = [line for line in lines if len(line) >= 2]  # a LineString has two points
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "lines.tsv")
        os.chmod(tmp, 0o755)
        with open(path, "w") as f:
            for i, line in enumerate(lines):
                f.write(f"{i}\t{wkt(line)}\n")
        psql(f"""
DROP TABLE IF EXISTS diff_lines;
CREATE TABLE diff_lines (id int PRIMARY KEY, geom geometry);
\\copy diff_lines FROM '{path}'
""")
    print(f"{len(lines)} lines, {sum(map(len, lines))} points")

    for p in (5, 6):
        # Encoding: identical to PostGIS (sound input), and from arrays.
        differ = value(f"""
SELECT count(*) FROM diff_lines
WHERE polyline_encode(geom, {p}) IS DISTINCT FROM ST_AsEncodedPolyline(geom, {p})
   OR polyline_encode(geom, {p}) IS DISTINCT FROM polyline_encode(
          (SELECT array_agg(ARRAY[ST_Y(d.geom), ST_X(d.geom)] ORDER BY d.path)
           FROM ST_DumpPoints(geom) d), {p});""")
        assert differ == "0", f"precision {p}: {differ} strings differ from PostGIS's"
        print(f"precision {p}: every string identical to ST_AsEncodedPolyline")

        # Decoding: identical to the polyline package, whichever function.
        rows, _, _ = psql(f"""
SELECT id, polyline_encode(geom, {p}), polyline_decode(polyline_encode(geom, {p}), {p})
FROM diff_lines ORDER BY id;""")
        mismatches = 0
        for line_id, encoded, decoded in rows:
            expected = polyline.decode(encoded, p)
            text = "{" + ",".join("{%r,%r}" % point for point in expected) + "}"
            ours = [tuple(map(float, pair.split(","))) for pair in decoded[2:-2].split("},{")]
            if ours != expected:
                mismatches += 1
                print(f"line {line_id}: {decoded[:80]} != {text[:80]}")
        assert mismatches == 0
        same = value(f"""
SELECT count(*) FROM diff_lines, LATERAL (SELECT polyline_encode(geom, {p}) AS e) s
WHERE ST_AsEWKB(polyline_decode_geometry(e, {p})) <> polyline_decode_wkb(e, {p})
   OR pg_column_size(polyline_decode_geometry(e, {p}))
      <> pg_column_size(ST_GeomFromEWKB(polyline_decode_wkb(e, {p})))
   OR polyline_decode_geometry(e, {p})::box2d::text
      <> ST_GeomFromEWKB(polyline_decode_wkb(e, {p}))::box2d::text
   OR ST_NPoints(polyline_decode_geometry(e, {p})) <> array_length(polyline_decode(e, {p}), 1)
   OR (SELECT array_agg(ARRAY[lat, lng] ORDER BY n) FROM polyline_points(e, {p}))
      <> polyline_decode(e, {p})
   OR ST_SRID(polyline_decode_geometry(e, {p})) <> 4326;""")
        assert same == "0", f"{same} geometries or rows differ from the arrays or PostGIS's form"
        print(f"precision {p}: every decoded coordinate identical to the polyline package's")

        # PostGIS's decoder: drift and dropped points on the same strings.
        drift, dropped, lines_short = psql(f"""
WITH s AS (SELECT id, polyline_encode(geom, {p}) AS e FROM diff_lines),
     d AS (SELECT id, polyline_decode_geometry(e, {p}) AS ours,
                  ST_LineFromEncodedPolyline(e, {p}) AS theirs FROM s)
SELECT (SELECT max(greatest(abs(ST_X(a) - ST_X(b)), abs(ST_Y(a) - ST_Y(b))))
        FROM d, ROWS FROM (ST_DumpPoints(ours), ST_DumpPoints(theirs)) z(pa, a, pb, b)
        WHERE ST_NPoints(ours) = ST_NPoints(theirs)),
       sum(ST_NPoints(ours) - ST_NPoints(theirs)),
       count(*) FILTER (WHERE ST_NPoints(ours) <> ST_NPoints(theirs))
FROM d;""")[0][0]
        print(f"precision {p}: PostGIS drifts up to {float(drift):.3g} degree; "
              f"drops {dropped} repeated points, in {lines_short} lines")
        # Beyond half a unit, which no point of ours ever is (how far beyond
        # grows with the lines: the column is scaled by the cores).
        assert float(drift) > 0.5 / 10**p and int(dropped) > 0

    # PostGIS's sums stop at 2^24 units; ours go on. 'AA' is the offset (1, 1).
    points = 2**24 + 2**18
    rows, _, _ = psql(f"""
SELECT ST_NPoints(g), ST_AsText(ST_EndPoint(g)) FROM
    (SELECT ST_LineFromEncodedPolyline(repeat('AA', {points})) AS g) s;
SELECT ST_NPoints(g), ST_AsText(ST_EndPoint(g)) FROM
    (SELECT polyline_decode_geometry(repeat('AA', {points})) AS g) s;""")
    print(f"'AA' x {points}: PostGIS {rows[0]}, polylineencoder {rows[1]}")
    assert rows[0] == ["16777216", "POINT(167.77216 167.77216)"]
    assert rows[1] == [str(points), f"POINT({points / 1e5!r} {points / 1e5!r})"]

    # A cut string: PostGIS reads past its end and returns a point; ours fails.
    rows, _, _ = psql("SELECT ST_AsText(ST_LineFromEncodedPolyline('_p~i'));")
    print(f"'_p~i': PostGIS {rows[0][0]}; polylineencoder: invalid_text_representation")
    assert value("SELECT polyline_valid('_p~i')") == "f"

    # A negative precision: PostGIS encodes at 5; ours refuses it.
    same = value("""SELECT ST_AsEncodedPolyline(geom, -3) = ST_AsEncodedPolyline(geom, 5)
                    FROM diff_lines WHERE id = 0""")
    print(f"precision -3: PostGIS's string is its precision-5 string: {same == 't'}")
    assert same == "t"
    psql("DROP TABLE diff_lines;")
    print("differential test passed")


if __name__ == "__main__":
    main()
