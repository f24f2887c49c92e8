#include "polylineencoder.h"

#include "codec_paths.h"
#include "codec_shared.h"
#include "plain_codec.h"

#include <stdexcept>

// The list operations run the codec path chosen for this CPU (see
// codec_paths.h); every path gives the plain form's results and failures (see
// plain_codec.h). Arguments are checked here, before any path runs.

namespace detail = polylineencoder_detail;

namespace {

// Checks the format (precision, then order, then sums) and gives the paths'
// layout. An enum class holds any value of its underlying type: one outside
// the enumerators would otherwise read as latLng here and lngLat elsewhere.
detail::Layout layoutOf(const PolylineEncoder::Format& format)
{
    using Order = PolylineEncoder::Order;
    using Sums = PolylineEncoder::Sums;
    detail::Layout layout;
    layout.scale = plain::scaleFor(format.precision); // throws for a bad precision
    if (format.order != Order::latLng && format.order != Order::lngLat) {
        throw std::invalid_argument("order == Order::latLng || order == Order::lngLat");
    }
    if (format.sums != Sums::degrees && format.sums != Sums::units) {
        throw std::invalid_argument("sums == Sums::degrees || sums == Sums::units");
    }
    layout.lngLat = format.order == Order::lngLat;
    layout.unitSums = format.sums == Sums::units;
    return layout;
}

const double* firstCoordinate(const PolylineEncoder::Polyline& points)
{
    return points.empty() ? nullptr : &points[0].first;
}

// encode() and decode(): a new result, which the path may leave with spare
// room, and which encode's path makes in the caller's result. (Not one
// public function calling the other: that call would go through the
// library's symbol table.)
std::string encodeNew(const PolylineEncoder::Polyline& points,
                      const PolylineEncoder::Format& format)
{
    return detail::activePath().encode(firstCoordinate(points), points.size(), layoutOf(format));
}

PolylineEncoder::Polyline decodeNew(const std::string& encoded,
                                    const PolylineEncoder::Format& format)
{
    detail::Layout layout = layoutOf(format);
    layout.newResult = true;
    PolylineEncoder::Polyline points;
    detail::activePath().decodeTo(points, encoded, layout);
    return points;
}

} // namespace

std::string PolylineEncoder::encode(const Polyline& points)
{
    return encodeNew(points, Format{});
}

std::string PolylineEncoder::encode(const Polyline& points, int precision)
{
    return encodeNew(points, Format{precision});
}

PolylineEncoder::Polyline PolylineEncoder::decode(const std::string& encoded)
{
    return decodeNew(encoded, Format{});
}

PolylineEncoder::Polyline PolylineEncoder::decode(const std::string& encoded, int precision)
{
    return decodeNew(encoded, Format{precision});
}

void PolylineEncoder::validate(std::string_view encoded)
{
    detail::activePath().validate(encoded);
}

void PolylineEncoder::encodeTo(std::string& out, const Polyline& points)
{
    detail::activePath().encodeTo(out, firstCoordinate(points), points.size(), detail::Layout{});
}

void PolylineEncoder::encodeTo(std::string& out, const Polyline& points, const Format& format)
{
    detail::activePath().encodeTo(out, firstCoordinate(points), points.size(), layoutOf(format));
}

void PolylineEncoder::encodeTo(std::string& out, const double* coords, std::size_t points,
                               const Format& format)
{
    detail::activePath().encodeTo(out, coords, points, layoutOf(format));
}

void PolylineEncoder::decodeTo(Polyline& out, std::string_view encoded)
{
    detail::activePath().decodeTo(out, encoded, detail::Layout{});
}

void PolylineEncoder::decodeTo(Polyline& out, std::string_view encoded, const Format& format)
{
    detail::activePath().decodeTo(out, encoded, layoutOf(format));
}

const char* PolylineEncoder::activePath()
{
    return detail::activePath().name;
}

void PolylineEncoder::addPoint(double latitude, double longitude)
{
    if (!(latitude <= 90.0 && latitude >= -90.0)) {
        throw std::invalid_argument("latitude <= 90.0 && latitude >= -90.0");
    }
    if (!(longitude <= 180.0 && longitude >= -180.0)) {
        throw std::invalid_argument("longitude <= 180.0 && longitude >= -180.0");
    }
    m_polyline.emplace_back(latitude, longitude);
}

std::string PolylineEncoder::encode() const
{
    return encode(m_polyline);
}

const PolylineEncoder::Polyline& PolylineEncoder::polyline() const
{
    return m_polyline;
}

void PolylineEncoder::clear()
{
    m_polyline.clear();
}

// --- Single values: one call from the caller, no path -----------------

namespace {
// The plain form's routines, kept out of line so that the fast cases below
// stay small.
[[gnu::noinline]] std::string encodeValueSlowly(double value)
{
    return plain::encodeValue(value);
}
[[gnu::noinline]] double decodeValueSlowly(std::string_view encoded, std::size_t& index)
{
    return plain::decodeValue(encoded, index);
}

// The single-value calls, old names and new, share these (inlined, not one
// public function calling the other through the library's symbol table).
inline std::string encodeOneValue(double value)
{
    std::int32_t units = 0;
    if (!detail::roundUnits(value * plain::s_presision, units)) {
        return encodeValueSlowly(value); // throws, as the plain form
    }
    const std::uint32_t z = detail::foldSign(static_cast<std::uint32_t>(units));
    const unsigned chars = detail::charsOf(z);
    const std::uint64_t word = detail::spreadChunksShifts(z) + detail::kCharAddend[chars];
    char bytes[8];
    std::memcpy(bytes, &word, 8);
    return std::string(bytes, chars);
}

inline double decodeOneValue(std::string_view encoded, std::size_t& index)
{
    const std::size_t n = encoded.size();
    if (index < n && n - index >= 8) {
        // A value of up to seven characters, read as one 8-byte word.
        const auto* at = reinterpret_cast<const unsigned char*>(encoded.data()) + index;
        for (std::size_t chars = 1; chars <= 7; ++chars) {
            if (detail::closesValue(at[chars - 1])) {
                index += chars;
                return plain::unfoldSign(detail::gatherChunksShifts(detail::chunksAt(at, chars))) /
                       plain::s_presision;
            }
        }
    }
    return decodeValueSlowly(encoded, index); // near the end, or longer than seven characters
}
} // namespace

std::string PolylineEncoder::encodeValue(double value)
{
    return encodeOneValue(value);
}

double PolylineEncoder::decodeValue(std::string_view encoded, std::size_t& index)
{
    // Read from a copy of the position, so that a failed read leaves it as it
    // was (the earlier decode(encoded, index) moves it past the end).
    std::size_t at = index;
    const double value = decodeOneValue(encoded, at);
    index = at;
    return value;
}

std::string PolylineEncoder::encode(double value)
{
    return encodeOneValue(value);
}

double PolylineEncoder::decode(const std::string& encoded, std::size_t& index)
{
    return decodeOneValue(encoded, index);
}

// ABI: version 1.0 exported validate(const std::string&), which the header
// now declares as validate(std::string_view) (source-compatible). Programs
// linked against 1.0 still find the old symbol, defined here under its
// mangled name.
extern "C" POLYLINEENCODER_API void
_ZN15PolylineEncoder8validateERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
    const std::string& coords)
{
    PolylineEncoder::validate(coords);
}
