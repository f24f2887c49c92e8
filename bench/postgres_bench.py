#!/usr/bin/env python3
"""SQL benchmark: the PostgreSQL extension beside PostGIS, in one server.

    PGHOST=... /usr/bin/python3 bench/postgres_bench.py [--quick] [--reps N]

Loads the peer benchmark's datasets (../shared/peerbench/gen_data.py: the
1,000,000-point `track`, 100,000 ten-point lines `many`) into tables, then
times each query in one session as the median of N runs, interleaved
with its baseline and its PostGIS counterpart. Each query is
timed beside a baseline that reads the same rows (a count of the column,
which does not detoast it, so that both sides pay for reading their values;
for the aggregates a count in the same order, which sorts as they do); the
baseline's time is subtracted before the rates and ratios are computed. The results of the two sides are checked to
be identical first (the strings; the points of the decoded geometries,
which PostGIS drops or moves, are counted instead).

Needs a server with postgis and both extensions installed (PGHOST...);
`--quick` uses small datasets (a smoke run).
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GEN_DATA = os.path.join(ROOT, "..", "shared", "peerbench", "gen_data.py")


def psql(sql):
    result = subprocess.run(
        ["psql", "-X", "-q", "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1", "-f", "-"],
        input=sql, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"psql failed:\n{result.stderr}")
    return [line.split("\t") for line in result.stdout.splitlines() if line]


def read_points(path):
    """The polylines of a .pts file: lists of (lat, lng) strings."""
    lines, current = [], []
    with open(path) as f:
        for row in f:
            row = row.strip()
            if not row:
                if current:
                    lines.append(current)
                current = []
                continue
            current.append(row.split(","))
    if current:
        lines.append(current)
    return lines


def load(data_dir, tmp):
    track = read_points(os.path.join(data_dir, "track.pts"))[0]
    many = read_points(os.path.join(data_dir, "many.pts"))
    track_tsv = os.path.join(tmp, "track.tsv")
    many_tsv = os.path.join(tmp, "many.tsv")
    with open(track_tsv, "w") as f:
        for t, (lat, lng) in enumerate(track):
            f.write(f"{t}\t{lat}\t{lng}\n")
    with open(many_tsv, "w") as f:
        for i, line in enumerate(many):
            for t, (lat, lng) in enumerate(line):
                f.write(f"{i}\t{t}\t{lat}\t{lng}\n")
    psql(f"""
DROP TABLE IF EXISTS bench_fixes, bench_lines, bench_strings;
CREATE TABLE bench_fixes (t int, lat float8, lng float8, geom geometry(Point, 4326));
\\copy bench_fixes (t, lat, lng) FROM '{track_tsv}'
UPDATE bench_fixes SET geom = ST_SetSRID(ST_MakePoint(lng, lat), 4326);
CREATE TEMP TABLE many_fixes (id int, t int, lat float8, lng float8);
\\copy many_fixes FROM '{many_tsv}'
CREATE TABLE bench_lines (dataset text, id int, geom geometry(LineString, 4326));
INSERT INTO bench_lines SELECT 'track', 0, ST_MakeLine(geom ORDER BY t) FROM bench_fixes;
INSERT INTO bench_lines
    SELECT 'many', id, ST_SetSRID(ST_MakeLine(ST_MakePoint(lng, lat) ORDER BY t), 4326)
    FROM many_fixes GROUP BY id;
CREATE TABLE bench_strings AS
    SELECT dataset, id, ST_AsEncodedPolyline(geom) AS encoded FROM bench_lines;
