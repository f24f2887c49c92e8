-- polylineencoder_postgis: geometries to and from polylines, beside PostGIS.
\set VERBOSITY default
CREATE EXTENSION postgis;
CREATE EXTENSION polylineencoder_postgis;

-- Encoded strings as ST_AsEncodedPolyline writes them where its input is
-- sound: LineStrings and MultiPoints, Z and M dropped, either byte order.
CREATE TABLE geoms (name text, geom geometry, nprecision int);
INSERT INTO geoms VALUES
    ('line', 'SRID=4326;LINESTRING(-120.2 38.5,-120.95 40.7,-126.453 43.252)', 5),
    ('line at precision 6', 'SRID=4326;LINESTRING(-120.2 38.5,-120.95 40.7)', 6),
    ('multipoint', 'SRID=4326;MULTIPOINT(-120.2 38.5,-120.95 40.7)', 5),
    ('line Z', 'SRID=4326;LINESTRING Z(-120.2 38.5 1,-120.95 40.7 2)', 5),
    ('multipoint ZM', 'SRID=4326;MULTIPOINT ZM(-120.2 38.5 1 2,-120.95 40.7 3 4)', 5),
    ('empty line', 'SRID=4326;LINESTRING EMPTY', 5);
SELECT name, polyline_encode(geom, nprecision),
       polyline_encode(geom, nprecision) = ST_AsEncodedPolyline(geom, nprecision) AS as_postgis
FROM geoms ORDER BY name;
SELECT polyline_encode_wkb(ST_AsEWKB(geom), 5) = polyline_encode(geom) AS ewkb,
       polyline_encode_wkb(ST_AsBinary(geom, 'XDR'), 5) = polyline_encode(geom) AS big_endian
FROM geoms WHERE name = 'multipoint ZM';


-- The geometry functions find PostGIS whatever the search_path.
SET search_path = pg_catalog;
SELECT public.polyline_encode('SRID=4326;LINESTRING(-120.2 38.5,-120.95 40.7)'::public.geometry);
RESET search_path;

-- Decoding: a LineString with SRID 4326, every point kept (PostGIS drops a
-- point equal to the one before), exact sums; an empty string gives an
-- empty LineString.
SELECT ST_AsEWKT(polyline_decode_geometry('_p~iF~ps|U_ulLnnqC_mqNvxq`@')) AS decoded;
SELECT ST_NPoints(polyline_decode_geometry('??????')) AS ours,
       ST_NPoints(ST_LineFromEncodedPolyline('??????')) AS postgis;
SELECT ST_AsEWKT(polyline_decode_geometry('')) AS empty,
       ST_AsEWKT(polyline_decode_geometry('_p~iF~ps|U')) AS one_point,
       ST_AsEWKT(polyline_decode_geometry('_p~iF~ps|U', 6)) AS precision_6;

-- PostGIS's encoder at precision 7 and with NaN, beside ours (error_of is
-- the polylineencoder test's).
SELECT ST_AsEncodedPolyline('SRID=4326;MULTIPOINT(-120.2 38.5)'::geometry, 7) AS postgis_7,
       ST_AsText(ST_LineFromEncodedPolyline(
           ST_AsEncodedPolyline('SRID=4326;MULTIPOINT(-120.2 38.5)'::geometry, 7), 7)) AS decoded;
SELECT ST_AsEncodedPolyline(ST_SetSRID(ST_MakeLine(ST_MakePoint(0, 0), ST_MakePoint(1, 'NaN')), 4326))
    AS postgis_nan;
CREATE TABLE bad_geoms (query text);
INSERT INTO bad_geoms VALUES
    ($$SELECT polyline_encode('SRID=4326;MULTIPOINT(-120.2 38.5)'::geometry, 7)$$),
    ($$SELECT polyline_encode(ST_MakeLine(ST_MakePoint(0, 0), ST_MakePoint(1, 'NaN')))$$),
    ($$SELECT polyline_encode('POINT(1 2)'::geometry)$$),
    ($$SELECT polyline_encode('POLYGON((0 0,1 0,1 1,0 0))'::geometry)$$),
    ($$SELECT polyline_encode_wkb('\x0102000000', 5)$$),
    ($$SELECT polyline_decode_geometry('_p~i')$$),
    ($$SELECT polyline_decode_geometry('??', 7)$$);
SELECT query, e.* FROM bad_geoms, error_of(query) e;
