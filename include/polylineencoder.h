// polylineencoder.h - Encoded Polyline Algorithm Format for C++17.
//
// A polyline is a list of (latitude, longitude) points in decimal degrees. Its
// encoded form is a string of printable ASCII characters between "?" (63) and
// "~" (126): for each point, the latitude offset and then the longitude offset
// from the previous point (the first point from (0, 0)), each scaled to whole
// units (0.00001 degree at the default precision of 5 decimals) and written as
// 5-bit chunks, least significant first, one character per chunk.
//
// Exactness: the list encoders round every coordinate to whole units (halves
// away from zero) and write the differences of those units, so the string
// holds every coordinate within half a unit of its input however long the
// list is; rounding errors never add up along it. Decoding with Sums::units
// gives back the double nearest to each coordinate the string holds. decode()
// and Sums::degrees sum the offsets in double arithmetic instead: for
// coordinates within +-180 degrees each addition can add at most 1.4e-14
// degree to that bound.
//
// Error model:
//  - decoding that reaches the end of the string early throws std::out_of_range;
//  - an argument that cannot be stored or encoded throws std::invalid_argument;
//  - the message names the failed condition, and a failed call changes nothing
//    (no partial result is returned, a collector keeps its points, a read
//    position is only moved as documented).
//
// Thread safety: the static operations touch only their arguments and may be
// called from any number of threads at once. A PolylineEncoder object is not
// synchronised: do not change one from two threads at once.

#ifndef POLYLINEENCODER_H
#define POLYLINEENCODER_H

// POLYLINEENCODER_VERSION_MAJOR, _MINOR and _PATCH: the version of this header.
#include "polylineencoder_version.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__GNUC__)
#define POLYLINEENCODER_API __attribute__((visibility("default")))
#else
#define POLYLINEENCODER_API
#endif

class POLYLINEENCODER_API PolylineEncoder {
public:
    // Ordered points, each (latitude, longitude) in decimal degrees.
    using Polyline = std::vector<std::pair<double, double>>;

    // How a pair (or two consecutive doubles) holds a point.
    enum class Order {
        latLng, // (latitude, longitude): the format's order, and Polyline's
        lngLat, // (longitude, latitude): GeoJSON's order
    };

    // How decodeTo sums the decoded offsets into coordinates.
    enum class Sums {
        // Offsets converted to degrees, then summed in double arithmetic, as
        // decode() does: offsets 0.1 then 0.2 give 0.30000000000000004.
        degrees,
        // Whole units summed exactly (64-bit integers), each sum divided once
        // by 10^precision: the double nearest to the exact coordinate, so
        // 0.1 then 0.2 give 0.3. What most other decoders of the format give.
        units,
    };

    // The options of encodeTo and decodeTo. An aggregate:
    // Format{6, Order::lngLat, Sums::units}. Each call that takes a Format
    // checks it first, and throws std::invalid_argument, naming the
    // condition, for a precision outside 0 to 6
    // ("precision >= 0 && precision <= 6"), an order that is neither
    // enumerator ("order == Order::latLng || order == Order::lngLat", e.g.
    // Order(7)) or sums that are neither ("sums == Sums::degrees ||
    // sums == Sums::units"; encoding checks them too), in that order.
    struct Format {
        int precision = 5;           // decimals, 0 to 6
        Order order = Order::latLng; // how the caller's pairs hold a point
        Sums sums = Sums::degrees;   // decoding only
    };

    // --- Collector -----------------------------------------------------

    // Appends the point, stored exactly as passed. Bounds are inclusive.
    // Throws std::invalid_argument, whose message contains the failed check,
    // "latitude <= 90.0 && latitude >= -90.0" (checked first) or
    // "longitude <= 180.0 && longitude >= -180.0"; NaN fails either check.
    // Strong guarantee: on any exception (std::bad_alloc included) the stored
    // list is exactly as it was.
    void addPoint(double latitude, double longitude);

    // Returns the encoding of the stored points at precision 5, as
    // encode(polyline()) does. Does not change the object.
    std::string encode() const;

    // The stored points, in the order added. A live read-only reference: it
    // stays valid for the object's lifetime and shows later changes.
    const Polyline& polyline() const;

    // Removes every stored point but keeps the list's reserved storage.
    void clear();

    // --- List coding ---------------------------------------------------

    // Encodes the points at precision 5 (units of 0.00001 degree). Ranges are
    // not checked: any list is encoded whose coordinates and offsets fit.
    // Throws std::invalid_argument, naming the point and the condition, if a
    // coordinate is NaN or infinite, or if a coordinate or an offset rounds to
    // more than 2^30 - 1 or less than -2^30 units. An empty list gives "".
    // The string's room is reserved as its text is written, from the
    // characters per point so far: it may keep spare capacity, at most a
    // quarter of its size (encodeTo grows a string exactly instead).
    static std::string encode(const Polyline& points);

