// format_model.h - a plain, slow model of the encoded format, written from the
// rules documented in polylineencoder.h with 64-bit arithmetic and no bit
// tricks. The fuzz targets check the library against it bit for bit, so a
// faster implementation that changes any result, exception or read position
// is caught.

#ifndef POLYLINEENCODER_FORMAT_MODEL_H
#define POLYLINEENCODER_FORMAT_MODEL_H

#include <polylineencoder.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace model {

using Polyline = PolylineEncoder::Polyline;

const std::int64_t kMinUnits = -1073741824; // -2^30
const std::int64_t kMaxUnits = 1073741823;  //  2^30 - 1

enum class Read {
    ok,
    notStarted, // the read position was at or past the end: "i < coords.size()"
    cutOff,     // the string ended inside the value
};

// One value as the per-value decoder reads it from position `start`.
struct Value {
    Read outcome = Read::ok;
    std::int64_t units = 0;
    std::size_t end = 0;    // the read position afterwards, also on failure
    std::size_t length = 0; // characters read
    bool inAlphabet = true; // every character in '?' ... '~'
    unsigned char last = 0; // the last character read
};

inline Value readValue(const std::string& coords, std::size_t start)
{
    Value v;
    v.end = start;
    if (start >= coords.size()) {
        v.outcome = Read::notStarted;
        return v;
    }
    std::uint64_t bits = 0;
    for (std::size_t p = start;; ++p) {
        if (p == coords.size()) {
            v.outcome = Read::cutOff;
            v.end = coords.size() + 1;
            return v;
        }
        const unsigned byte = static_cast<unsigned char>(coords[p]);
        const unsigned c = (byte + 256 - 63) % 256;          // minus 63, 8-bit wrap-around
        const int signedC = c < 128 ? int(c) : int(c) - 256; // as a signed 8-bit number
        if (v.length < 7) {                                  // 32 bits hold seven chunks
            bits += std::uint64_t{c % 32} << (5 * v.length);
        }
        ++v.length;
        v.inAlphabet = v.inAlphabet && byte >= 63 && byte <= 126;
        v.last = static_cast<unsigned char>(byte);
        if (signedC <= 31) {
            v.end = p + 1;
            break;
        }
    }
    // Keep 32 bits; an odd number is a negative value stored inverted, and the
    // final halving is an arithmetic shift of the 32-bit signed number.
    std::uint64_t r = bits % 4294967296u;
    if (r % 2 == 1) {
        r = 4294967295u - r;
    }
    const std::int64_t s = r < 2147483648u ? std::int64_t(r) : std::int64_t(r) - 4294967296;
    v.units = s >= 0 ? s / 2 : -((1 - s) / 2); // floor(s / 2)
    return v;
}

// What validate() accepts for one value: written in '?' ... '~', at most
// seven characters, a seventh one only '?' or '@' (redundant zero chunks are
// allowed).
inline bool validValue(const Value& v)
{
    return v.outcome == Read::ok && v.inAlphabet &&
           (v.length < 7 || (v.length == 7 && (v.last == '?' || v.last == '@')));
}

// What the encoder writes for one value: valid and without redundant chunks.
inline bool writtenValue(const Value& v)
{
    return validValue(v) && (v.length == 1 || v.last != '?');
}

// A whole string split into values as the list decoder reads it.
struct Values {
    Read outcome = Read::ok;
    std::vector<Value> values;
    bool valid = true;   // validate() must accept the string
    bool written = true; // an encoder writes exactly this string for decode(string)
};

inline Values readValues(const std::string& coords)
{
    Values out;
    std::int64_t sums[2] = {0, 0};
    std::size_t i = 0;
    while (i < coords.size()) {
        for (int half = 0; half < 2; ++half) {
            const Value v = readValue(coords, i);
            if (v.outcome != Read::ok) {
                out.outcome = v.outcome;
                out.valid = out.written = false;
                return out;
            }
            out.values.push_back(v);
            out.valid = out.valid && validValue(v);
            sums[half] += v.units;
            // Re-encoding needs every running coordinate in the encoder's range.
            out.written = out.written && writtenValue(v) && sums[half] >= kMinUnits &&
                          sums[half] <= kMaxUnits;
            i = v.end;
        }
    }
    return out;
}