VACUUM ANALYZE bench_fixes, bench_lines, bench_strings;
""")
    # The strings are the peer benchmark's own.
    with open(os.path.join(data_dir, "track.enc")) as f:
        expected = f.readline().strip()
    got = psql("SELECT md5(encoded) = md5($e$" + expected + "$e$) FROM bench_strings "
               "WHERE dataset = 'track';")
    assert got == [["t"]], "PostGIS's track string is not the dataset's"
    return len(track), sum(map(len, many))


TIMER = """
CREATE OR REPLACE FUNCTION pg_temp.median_ms(queries text[], reps int) RETURNS SETOF float8
LANGUAGE plpgsql AS $$
DECLARE t0 timestamptz; times float8[] := array_fill(0::float8, ARRAY[array_length(queries, 1), reps]);
BEGIN
    FOR k IN 1..array_length(queries, 1) LOOP
        EXECUTE queries[k]; -- a warm-up run
    END LOOP;
    FOR i IN 1..reps LOOP -- interleaved: the queries of one run see the same machine
        FOR k IN 1..array_length(queries, 1) LOOP
            t0 := clock_timestamp();
            EXECUTE queries[k];
            times[k][i] := extract(epoch FROM clock_timestamp() - t0) * 1000;
        END LOOP;
    END LOOP;
    FOR k IN 1..array_length(queries, 1) LOOP
        RETURN NEXT (SELECT percentile_cont(0.5) WITHIN GROUP (ORDER BY times[k][i])
                     FROM generate_series(1, reps) i);
    END LOOP;
END $$;
"""

# (name, dataset, baseline, PostGIS, polylineencoder, goal): each query
# reads the rows of one dataset; {d} is its name.
QUERIES = [
    ("encode geometry", "track",
     "SELECT count(geom) FROM bench_lines WHERE dataset = 'track'",
     "SELECT sum(octet_length(ST_AsEncodedPolyline(geom))) FROM bench_lines "
     "WHERE dataset = 'track'",
     "SELECT sum(octet_length(polyline_encode(geom))) FROM bench_lines WHERE dataset = 'track'",
     8),
    ("encode geometry", "many",
     "SELECT count(geom) FROM bench_lines WHERE dataset = 'many'",
     "SELECT sum(octet_length(ST_AsEncodedPolyline(geom))) FROM bench_lines "
     "WHERE dataset = 'many'",
     "SELECT sum(octet_length(polyline_encode(geom))) FROM bench_lines WHERE dataset = 'many'",
     8),
    ("decode to geometry", "track",
     "SELECT count(encoded) FROM bench_strings WHERE dataset = 'track'",
     "SELECT sum(ST_NPoints(ST_LineFromEncodedPolyline(encoded))) FROM bench_strings "
     "WHERE dataset = 'track'",
     "SELECT sum(ST_NPoints(polyline_decode_geometry(encoded))) FROM bench_strings "
     "WHERE dataset = 'track'",
     2),
    ("decode to geometry", "many",
     "SELECT count(encoded) FROM bench_strings WHERE dataset = 'many'",
     "SELECT sum(ST_NPoints(ST_LineFromEncodedPolyline(encoded))) FROM bench_strings "
     "WHERE dataset = 'many'",
     "SELECT sum(ST_NPoints(polyline_decode_geometry(encoded))) FROM bench_strings "
     "WHERE dataset = 'many'",
     2),
    ("aggregate rows", "track",
     "SELECT count(t ORDER BY t) FROM bench_fixes",
     "SELECT octet_length(ST_AsEncodedPolyline(ST_MakeLine(geom ORDER BY t))) FROM bench_fixes",
     "SELECT octet_length(polyline_agg(lat, lng ORDER BY t)) FROM bench_fixes",
     3),
    ("decode to float8[]", "track",
     "SELECT count(encoded) FROM bench_strings WHERE dataset = 'track'",
     None,
     "SELECT sum(array_length(polyline_decode(encoded), 1)) FROM bench_strings "
     "WHERE dataset = 'track'",
     None),
    ("decode to float8[]", "many",
     "SELECT count(encoded) FROM bench_strings WHERE dataset = 'many'",
     None,
     "SELECT sum(array_length(polyline_decode(encoded), 1)) FROM bench_strings "
     "WHERE dataset = 'many'",
     None),
]


def quote(sql):
    return "$q$" + sql + "$q$"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small datasets (a smoke run)")
    parser.add_argument("--reps", type=int, default=7, help="runs per query (median)")
    parser.add_argument("--keep", action="store_true", help="keep the tables for inspection")
    args = parser.parse_args()
    env = dict(os.environ)
    if args.quick:
        env.update(PB_TRACK_POINTS="20000", PB_GLOBAL_POINTS="1000", PB_MANY_LINES="2000")
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o755)
        subprocess.run([sys.executable, GEN_DATA, tmp], check=True, env=env,
                       stdout=subprocess.DEVNULL)
        points = dict(zip(("track", "many"), load(tmp, tmp)))

    # Identical strings; the decoded points PostGIS keeps.
    rows = psql("""