    // As encode(points), at `precision` decimals (0 to 6): the unit is
    // 10^-precision degree. Throws std::invalid_argument for any other
    // precision, and as encode(points) for a coordinate that cannot be encoded.
    static std::string encode(const Polyline& points, int precision);

    // Decodes a string written at precision 5. Every byte is read by the
    // format's rule (none is rejected; use validate() for that). Coordinates
    // are the running sums, in double arithmetic, of the decoded offsets in
    // degrees, so offsets 0.1 then 0.2 give 0.30000000000000004. The empty
    // string gives an empty list.
    // Throws std::out_of_range if the string ends inside a value, or holds an
    // odd number of values (message "i < coords.size()"). Nothing is returned
    // on failure. A string of over 4096 bytes is read once, not counted first:
    // the list's room is reserved from the points per byte so far, and it may
    // keep spare capacity, at most a quarter of its size (decodeTo grows a
    // list exactly instead).
    static Polyline decode(const std::string& encoded);

    // As decode(encoded), at `precision` decimals (0 to 6): each offset is its
    // whole number of units divided by 10^precision. Throws
    // std::invalid_argument for any other precision, and as decode(encoded).
    static Polyline decode(const std::string& encoded, int precision);

    // Returns if `encoded` is a string that an encoder of this format could
    // have written: every character in "?" ... "~", every value closed before
    // the end, an even number of values, no value longer than seven
    // characters, and a seventh character, if any, of "?" or "@" (the valid
    // range). Redundant zero chunks ("_?" for 0) are accepted. Otherwise
    // throws std::invalid_argument whose message gives the byte position and
    // the fault. Allocates nothing unless it throws.
    static void validate(std::string_view encoded);

    // --- Appending to the caller's string or list ------------------------
    //
    // These give the same results and throw the same exceptions (type and
    // message) as encode() and decode() for the same input, and allocate
    // nothing but the growth of `out`, unless it has the room already: `out`
    // grows at most once, an empty one to exactly the size it needs, one that
    // holds something to at least twice its capacity (so that many appends
    // to one string or list stay linear in time). Encoding a list of more
    // than 128 points also uses scratch memory for its text (one buffer per
    // 64 KiB, together at most the text's size and one buffer more);
    // decoding a string that decodes needs none. On any exception
    // (std::bad_alloc included) `out` keeps its size and contents; its
    // capacity changes only if the call succeeds.

    // Appends the encoding of `points` at precision 5 to `out`: the
    // characters that encode(points) returns.
    static void encodeTo(std::string& out, const Polyline& points);

    // Appends the encoding of `points` at format.precision. With
    // Order::lngLat each pair is read as (longitude, latitude): the string is
    // the one the swapped points give. format.sums is not used. Throws
    // std::invalid_argument for a precision outside 0 to 6, and as
    // encode(points, precision) otherwise (the messages name the latitude and
    // longitude as such, whatever the order).
    static void encodeTo(std::string& out, const Polyline& points, const Format& format);

    // As above, reading `2 * points` doubles from `coords`, two per point in
    // format.order: any contiguous layout of two doubles per point (an array
    // of structs, a row-major n x 2 array). `coords` may be null if `points`
    // is 0.
    static void encodeTo(std::string& out, const double* coords, std::size_t points,
                         const Format& format);

    // Appends the points of `encoded`, decoded at precision 5, to `out`: the
    // points that decode(std::string(encoded)) returns. Any byte is read,
    // NUL included; the view need not be NUL-terminated.
    static void decodeTo(Polyline& out, std::string_view encoded);

    // As above at format.precision, summed as format.sums says, each pair in
    // format.order. With Sums::degrees the coordinates are bit for bit those
    // of decode(encoded, precision). Throws std::invalid_argument for a
    // precision outside 0 to 6, and std::out_of_range as decode() does.
    static void decodeTo(Polyline& out, std::string_view encoded, const Format& format);

    // --- Columns of polylines -------------------------------------------
    //
    // A column in the layout Arrow and numpy use: the values of every line
    // one after the other, and offsets that say where each line ends. Each
    // line's result is exactly what decodeTo or encodeTo gives for it (the
    // codec path is chosen and the format checked once per call, not per
    // line). A line that fails throws what decodeTo or encodeTo throws (type
    // and condition), its message prefixed with "line <i>: " (i from 0), and
    // every output is left exactly as it was, capacity included; so by any
    // other exception (std::bad_alloc included). The outputs grow a bounded
    // number of times per call, not once per line, each time to at least
    // twice their capacity (so that many calls appending to one output stay
    // linear in time) or exactly to the size asked for: the offsets once;
    // `coords` first to room for the values per byte that the first 4 KiB of
    // strings hold, and 1/16 more (a value per 8 bytes at least), then at
    // most three times more; `text` first to room for 8 characters a point
    // (lines of roads and tracks take 5 to 8), then at most once more (no
    // point takes more than 14). A growth copies what the output held into
    // new storage, which replaces the old one when the call succeeds.

