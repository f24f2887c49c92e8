// List encoding of arbitrary doubles at every precision, and per-value
// encoding of the same doubles, checked against the format model: the same
// string, or std::invalid_argument naming the first
// point that cannot be encoded. Every point of an encoded list decodes back to
// within half a unit (plus the decoder's double sums), and the string passes
// validate() and re-encodes to itself.
//
// Input: one byte that chooses the precision (0 to 6, or an arbitrary int
// from the next four bytes), then the points.

#include "format_model.h"
#include "fuzz_support.h"

#include <polylineencoder.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// Half a unit, plus the rounding of the scaling and of the decoder's running
// double sums: each operation errs by at most half an ulp of the largest
// magnitude seen so far.
void checkWithinHalfUnit(const fuzz::Polyline& input, const fuzz::Polyline& decoded, double scale)
{
    FUZZ_CHECK(decoded.size() == input.size());
    const double eps = std::numeric_limits<double>::epsilon();
    double largest = 1.0;
    for (std::size_t k = 0; k < input.size(); ++k) {
        largest = std::max({largest, std::abs(input[k].first), std::abs(input[k].second),
                            std::abs(decoded[k].first), std::abs(decoded[k].second)});
        const double bound = 0.5 / scale + 2.0 * static_cast<double>(k + 2) * eps * largest;
        FUZZ_CHECK(std::abs(decoded[k].first - input[k].first) <= bound);
        FUZZ_CHECK(std::abs(decoded[k].second - input[k].second) <= bound);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Reader in(data, size);
    const std::uint8_t choice = in.byte();
    int precision = choice % 8;
    if (precision == 7) {
        precision = in.take<std::int32_t>();
    }
    const bool supported = precision >= 0 && precision <= 6;
    const double scale = model::scaleOf(supported ? precision : 5);

    fuzz::Polyline points;
    double previousLat = 0.0;
    double previousLng = 0.0;
    while (!in.empty()) {
        previousLat = fuzz::coordinate(in, scale, previousLat);
        previousLng = fuzz::coordinate(in, scale, previousLng);
        points.emplace_back(previousLat, previousLng);
    }

    // The per-value encoder, at precision 5, on the same coordinates.
    for (const auto& point : points) {
        for (const double value : {point.first, point.second}) {
            std::int64_t units = 0;
            if (model::toUnits(value, 100000.0, units)) {
                FUZZ_CHECK(PolylineEncoder::encode(value) == model::valueText(units));
            } else {
                fuzz::messageOf<std::invalid_argument>(
                    [&] { return PolylineEncoder::encode(value); });
            }
        }
    }

    const model::Encoded expected = model::encodeList(points, scale);
    try {
        const std::string encoded = PolylineEncoder::encode(points, precision);
        FUZZ_CHECK(supported && expected.ok);
        FUZZ_CHECK(encoded == expected.text);
        if (precision == 5) {
            FUZZ_CHECK(PolylineEncoder::encode(points) == encoded);
        }
        PolylineEncoder::validate(encoded);
        const fuzz::Polyline decoded = PolylineEncoder::decode(encoded, precision);
        checkWithinHalfUnit(points, decoded, scale);
        FUZZ_CHECK(PolylineEncoder::encode(decoded, precision) == encoded);
    } catch (const std::invalid_argument& e) {
        FUZZ_CHECK(!supported || !expected.ok);
        if (supported) {
            const std::string point = "point " + std::to_string(expected.faultPoint) + ": ";
            FUZZ_CHECK(fuzz::contains(e.what(), point));
        }
        if (precision == 5) {
            const auto message = fuzz::messageOf<std::invalid_argument>(
                [&] { return PolylineEncoder::encode(points); });
            FUZZ_CHECK(message == e.what());
        }
    } catch (...) {
        FUZZ_FAIL("an exception other than std::invalid_argument");
    }
    return 0;
}