// The decoded points: the running sums, in double arithmetic, of the offsets
// divided by the scale.
inline Polyline points(const Values& split, double scale)
{
    Polyline out;
    for (std::size_t k = 0; k + 1 < split.values.size(); k += 2) {
        double lat = static_cast<double>(split.values[k].units) / scale;
        double lng = static_cast<double>(split.values[k + 1].units) / scale;
        if (!out.empty()) {
            lat += out.back().first;
            lng += out.back().second;
        }
        out.emplace_back(lat, lng);
    }
    return out;
}

// How a caller's pairs hold a point, and how decoded coordinates are summed:
// the class's Format in the model's own terms.
struct Layout {
    bool lngLat = false;   // pairs are (longitude, latitude)
    bool unitSums = false; // whole units summed, then divided once
};

// The decoded points in `layout`. Degree sums as points(split, scale). Unit
// sums: the running sums of whole units in 64-bit integers, exact (leaving
// their range would take over 2^32 values), each divided once by the scale.
// The division of two exact doubles (a sum below 2^53, a power of ten up to
// 10^6) is the double nearest to the exact coordinate.
inline Polyline points(const Values& split, double scale, const Layout& layout)
{
    Polyline out;
    if (layout.unitSums) {
        std::int64_t lat = 0;
        std::int64_t lng = 0;
        for (std::size_t k = 0; k + 1 < split.values.size(); k += 2) {
            lat += split.values[k].units;
            lng += split.values[k + 1].units;
            out.emplace_back(static_cast<double>(lat) / scale, static_cast<double>(lng) / scale);
        }
    } else {
        out = points(split, scale);
    }
    if (layout.lngLat) {
        for (auto& point : out) {
            point = {point.second, point.first};
        }
    }
    return out;
}

// The characters of one value of whole units in the valid range.
inline std::string valueText(std::int64_t units)
{
    // Non-negative values become 2u, negative ones -2u - 1.
    std::int64_t z = units >= 0 ? 2 * units : -2 * units - 1;
    std::string out;
    do {
        std::int64_t chunk = z % 32;
        z /= 32;
        if (z > 0) {
            chunk += 32;
        }
        out += static_cast<char>(chunk + 63);
    } while (z > 0);
    return out;
}

// The coordinate in whole units, halves away from zero, if it can be encoded.
inline bool toUnits(double value, double scale, std::int64_t& units)
{
    if (!std::isfinite(value)) {
        return false;
    }
    const double rounded = std::round(value * scale);
    if (!(rounded >= double(kMinUnits) && rounded <= double(kMaxUnits))) {
        return false;
    }
    units = static_cast<std::int64_t>(rounded);
    return true;
}

struct Encoded {
    bool ok = true;
    std::size_t faultPoint = 0; // the first point that cannot be encoded
    std::string text;
};

// The encoding of `points`; with `lngLat` each pair is read as (longitude,
// latitude), and a fault names the point by its index as ever.
inline Encoded encodeList(const Polyline& points, double scale, bool lngLat = false)
{
    Encoded out;
    std::int64_t previous[2] = {0, 0};
    for (std::size_t k = 0; k < points.size(); ++k) {
        const double coordinate[2] = {lngLat ? points[k].second : points[k].first,
                                      lngLat ? points[k].first : points[k].second};
        std::int64_t units[2] = {0, 0};
        bool fits = true;
        for (int half = 0; half < 2; ++half) {
            fits = fits && toUnits(coordinate[half], scale, units[half]) &&
                   units[half] - previous[half] >= kMinUnits &&
                   units[half] - previous[half] <= kMaxUnits;
        }
        if (!fits) {
            out.ok = false;
            out.faultPoint = k;
            out.text.clear();
            return out;
        }
        for (int half = 0; half < 2; ++half) {
            out.text += valueText(units[half] - previous[half]);
            previous[half] = units[half];
        }
    }
    return out;
}

inline double scaleOf(int precision)
{
    double scale = 1.0;
    for (int p = 0; p < precision; ++p) {
        scale *= 10.0;
    }
    return scale;
}

} // namespace model

#endif // POLYLINEENCODER_FORMAT_MODEL_H