    // Appends the points of strings[0] to strings[count - 1], decoded at
    // format.precision and summed as format.sums says, to `coords` (two
    // doubles per point, in format.order) and, for each string, the number of
    // points in `coords` after it to `offsets`: line i is then points
    // [offsets[k + i - 1], offsets[k + i]) of `coords`, where k is the size
    // `offsets` had (append a 0 first for an empty one). `strings` may be
    // null if `count` is 0. Throws std::invalid_argument for a precision
    // outside 0 to 6 and if coords.size() is odd (not whole points), and as
    // decodeTo for a line.
    static void decodeMany(std::vector<double>& coords, std::vector<std::size_t>& offsets,
                           const std::string_view* strings, std::size_t count,
                           const Format& format);

    // Appends the encoding of each line at format.precision (format.sums is
    // not used) to `text` and, for each line, the size of `text` after it to
    // `offsets`. Line i is points [pointOffsets[i], pointOffsets[i + 1]) of
    // `coords` (two doubles per point, in format.order): `pointOffsets` holds
    // lines + 1 numbers, and `coords` at least 2 * pointOffsets[lines]
    // doubles (it may be null if they are none). `pointOffsets` may be null
    // if `lines` is 0. Throws std::invalid_argument for a precision outside
    // 0 to 6, if pointOffsets[i + 1] < pointOffsets[i] (message
    // "line <i>: pointOffsets[i] <= pointOffsets[i + 1]"), and as encodeTo
    // for a line.
    static void encodeMany(std::string& text, std::vector<std::size_t>& offsets,
                           const double* coords, const std::size_t* pointOffsets, std::size_t lines,
                           const Format& format);

    // --- Codec paths ---------------------------------------------------

    // The name of the codec path the list operations and validate() run:
    // "avx512", "avx2Bmi2", "avx2", "portable" (SSE2) on x86-64,
    // "wasmSimd128" in WebAssembly built with SIMD128, "generic" (standard
    // C++) elsewhere. Chosen once, at the first call that needs a
    // path, from the CPU's features. The environment variable
    // POLYLINEENCODER_FORCE_PATH, read then and only then, forces a path by
    // its name; a name that is unknown, or of a path this CPU cannot run, is
    // ignored. Every path gives the same results and exceptions.
    static const char* activePath();

    // --- Single values (precision 5) -----------------------------------

    // Returns the characters of one value: `value` times 100000.0, rounded
    // to whole units (halves away from zero). Never empty; 0 gives "?", and
    // every value strictly between -0.000005 and 0.000005 gives "?".
    // Throws std::invalid_argument if `value` is NaN or infinite (message
    // "std::isfinite(value)"), or if it rounds to more than 2^30 - 1 or less
    // than -2^30 units (message "round(value * 100000.0) >= -1073741824 &&
    // round(value * 100000.0) <= 1073741823").
    static std::string encodeValue(double value);

    // Reads one value starting at position `index` of `encoded`, moves
    // `index` past its last character and returns it in degrees (units
    // divided by 100000.0). Every byte is read: 63 is subtracted with 8-bit
    // wrap-around, the low 5 bits are payload, and the value goes on while
    // the remainder, as a signed 8-bit number, exceeds 31. Payload beyond
    // bit 31 (an eighth or later character) is dropped.
    // Throws std::out_of_range:
    //  - with message "i < coords.size()" (the earlier call's, kept) if
    //    `index` is at or past the end, leaving `index` unchanged;
    //  - if the text ends inside the value, with the message of a failed
    //    bounds-checked std::string access (libstdc++: "basic_string::at:
    //    __n (which is N) >= this->size() (which is N)", N the text's size),
    //    leaving `index` unchanged (the deprecated decode(encoded, index)
    //    leaves it at encoded.size() + 1 instead).
    static double decodeValue(std::string_view encoded, std::size_t& index);

    // The names of these calls before encodeValue and decodeValue: the same
    // results and exceptions. Deprecated because overload resolution picks
    // them by surprise: encode({}) is encode(0.0), "?", not an empty list's
    // "", and a precision in a std::size_t variable selects the single
    // value (std::size_t p = 6; decode(s, p) reads one value and moves p).
    [[deprecated("use encodeValue(value)")]] static std::string encode(double value);
    [[deprecated(
        "use decodeValue(encoded, index), or decode(encoded, int precision)")]] static double
    decode(const std::string& encoded, std::size_t& index);

private:
    Polyline m_polyline;
};

#endif // POLYLINEENCODER_H
