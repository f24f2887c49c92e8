// Each codec path against the plain form on a million generated lists, the
// kinds of the benchmark's data among them, at every precision. The heaviest
// test: labelled "heavy" in ctest. POLYLINEENCODER_TEST_SCALE_DOWN=N runs the
// first 1/N of the lists.

#include "differential.h"
#include "scale_down.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace {

using differential::sameOnPoints;
using Polyline = PolylineEncoder::Polyline;

#if defined(__SANITIZE_ADDRESS__)
const int kLists = 100000; // the sanitizers run the same lists, fewer of them
#else
const int kLists = 1000000;
#endif

class Bulk : public differential::PathTest {};

TEST_P(Bulk, MillionGeneratedLists)
{
    std::mt19937_64 rng(20261220);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    Polyline points;
    const long lists = kLists / testScaleDown();
    for (long round = 0; round < lists; ++round) {
        const int precision = static_cast<int>(rng() % 7);
        const double scale = std::pow(10.0, precision);
        const std::size_t n = rng() % 16;
        const int kind = static_cast<int>(rng() % 4);
        points.clear();
        double lat = unit(rng) * 90.0;
        double lng = unit(rng) * 180.0;
        for (std::size_t k = 0; k < n; ++k) {
            if (kind == 0) { // road-like: a few metres to a few hundred
                lat += unit(rng) * 0.003;
                lng += unit(rng) * 0.003;
            } else if (kind == 1) { // anywhere on the globe
                lat = unit(rng) * 90.0;
                lng = unit(rng) * 180.0;
            } else if (kind == 2) { // whole units and halves, both signs
                lat = std::round(unit(rng) * 1000.0) / 2.0 / scale;
                lng = std::round(unit(rng) * 1e9) / 2.0 / scale;
            } else { // the longest values, offsets up to the end of the valid range
                lat = unit(rng) * 536870912.0 / scale;
                lng = unit(rng) * 536870912.0 / scale;
            }
            points.emplace_back(lat, lng);
        }
        if (rng() % 1000 == 0 && n > 0) { // now and then one that cannot be encoded
            const double refused[] = {std::numeric_limits<double>::quiet_NaN(), 2e9 / scale};
            points[rng() % n].second = refused[rng() % 2];
        }
        ASSERT_TRUE(sameOnPoints(path(), points, scale)) << "list " << round;
    }
}

POLYLINEENCODER_INSTANTIATE_PATHS(Bulk);

} // namespace
