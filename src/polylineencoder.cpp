#include "polylineencoder.h"

#include "codec_paths.h"
#include "plain_codec.h"

#include <stdexcept>

// The list operations run the fastest codec path this CPU supports; all
// give the plain form's results and failures (see plain_codec.h). The
// single-value operations are defined in codec_paths.cpp.

namespace detail = polylineencoder_detail;

std::string PolylineEncoder::encode(const Polyline& points)
{
    return detail::encodeList(detail::fastestPath(), points, plain::s_presision);
}

std::string PolylineEncoder::encode(const Polyline& points, int precision)
{
    return detail::encodeList(detail::fastestPath(), points, plain::scaleFor(precision));
}

PolylineEncoder::Polyline PolylineEncoder::decode(const std::string& coords)
{
    return detail::decodeList(detail::fastestPath(), coords, plain::s_presision);
}

PolylineEncoder::Polyline PolylineEncoder::decode(const std::string& coords, int precision)
{
    return detail::decodeList(detail::fastestPath(), coords, plain::scaleFor(precision));
}

void PolylineEncoder::validate(std::string_view coords)
{
    detail::validate(detail::fastestPath(), coords);
}

void PolylineEncoder::encodeTo(std::string& out, const Polyline& points)
{
    encodeTo(out, points, Format{});
}

void PolylineEncoder::encodeTo(std::string& out, const Polyline& points, const Format& format)
{
    encodeTo(out, points.empty() ? nullptr : &points[0].first, points.size(), format);
}

void PolylineEncoder::encodeTo(std::string& out, const double* coords, std::size_t points,
                               const Format& format)
{
    const double scale = plain::scaleFor(format.precision);
    out += plain::encodeList(coords, points, scale, format.order == Order::lngLat);
}

void PolylineEncoder::decodeTo(Polyline& out, std::string_view coords)
{
    decodeTo(out, coords, Format{});
}

void PolylineEncoder::decodeTo(Polyline& out, std::string_view coords, const Format& format)
{
    const double scale = plain::scaleFor(format.precision);
    const Polyline points =
        plain::decodeList(coords, scale, format.order == Order::lngLat, format.sums == Sums::units);
    out.insert(out.end(), points.begin(), points.end());
}

const char* PolylineEncoder::activePath()
{
    return detail::pathName(detail::fastestPath());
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
