// plain_codec.h - the format's steps written directly, one character and one
// point at a time (std::round, one push_back per character, the bounds-checked
// read per character, emplace_back per point).
//
// This is the reference the fast paths are checked against (tests/) and the
// baseline they are measured against (bench/). The library also runs it
// itself for the single-value operations and whenever a fast path sees a
// problem: rerunning the plain routine then throws exactly its exception
// (type, message, position), so the fast paths never build messages of
// their own.

#ifndef POLYLINEENCODER_PLAIN_CODEC_H
#define POLYLINEENCODER_PLAIN_CODEC_H

#include "polylineencoder.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plain {

// The format's constants.
const double s_presision = 100000.0;   // degrees to units of 0.00001 degree
const std::int32_t s_chunkSize = 5;    // payload bits per character
const std::int32_t s_asciiOffset = 63; // added to every chunk ("?")
const std::int32_t s_5bitMask = 0x1f;  // payload bits of a chunk
const std::int32_t s_6bitMask = 0x20;  // continuation flag

// Valid range of one scaled value, so that its left shift stays in 32 bits.
const double s_minUnits = -1073741824.0; // -2^30
const double s_maxUnits = 1073741823.0;  //  2^30 - 1

using Polyline = PolylineEncoder::Polyline;

inline double scaleFor(int precision)
{
    static const double scales[] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0};
    if (precision < 0 || precision > 6) {
        throw std::invalid_argument("precision >= 0 && precision <= 6");
    }
    return scales[precision];
}

inline bool inRange(double units)
{
    return units >= s_minUnits && units <= s_maxUnits;
}

// Two's complement reinterpretation without implementation-defined casts.
inline std::int32_t toSigned(std::uint32_t u)
{
    return u <= 0x7fffffffu ? static_cast<std::int32_t>(u) : -static_cast<std::int32_t>(~u) - 1;
}

inline std::int64_t toSigned64(std::uint64_t u)
{
    return u <= 0x7fffffffffffffffu ? static_cast<std::int64_t>(u)
                                    : -static_cast<std::int64_t>(~u) - 1;
}

// Undoes the sign folding of a read value: flips all bits if the lowest is
// set, then shifts right arithmetically (bit 31 is kept).
inline std::int32_t unfoldSign(std::uint32_t result)
{
    const std::uint32_t flipped = (result & 1u) != 0 ? ~result : result;
    return toSigned((flipped >> 1) | (flipped & 0x80000000u)); // arithmetic shift right
}

// Appends the characters of one value already scaled to whole units, which
// lie in the valid range. The sign is that of the rounded value, so a value
// that rounds to zero is written as "?".
inline void appendUnits(std::string& out, std::int32_t units)
{
    std::uint32_t rest = static_cast<std::uint32_t>(units) << 1;
    if (units < 0) {
        rest = ~rest;
    }
    // rest < 2^31 here, so the logical shift equals the arithmetic one.
    for (;;) {
        const std::uint32_t next = rest >> s_chunkSize;
        std::uint32_t chunk = rest & static_cast<std::uint32_t>(s_5bitMask);
        if (next > 0) {
            chunk |= static_cast<std::uint32_t>(s_6bitMask);
        }
        out.push_back(static_cast<char>(chunk + static_cast<std::uint32_t>(s_asciiOffset)));
        if (next == 0) {
            return;
        }
        rest = next;
    }
}

// Throws what std::string::at throws for position p of a string of n bytes,
// so that reading a std::string_view fails with the same message.
[[noreturn]] inline void throwAt(std::size_t p, std::size_t n)
{
#if defined(__GLIBCXX__)
    char message[128];
    std::snprintf(message, sizeof message,
                  "basic_string::at: __n (which is %zu) >= this->size() (which is %zu)", p, n);
    throw std::out_of_range(message);
#else
    std::string(n, '\0').at(p); // another library's message: let its string say it
    throw std::out_of_range("basic_string::at");
#endif
}

// Reads one value's whole units, moving `i` past it; see decode(coords, i).
inline std::int32_t readUnits(std::string_view coords, std::size_t& i)
{
    if (!(i < coords.size())) {
        throw std::out_of_range("i < coords.size()");
    }
    std::uint32_t result = 0;
    std::int32_t shift = 0;
    bool more = true;
    while (more) {
        const std::size_t p = i;
        i = p + 1;
        if (p >= coords.size()) {
            throwAt(p, coords.size()); // the string's bounds-checked access
        }
        const auto byte = static_cast<unsigned char>(coords[p]);
        // The byte minus 63 with 8-bit wrap-around, taken as unsigned.
        const std::uint32_t c = (byte - static_cast<std::uint32_t>(s_asciiOffset)) & 0xffu;
        if (shift < 32) {
            result |= (c & static_cast<std::uint32_t>(s_5bitMask)) << shift;
            shift += s_chunkSize;
        }
        // "Greater than 31 as a signed 8-bit number": 32 ... 127.
        more = c > 31 && c < 128;
    }
    return unfoldSign(result);
}

