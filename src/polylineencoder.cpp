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

void PolylineEncoder::validate(const std::string& coords)
{
    detail::validate(detail::fastestPath(), coords);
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
