#!/usr/bin/env python3
"""Bad and large input for the extension, beyond the pg_regress tables:
  - a 100 MB string: valid, decoded, and cut at its end (the error names
    the byte position in the whole string, past the first blocks);
  - query cancels: statement_timeout stops a long decode, encode and
    validation (interrupts are checked between blocks);
  - no memory kept across rows or errors: a backend that decodes big
    strings, or fails on them, many times over, keeps its size;
  - block joins: a long string decodes to what its points encode.
Needs a server with both extensions installed (PGHOST...).
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pgclient import error_of, psql, value  # noqa: E402

MB = 1 << 20


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def main():
    # A 100 MB string of points (1, 2) and (0, 0) by turns, kept uncompressed.
    psql(f"""
DROP TABLE IF EXISTS big;
CREATE TABLE big (name text PRIMARY KEY, s text);
ALTER TABLE big ALTER COLUMN s SET STORAGE EXTERNAL;
INSERT INTO big VALUES ('100 MB', repeat('_ibE_seK~hbE~reK', {100 * MB // 16})),
                       ('100 MB cut', repeat('_ibE_seK~hbE~reK', {100 * MB // 16}) || '_ib'),
                       ('100 MB bad byte', repeat('_ibE_seK~hbE~reK', {60 * MB // 16}) || ' ' ||
                                           repeat('_ibE_seK~hbE~reK', {40 * MB // 16}));
""")
    points = 100 * MB // 8
    assert value("SELECT polyline_valid(s) FROM big WHERE name = '100 MB'") == "t"
    assert value("SELECT polyline_valid(s) FROM big WHERE name = '100 MB cut'") == "f"
    rows, _, seconds = psql("""
SELECT array_length(d, 1), d[1][1], d[1][2], d[array_length(d, 1)][1],
       d[array_length(d, 1)][2]
FROM (SELECT polyline_decode(s) AS d FROM big WHERE name = '100 MB' OFFSET 0) s;""")
    assert rows[0] == [str(points), "1", "2", "0", "0"], rows
    print(f"100 MB string: {points} points decoded in {seconds:.2f} s (a psql round trip)")
    stderr, _ = error_of("SELECT polyline_decode(s) FROM big WHERE name = '100 MB cut';")
    print(stderr.strip())
    assert "ERROR:  22P02: invalid polyline at byte %d: value cut off" % (100 * MB) in stderr
    stderr, _ = error_of("SELECT polyline_validate(s) FROM big WHERE name = '100 MB bad byte';")
    assert "ERROR:  22P02: invalid polyline at byte %d: character outside" % (60 * MB) in stderr
    stderr, _ = error_of("SELECT polyline_decode_geometry(s) FROM big WHERE name = '100 MB cut';")
    assert "invalid polyline at byte %d" % (100 * MB) in stderr

    # Cancels: each long call stops at statement_timeout, in a fraction of
    # its full time.
    calls = {
        "decode": "SELECT array_length(polyline_decode(s), 1) FROM big WHERE name = '100 MB'",
        "decode to geometry":
            "SELECT ST_NPoints(polyline_decode_geometry(s)) FROM big WHERE name = '100 MB'",
        "points": "SELECT count(*) FROM big, polyline_points(s) WHERE name = '100 MB'",
        "encode": "SELECT length(polyline_encode(polyline_decode(s))) FROM big "
                  "WHERE name = '100 MB'",
    }
    for name, query in calls.items():
        _, _, full = psql(query + ";")
        timeout = max(20, int(full * 1000 / 5))
        stderr, cancelled = error_of(f"SET statement_timeout = {timeout};\n{query};")
        assert "57014" in stderr, stderr
        print(f"cancel during {name}: {full:.2f} s in full, stopped after {cancelled:.2f} s "
              f"(statement_timeout {timeout} ms)")
        assert cancelled < full * 0.8 + 0.1

    # Memory: many decodes and failures in one backend keep it at its size
    # (the library's vectors are on the C++ heap: a leak would show in VmRSS).
    rss = "SELECT substring(pg_read_file('/proc/self/status') FROM 'VmRSS:\\s+(\\d+)');"
    rounds = """
DO $$
DECLARE n int;
BEGIN
    FOR i IN 1..%d LOOP
        SELECT array_length(polyline_decode(s), 1) INTO n FROM t WHERE name = 'whole';
        SELECT ST_NPoints(polyline_decode_geometry(s)) INTO n FROM t WHERE name = 'whole';
        BEGIN
            SELECT array_length(polyline_decode(s), 1) INTO n FROM t WHERE name = 'cut';
        EXCEPTION WHEN invalid_text_representation THEN
            NULL;
        END;
        BEGIN
            SELECT length(polyline_encode(d || '{{NaN,0}}'::float8[])) INTO n FROM t
                WHERE name = 'array';
        EXCEPTION WHEN invalid_parameter_value THEN
            NULL;
        END;
    END LOOP;
END $$;"""
    rows, _, _ = psql(f"""
CREATE TEMP TABLE t AS SELECT 'whole' AS name, left(s, {8 * MB}) AS s, NULL::float8[] AS d
    FROM big WHERE name = '100 MB';
INSERT INTO t SELECT 'cut', s || '_ib' FROM t;
INSERT INTO t SELECT 'array', NULL, polyline_decode(left(s, {MB})) FROM t WHERE name = 'whole';
{rounds % 2}
{rss}
{rounds % 20}
{rss}
""")
    before, after = int(rows[-2][0]), int(rows[-1][0])
    print(f"memory: backend VmRSS {before} KiB after 2 rounds, {after} KiB after 20 more")
    assert after - before < 64 * 1024, "the backend grew: memory kept across rows or errors"

    # Block joins: a long walk's string decodes to its points and encodes back.
    same = value(f"""
CREATE TEMP TABLE w AS
    SELECT array_agg(ARRAY[40 + 1e-5 * (i % 977) + 1e-3 * sin(i), -3 - 1e-5 * i] ORDER BY i) AS a
    FROM generate_series(1, 600000) i;
CREATE TEMP TABLE e AS SELECT a, polyline_encode(a) AS s, polyline_encode(a, 6) AS s6 FROM w;
CREATE TEMP TABLE d AS SELECT *, polyline_decode(s) AS d, polyline_decode(s6, 6) AS d6 FROM e;
SELECT length(s) > 1.5 * {MB} AND polyline_encode(d) = s AND polyline_encode(d6, 6) = s6
       AND (SELECT max(abs(x - y)) <= 0.5e-5 AND max(abs(x - z)) <= 0.5e-6
            FROM unnest(a, d, d6) u(x, y, z))
FROM d;""")
    assert same == "t", "a long string does not decode to its points"
    print("block joins: a 600,000-point walk decodes and encodes back, at precisions 5 and 6")

    psql("DROP TABLE big;")
    print("bad input test passed")


if __name__ == "__main__":
    main()