// Scales a coordinate to whole units, halves away from zero, or throws.
inline double coordinateUnits(double value, double scale, std::size_t index, const char* name)
{
    if (!std::isfinite(value)) {
        throw std::invalid_argument("point " + std::to_string(index) + ": std::isfinite(" + name +
                                    ")");
    }
    const double units = std::round(value * scale);
    if (!inRange(units)) {
        throw std::invalid_argument("point " + std::to_string(index) + ": " + name +
                                    " units >= -1073741824 && " + name + " units <= 1073741823");
    }
    return units;
}

// The difference of two in-range unit counts, checked against the valid range.
inline std::int32_t offsetUnits(double units, double previous, std::size_t index, const char* name)
{
    const double offset = units - previous; // exact: both are integers below 2^31
    if (!inRange(offset)) {
        throw std::invalid_argument("point " + std::to_string(index) + ": " + name +
                                    " offset >= -1073741824 && " + name +
                                    " offset <= 1073741823 units");
    }
    return static_cast<std::int32_t>(offset);
}

// Encodes `points` points of two doubles each from `v`; with `lngLat` each
// pair is (longitude, latitude).
inline std::string encodeList(const double* v, std::size_t points, double scale, bool lngLat)
{
    std::string out;
    double previousLat = 0.0;
    double previousLng = 0.0;
    for (std::size_t k = 0; k < points; ++k) {
        const double latitude = v[2 * k + (lngLat ? 1 : 0)];
        const double longitude = v[2 * k + (lngLat ? 0 : 1)];
        const double lat = coordinateUnits(latitude, scale, k, "latitude");
        const double lng = coordinateUnits(longitude, scale, k, "longitude");
        appendUnits(out, offsetUnits(lat, previousLat, k, "latitude"));
        appendUnits(out, offsetUnits(lng, previousLng, k, "longitude"));
        previousLat = lat;
        previousLng = lng;
    }
    return out;
}

inline std::string encodeList(const Polyline& points, double scale)
{
    return encodeList(points.empty() ? nullptr : &points[0].first, points.size(), scale, false);
}

// Decodes `coords` into a new list. With `unitSums` each coordinate is the
// exact running sum of whole units (64-bit, wrapping past 2^63) converted to
// double and divided by the scale; otherwise the sum of the offsets in
// degrees. With `lngLat` each pair is (longitude, latitude).
inline Polyline decodeList(std::string_view coords, double scale, bool lngLat, bool unitSums)
{
    Polyline points;
    std::size_t i = 0;
    std::uint64_t unitLat = 0;
    std::uint64_t unitLng = 0;
    while (i < coords.size()) {
        const std::int32_t a = readUnits(coords, i);
        const std::int32_t b = readUnits(coords, i);
        double lat = 0.0;
        double lng = 0.0;
        if (unitSums) {
            unitLat += static_cast<std::uint64_t>(static_cast<std::int64_t>(a));
            unitLng += static_cast<std::uint64_t>(static_cast<std::int64_t>(b));
            lat = static_cast<double>(toSigned64(unitLat)) / scale;
            lng = static_cast<double>(toSigned64(unitLng)) / scale;
        } else {
            lat = a / scale;
            lng = b / scale;
            if (!points.empty()) {
                lat += lngLat ? points.back().second : points.back().first;
                lng += lngLat ? points.back().first : points.back().second;
            }
        }
        points.emplace_back(lngLat ? lng : lat, lngLat ? lat : lng);
    }
    return points;
}

inline Polyline decodeList(std::string_view coords, double scale)
{
    return decodeList(coords, scale, false, false);
}

[[noreturn]] inline void invalidAt(std::size_t position, const char* fault)
{
    throw std::invalid_argument("invalid polyline at byte " + std::to_string(position) + ": " +
                                fault);
}

// See PolylineEncoder::validate.
inline void validate(std::string_view coords)
{
    const std::size_t n = coords.size();
    std::size_t values = 0;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t start = i;
        for (std::size_t length = 1;; ++length, ++i) {
            if (i == n) {
                invalidAt(start, "value cut off by the end of the string");
            }
            const auto byte = static_cast<unsigned char>(coords[i]);
            if (byte < 63 || byte > 126) {
                invalidAt(i, "character outside '?' ... '~'");
            }
            const bool more = byte - 63u > 31u;
            if (length == 7 && more) {
                invalidAt(i, "value longer than seven characters");
            }
            if (length == 7 && byte > '@') {
                invalidAt(
                    i, "seventh character of a value is not '?' or '@' (beyond the valid range)");
            }
            if (!more) {
                ++i;
                break;
            }
        }
        ++values;
    }
    if (values % 2 != 0) {
        invalidAt(n, "odd number of values (the last point has no longitude)");
    }
}

// See PolylineEncoder::encode(double).
inline std::string encodeValue(double value)
{
    if (!std::isfinite(value)) {
        throw std::invalid_argument("std::isfinite(value)");
    }
    const double units = std::round(value * s_presision);
    if (!inRange(units)) {
        throw std::invalid_argument("round(value * 100000.0) >= -1073741824 && "
                                    "round(value * 100000.0) <= 1073741823");
    }
    std::string out;
    appendUnits(out, static_cast<std::int32_t>(units));
    return out;
}

// See PolylineEncoder::decode(coords, i).
inline double decodeValue(std::string_view coords, std::size_t& i)
{
    return readUnits(coords, i) / s_presision;
}

} // namespace plain

#endif // POLYLINEENCODER_PLAIN_CODEC_H
