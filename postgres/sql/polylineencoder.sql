-- polylineencoder: the functions on tables of cases; the expected output is
-- the format's (the documented example, exact sums, every precision).
\set VERBOSITY default

-- Encode and decode: the format's example, an empty list, a point equal to
-- the one before, precisions 0 and 6, the range's ends, halves rounded away
-- from zero.
CREATE TABLE cases (name text, points float8[], nprecision int);
INSERT INTO cases VALUES
    ('example', '{{38.5,-120.2},{40.7,-120.95},{43.252,-126.453}}', 5),
    ('empty', '{}', 5),
    ('repeated point', '{{1,2},{1,2},{1,2}}', 5),
    ('precision 0', '{{38.5,-120.2},{-1.5,2.5}}', 0),
    ('precision 6', '{{38.5,-120.2},{40.7,-120.95}}', 6),
    ('range ends', '{{90,180},{-90,-180},{0,0}}', 5),
    ('halves away from zero', '{{0.000005,-0.000005},{0.000015,-0.000025}}', 5),
    ('beyond the range, within the units', '{{1000,-1000}}', 5);
SELECT name, nprecision, e.encoded, polyline_decode(e.encoded, nprecision) AS decoded,
       polyline_valid(e.encoded) AS valid
FROM cases, LATERAL (SELECT polyline_encode(points, nprecision) AS encoded) e
ORDER BY name;

-- The default precision, named arguments as PostGIS names them, NULLs.
SELECT polyline_encode('{{38.5,-120.2}}') AS default_precision,
       polyline_encode(points => '{{38.5,-120.2}}', nprecision => 6) AS named,
       polyline_encode(NULL::float8[]) IS NULL AS null_points,
       polyline_encode('{{1,2}}', NULL) IS NULL AS null_precision,
       polyline_decode(NULL) IS NULL AS null_text,
       polyline_decode('') AS empty_text;

-- Exact sums: offsets 0.1 then 0.2 give 0.3, not 0.30000000000000004.
SELECT polyline_decode(polyline_encode('{{0.1,0.1},{0.3,0.3}}')) AS exact,
       (polyline_decode(polyline_encode('{{0.1,0.1},{0.3,0.3}}')))[2][1] = 0.3 AS is_point_three;

-- A long string is decoded in blocks: sums beyond one offset (here every
-- value is -2^30 units) are decoded in one call instead, to the same exact
-- sums.
SELECT d[1][1] AS first, d[5000][1] AS in_second_block, d[10000][2] AS last,
       array_length(d, 1) AS points
FROM (SELECT polyline_decode(repeat('~~~~~~@', 20000)) AS d OFFSET 0) s;

-- One row per point, n from 1.
SELECT * FROM polyline_points('_p~iF~ps|U_ulLnnqC_mqNvxq`@');
SELECT count(*) FROM polyline_points('');

-- The aggregate, in the query's order, grouped; NULL rows skipped; no rows
-- give NULL.
CREATE TABLE fixes (trip int, t int, lat float8, lng float8);
INSERT INTO fixes VALUES (1, 3, 43.252, -126.453), (1, 1, 38.5, -120.2), (1, 2, 40.7, -120.95),
                         (2, 1, 1, 2), (2, 2, NULL, 3), (2, 3, 1, 2);
SELECT trip, polyline_agg(lat, lng ORDER BY t) FROM fixes GROUP BY trip ORDER BY trip;
SELECT polyline_agg(lat, lng, 6 ORDER BY t) FROM fixes WHERE trip = 1;
SELECT polyline_agg(lat, lng) IS NULL AS no_rows FROM fixes WHERE false;

-- Parallel safe: workers encode and decode, with the leader's results.
CREATE TABLE many AS
    SELECT i, ARRAY[[i / 100.0, -i / 50.0], [i / 100.0 + 1, 0]]::float8[] AS points
    FROM generate_series(1, 2000) i;
ANALYZE many;
SET parallel_setup_cost = 0; SET parallel_tuple_cost = 0; SET min_parallel_table_scan_size = 0;
SET max_parallel_workers_per_gather = 2;
EXPLAIN (COSTS OFF)
SELECT count(*) FILTER (WHERE polyline_decode(polyline_encode(points)) <> points) AS differ,
       sum(hashtext(polyline_encode(points))) AS hash FROM many;
SELECT count(*) FILTER (WHERE polyline_decode(polyline_encode(points)) <> points) AS differ,
       sum(hashtext(polyline_encode(points))) AS hash FROM many;
SET max_parallel_workers_per_gather = 0; -- the same in one process
SELECT count(*) FILTER (WHERE polyline_decode(polyline_encode(points)) <> points) AS differ,
       sum(hashtext(polyline_encode(points))) AS hash FROM many;
RESET parallel_setup_cost; RESET parallel_tuple_cost; RESET min_parallel_table_scan_size;
RESET max_parallel_workers_per_gather;

-- Validation: each fault with its byte position; decoding reads any byte by
-- the format's rule.
CREATE TABLE strings (name text, encoded text);
INSERT INTO strings VALUES
    ('valid', '_p~iF~ps|U'),
    ('redundant zero chunks', '_?_?'),
    ('cut value', '_p~i'),
    ('odd number of values', '_p~iF'),
    ('outside ? ... ~', '_p~iF ps|U'),
    ('eight characters', '~~~~~~~?~~~~~~~?'),
    ('seventh character beyond the range', '~~~~~~A??');
SELECT name, polyline_valid(encoded) FROM strings ORDER BY name;
-- (polyline_validate's messages are among the errors below.)
SELECT polyline_validate('_p~iF~ps|U');
SELECT polyline_decode(' ?') AS reads_any_byte, polyline_valid(' ?');

-- Errors: each query of the table fails with its SQLSTATE, message and
-- detail.
CREATE FUNCTION error_of(query text, OUT state text, OUT message text, OUT detail text)
LANGUAGE plpgsql AS $$
BEGIN
    EXECUTE query;
    state := 'none';
EXCEPTION WHEN others THEN
    GET STACKED DIAGNOSTICS state = RETURNED_SQLSTATE, message = MESSAGE_TEXT,
                            detail = PG_EXCEPTION_DETAIL;
END $$;
CREATE TABLE bad (query text);
INSERT INTO bad VALUES
    ($$SELECT polyline_encode('{{1,2}}', 7)$$),
    ($$SELECT polyline_decode('??', -1)$$),
    ($$SELECT polyline_encode('{{1,2},{3,NaN}}')$$),
    ($$SELECT polyline_encode('{{1,2},{-Infinity,2}}')$$),
    ($$SELECT polyline_encode('{{20000,0}}')$$),
    ($$SELECT polyline_encode('{{10000,0},{-10000,0}}')$$),
    ($$SELECT polyline_encode('{{1,2},{NULL,4}}')$$),
    ($$SELECT polyline_encode('{{1,2,3}}')$$),
    ($$SELECT polyline_encode('{1,2}')$$),
    ($$SELECT polyline_decode('_p~i')$$),
    ($$SELECT polyline_decode('_p~iF')$$),
    ($$SELECT polyline_decode('_p~iF ps|U')$$),
    ($$SELECT * FROM polyline_points('_p~iF~ps|U_')$$),
    ($$SELECT polyline_validate('~~~~~~A??')$$),
    ($$SELECT polyline_agg(lat, lng, t ORDER BY t) FROM fixes WHERE trip = 1$$),
    ($$SELECT polyline_agg(lat, lng, 9) FROM fixes$$),
    ($$SELECT polyline_agg(lat + 1e6, lng) FROM fixes$$);
SELECT query, e.* FROM bad, error_of(query) e;