SELECT dataset, count(*) FILTER (WHERE polyline_encode(geom) <> ST_AsEncodedPolyline(geom))
FROM bench_lines GROUP BY dataset ORDER BY dataset;
SELECT dataset, sum(ST_NPoints(polyline_decode_geometry(encoded))),
       sum(ST_NPoints(ST_LineFromEncodedPolyline(encoded)))
FROM bench_strings GROUP BY dataset ORDER BY dataset;
SELECT polyline_agg(lat, lng ORDER BY t) = ST_AsEncodedPolyline(ST_MakeLine(geom ORDER BY t))
FROM bench_fixes;""")
    assert rows[0][1] == "0" and rows[1][1] == "0", "strings differ from PostGIS's"
    assert rows[-1] == ["t"], "the aggregate's string differs from PostGIS's"
    for dataset, ours, theirs in rows[2:4]:
        print(f"{dataset}: decoded points: polylineencoder {ours}, PostGIS {theirs}")

    timings = []
    for name, dataset, baseline, postgis, ours, goal in QUERIES:
        queries = [q for q in (baseline, postgis, ours) if q]
        result = psql(TIMER + f"SELECT * FROM pg_temp.median_ms(ARRAY[{', '.join(map(quote, queries))}], {args.reps});")
        medians = [float(row[0]) for row in result]
        if not postgis:
            medians.insert(1, float("nan"))
        timings += medians

    version = psql("SELECT postgis_lib_version(), current_setting('server_version');")[0]
    print(f"\nPostGIS {version[0]}, PostgreSQL {version[1]}; median of {args.reps} runs, "
          "baseline subtracted; M points/s")
    print(f"| query | rows | baseline ms | PostGIS ms | polylineencoder ms | PostGIS | "
          f"polylineencoder | ratio | goal |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    failed = []
    for k, (name, dataset, _, postgis, _, goal) in enumerate(QUERIES):
        base, theirs, ours = timings[3 * k: 3 * k + 3]
        n = points[dataset]
        ours_net = max(ours - base, 1e-3)
        rate_ours = n / ours_net / 1e3 if ours - base > 0.05 else float("nan")
        rows_text = "1 line" if dataset == "track" and "aggregate" not in name else (
            f"{n:,} rows" if "aggregate" in name else f"{n // 10:,} lines")
        if postgis:
            theirs_net = max(theirs - base, 1e-3)
            ratio = theirs_net / ours_net if rate_ours == rate_ours else float("nan")
            rate_theirs = f"{n / theirs_net / 1e3:.1f}"
            ratio_text = f"{ratio:.1f}x" if ratio == ratio else "-"
            if goal and not ratio >= goal:
                failed.append(f"{name} ({dataset}): {ratio:.1f}x, goal {goal}x")
        else:
            rate_theirs, ratio_text = "-", "-"
        print(f"| {name} ({dataset}) | {rows_text} | {base:.1f} | "
              f"{theirs:.1f} | {ours:.1f} | {rate_theirs} | {rate_ours:.1f} | {ratio_text} | "
              f"{str(goal) + 'x' if goal else '-'} |".replace("| nan |", "| - |"))
    if not args.keep:
        psql("DROP TABLE bench_fixes, bench_lines, bench_strings;")
    if failed and not args.quick:
        print("below the goal: " + "; ".join(failed))


if __name__ == "__main__":
    main()
