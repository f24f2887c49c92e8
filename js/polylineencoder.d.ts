// Type declarations of the polylineencoder package.

/** A point as [latitude, longitude] (or [longitude, latitude] in GeoJSON). */
export type Pair = [number, number];

/** A point as an object, as @googlemaps/polyline-codec takes it. */
export interface LatLngLiteral {
  lat: number | (() => number);
  lng: number | (() => number);
}

export interface ArrayOptions {
  /** Decimals, 0 to 6 (the unit is 10^-precision degree). Default 5. */
  precision?: number;
  /** How the array holds a point: 'latlng' (the default) or 'lnglat' (GeoJSON's). */
  order?: 'latlng' | 'lnglat';
}

export interface LineString {
  type: 'LineString';
  coordinates: number[][];
}

export interface Feature {
  type: 'Feature';
  geometry: LineString;
  properties?: unknown;
}

/**
 * Every error the package throws is an instance of PolylineError, and also of
 * the built-in type that says what was wrong: TypeError (an argument of the
 * wrong type), RangeError (a coordinate that is NaN, infinite or beyond the
 * format's range, a precision outside 0 to 6, an option outside its values,
 * out of memory) or SyntaxError (a string that is not an encoded polyline, or
 * that ends inside a value).
 */
export declare class PolylineError extends Error {
  constructor(message?: string);
  /** The byte (the string's index) where a string failed. */
  position?: number;
  /** The point whose coordinates failed. */
  index?: number;
}

/**
 * Encodes the points at `precision` decimals (0 to 6, default 5), each
 * [latitude, longitude] or {lat, lng}. The text is byte for byte that of
 * @mapbox/polyline and @googlemaps/polyline-codec on every point they encode
 * correctly. Throws RangeError for a NaN, infinite or out-of-range coordinate
 * (`index` is the point), TypeError for a point that is not two numbers.
 */
export declare function encode(coordinates: ReadonlyArray<Pair | number[] | LatLngLiteral>,
                               precision?: number): string;

/**
 * Decodes a string written at `precision` decimals into [latitude, longitude]
 * arrays, each coordinate the double nearest to the decimal the string holds.
 * Throws SyntaxError if the string ends inside a value, holds an odd number of
 * values, or has a character code above 255 (`position` is the byte).
 */
export declare function decode(str: string, precision?: number): Pair[];

/** Decodes into a GeoJSON LineString, [longitude, latitude] positions. */
export declare function toGeoJSON(str: string, precision?: number): LineString;

/** Encodes a GeoJSON LineString, or a Feature of one ([longitude, latitude] positions). */
export declare function fromGeoJSON(geojson: LineString | Feature, precision?: number): string;

/** Encodes two doubles per point, in `order`, with no object per point. */
export declare function encodeFloat64Array(array: Float64Array, options?: ArrayOptions): string;

/**
 * Decodes into a new Float64Array of two doubles per point, in `order`, with
 * an ArrayBuffer of its own, exactly its size (it can be transferred).
 */
export declare function decodeFloat64Array(str: string, options?: ArrayOptions): Float64Array;

/**
 * Returns if `str` is a string an encoder could have written; otherwise throws
 * SyntaxError with the byte (`position`) and the fault, the library's message.
 */
export declare function validate(str: string): void;

/** The name of the codec path the library runs: 'wasmSimd128' or 'generic'. */
export declare function activePath(): string;
