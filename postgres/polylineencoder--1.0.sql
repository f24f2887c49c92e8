-- polylineencoder 1.0: polylines to and from float8 arrays and rows.
\echo Use "CREATE EXTENSION polylineencoder" to load this file. \quit

-- Every function is IMMUTABLE STRICT PARALLEL SAFE: a NULL argument gives
-- NULL. Decoding sums whole units exactly: each coordinate is the double
-- nearest to the one the string holds.

CREATE FUNCTION polyline_encode(points float8[], nprecision int DEFAULT 5)
RETURNS text
AS 'MODULE_PATHNAME', 'polyline_encode_array'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION polyline_encode(float8[], int) IS
'encodes an n x 2 array of {latitude, longitude} pairs at nprecision decimals (0 to 6)';

CREATE FUNCTION polyline_decode(encoded text, nprecision int DEFAULT 5)
RETURNS float8[]
AS 'MODULE_PATHNAME', 'polyline_decode_array'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION polyline_decode(text, int) IS
'decodes a polyline to an n x 2 array of {latitude, longitude} pairs';

CREATE FUNCTION polyline_points(encoded text, nprecision int DEFAULT 5)
RETURNS TABLE(n int, lat float8, lng float8)
AS 'MODULE_PATHNAME', 'polyline_points'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE ROWS 100;
COMMENT ON FUNCTION polyline_points(text, int) IS
'decodes a polyline to one row per point, n counting from 1';

CREATE FUNCTION polyline_valid(encoded text)
RETURNS boolean
AS 'MODULE_PATHNAME', 'polyline_valid'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION polyline_valid(text) IS
'whether an encoder could have written the string';

CREATE FUNCTION polyline_validate(encoded text)
RETURNS void
AS 'MODULE_PATHNAME', 'polyline_validate'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION polyline_validate(text) IS
'raises invalid_text_representation, with the byte position, unless polyline_valid()';

-- polyline_agg(lat, lng [, nprecision]): the polyline of a group's points in
-- the aggregate's order (ORDER BY). Rows with a NULL are skipped; no rows
-- give NULL. There is no combine function: the encoding depends on the
-- points' order, and partial states merged from parallel workers would come
-- in no defined order, so the aggregate runs whole in one process.
CREATE FUNCTION polyline_agg_transfn(internal, float8, float8)
RETURNS internal
AS 'MODULE_PATHNAME', 'polyline_agg_transfn'
LANGUAGE C PARALLEL SAFE;

CREATE FUNCTION polyline_agg_transfn(internal, float8, float8, int)
RETURNS internal
AS 'MODULE_PATHNAME', 'polyline_agg_transfn'
LANGUAGE C PARALLEL SAFE;

CREATE FUNCTION polyline_agg_finalfn(internal)
RETURNS text
AS 'MODULE_PATHNAME', 'polyline_agg_finalfn'
LANGUAGE C STRICT PARALLEL SAFE;

CREATE AGGREGATE polyline_agg(lat float8, lng float8) (
    SFUNC = polyline_agg_transfn,
    STYPE = internal,
    FINALFUNC = polyline_agg_finalfn,
    PARALLEL = SAFE
);

CREATE AGGREGATE polyline_agg(lat float8, lng float8, nprecision int) (
    SFUNC = polyline_agg_transfn,
    STYPE = internal,
    FINALFUNC = polyline_agg_finalfn,
    PARALLEL = SAFE
);
