// Compiled by types.test.mjs (tsc --noEmit): the declarations describe the
// ES module's functions as a caller uses them.
import {decode, decodeFloat64Array, encode, encodeFloat64Array, fromGeoJSON, PolylineError,
        toGeoJSON, validate, activePath} from 'polylineencoder';
import type {LineString, Pair} from 'polylineencoder';

const s: string = encode([[38.5, -120.2], {lat: 40.7, lng: -120.95}], 5);
const points: Pair[] = decode(s);
const lat: number = points[0][0];
const line: LineString = toGeoJSON(s, 6);
const again: string = fromGeoJSON({type: 'Feature', geometry: line});
const doubles: Float64Array = decodeFloat64Array(s, {order: 'lnglat', precision: 5});
encodeFloat64Array(doubles, {order: 'lnglat'});
validate(again);
const path: string = activePath();
try {
  decode('?');
} catch (e) {
  if (e instanceof PolylineError) {
    const where: number | undefined = e.position ?? e.index;
    console.log(where, lat, path);
  }
}
// @ts-expect-error: the order is one of two names
decodeFloat64Array(s, {order: 'xy'});
