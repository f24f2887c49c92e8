-- polylineencoder_postgis 1.0: polylines to and from PostGIS geometries.
\echo Use "CREATE EXTENSION polylineencoder_postgis" to load this file. \quit

-- The geometries cross as well-known binary: PostGIS writes and reads it
-- (the module calls ST_AsBinary and ST_GeomFromEWKB of the schema that holds
-- the geometry type), the polylineencoder module codes it.

CREATE FUNCTION polyline_encode_wkb(wkb bytea, nprecision int DEFAULT 5)
RETURNS text
AS 'MODULE_PATHNAME', 'polyline_encode_wkb'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION polyline_encode_wkb(bytea, int) IS
'encodes the WKB or EWKB of a LineString or MultiPoint, x = longitude, y = latitude';

CREATE FUNCTION polyline_decode_wkb(encoded text, nprecision int DEFAULT 5)
RETURNS bytea
AS 'MODULE_PATHNAME', 'polyline_decode_wkb'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION polyline_decode_wkb(text, int) IS
'decodes a polyline to the EWKB of a LineString with SRID 4326, x = longitude';

CREATE FUNCTION polyline_encode(geom geometry, nprecision int DEFAULT 5)
RETURNS text
AS 'MODULE_PATHNAME', 'polyline_encode_geometry'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION polyline_encode(geometry, int) IS
'encodes a LineString or MultiPoint (x = longitude, y = latitude), as ST_AsEncodedPolyline does';

CREATE FUNCTION polyline_decode_geometry(encoded text, nprecision int DEFAULT 5)
RETURNS geometry
AS 'MODULE_PATHNAME', 'polyline_decode_geometry'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION polyline_decode_geometry(text, int) IS
'decodes a polyline to a LineString with SRID 4326, every point kept, exact sums';
