// test_points.h - what several test programs share: a road-like track of
// points, bit-exact comparison of lists, the points in the other order, and
// the string and list that the appending calls append to.

#ifndef POLYLINEENCODER_TESTS_TEST_POINTS_H
#define POLYLINEENCODER_TESTS_TEST_POINTS_H

#include <polylineencoder.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace test_points {

using Polyline = PolylineEncoder::Polyline;

// n points, each a few hundred metres on from the last.
inline Polyline track(std::size_t n)
{
    Polyline points;
    for (std::size_t k = 0; k < n; ++k) {
        const double x = static_cast<double>(k);
        points.emplace_back(45.0 + x * 0.0013, 7.0 - x * 0.0021);
    }
    return points;
}

// Equal point for point and bit for bit (so -0.0 differs from 0.0).
inline bool sameBits(const Polyline& a, const Polyline& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

// The same points as (longitude, latitude) pairs.
inline Polyline swapped(const Polyline& points)
{
    Polyline out;
    for (const auto& p : points) {
        out.emplace_back(p.second, p.first);
    }
    return out;
}

// What the caller's string or list holds before a call appends to it; the
// string is longer than a short string's own room.
const std::string kText = "{\"route\": \"already written";
const Polyline kList{{1.5, -2.5}, {-0.0, 3.25}};

} // namespace test_points

#endif // POLYLINEENCODER_TESTS_TEST_POINTS_H
