// List encoding of arbitrary doubles at every precision, and per-value
// encoding of the same doubles, checked against the format model: the same
// string, or std::invalid_argument naming the first
// point that cannot be encoded. Every point of an encoded list decodes back to
// within half a unit (plus the decoder's double sums, for degree sums), and
// the string passes validate() and re-encodes to itself.
//
// encodeTo() runs with every codec (the class's calls and, in the libFuzzer
// build, every path), reading the same doubles as (latitude, longitude) and
// as (longitude, latitude) pairs, appending to a string that is empty, full
// or has room, which a failed call must leave exactly as it was; a failure
// throws what encode() throws for the same points. encodeMany reads the
// points cut into lines as encodeTo reads each.
//
// Input: one byte that chooses the precision (0 to 6, or an arbitrary int
// from the next four bytes), and with its bit 3 the sums of the Format
// (which encoding ignores, and the decoding back uses), then the points.

#include "codecs.h"
#include "format_model.h"
#include "fuzz_support.h"

#include <polylineencoder.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Format = PolylineEncoder::Format;
using Order = PolylineEncoder::Order;
using Sums = PolylineEncoder::Sums;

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

// With unit sums each coordinate is rounded once from its whole units: half
// a unit plus the rounding of the scaling and of that division, however long
// the list.
void checkWithinHalfUnitEach(const fuzz::Polyline& input, const fuzz::Polyline& decoded,
                             double scale)
{
    FUZZ_CHECK(decoded.size() == input.size());
    const double eps = std::numeric_limits<double>::epsilon();
    for (std::size_t k = 0; k < input.size(); ++k) {
        const double pair[2][2] = {{input[k].first, decoded[k].first},
                                   {input[k].second, decoded[k].second}};
        for (const auto& p : pair) {
            const double bound = 0.5 / scale + 2.0 * eps * std::max(std::abs(p[0]), std::abs(p[1]));
            FUZZ_CHECK(std::abs(p[1] - p[0]) <= bound);
        }
    }
}

fuzz::Polyline swapped(const fuzz::Polyline& points)
{
    fuzz::Polyline out;
    for (const auto& p : points) {
        out.emplace_back(p.second, p.first);
    }
    return out;
}

// The message of encode(points, precision), whose failure it must be.
std::string encodeMessage(const fuzz::Polyline& points, int precision)
{
    return fuzz::messageOf<std::invalid_argument>(
        [&] { return PolylineEncoder::encode(points, precision); });
}

// What encoding `points` read in an order must give.
struct Expected {
    model::Encoded encoded;
    std::string message; // the message of encode() on the (latitude, longitude) pairs, on failure
};

// encodeTo with `codec` on the doubles of `points`, read in `format.order`,
// against the model; what it wrote decodes back in the same order with
// format.sums, and (if `again`) re-encodes to itself.
void checkEncodeTo(const fuzz::Codec& codec, const fuzz::Polyline& points, const Format& format,
                   const Expected& wanted, fuzz::Start start, bool again)
{
    const bool supported = format.precision >= 0 && format.precision <= 6;
    const double scale = model::scaleOf(supported ? format.precision : 5);
    const model::Encoded& expected = wanted.encoded;
    const std::string prefix = "a string that holds something";
    std::string out = fuzz::startingAs(start, prefix, expected.text.size());
    const std::string before = out;
    const fuzz::Thrown thrown = fuzz::appendTo(out, [&](std::string& text) {
        codec.encodeTo(text, points.empty() ? nullptr : &points[0].first, points.size(), format);
    });
    if (!supported || !expected.ok) {
        FUZZ_CHECK(thrown.kind == fuzz::Thrown::Kind::invalidArgument);
        FUZZ_CHECK(thrown.message == wanted.message);
        return;
    }
    FUZZ_CHECK(thrown.kind == fuzz::Thrown::Kind::nothing);
    FUZZ_CHECK(out == before + expected.text);

    const std::string_view encoded(out.data() + before.size(), expected.text.size());
    fuzz::Polyline decoded;
    codec.decodeTo(decoded, encoded, format);
    if (format.sums == Sums::units) {
        checkWithinHalfUnitEach(points, decoded, scale);
    } else {
        checkWithinHalfUnit(points, decoded, scale);
    }
    if (again) {
        std::string reencoded;
        codec.encodeTo(reencoded, decoded.empty() ? nullptr : &decoded[0].first, decoded.size(),
                       format);
        FUZZ_CHECK(reencoded == encoded);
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
                FUZZ_CHECK(PolylineEncoder::encodeValue(value) == model::valueText(units));
            } else {
                fuzz::messageOf<std::invalid_argument>(
                    [&] { return PolylineEncoder::encodeValue(value); });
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

    // The appending calls. Each order meets each starting state of the
    // string over the inputs.
    const Sums sums = (choice & 8) != 0 ? Sums::units : Sums::degrees;
    Expected wanted[2];
    for (const Order order : {Order::latLng, Order::lngLat}) {
        const bool lngLat = order == Order::lngLat;
        Expected& w = wanted[lngLat];
        w.encoded = model::encodeList(points, scale, lngLat);
        if (!supported || !w.encoded.ok) {
            // Read as (latitude, longitude) pairs, the points fail encode() alike.
            w.message = encodeMessage(lngLat ? swapped(points) : points, precision);
            const std::string point = "point " + std::to_string(w.encoded.faultPoint) + ": ";
            FUZZ_CHECK(!supported || fuzz::contains(w.message, point));
        }
    }
    unsigned state = static_cast<unsigned>(size);
    for (const fuzz::Codec& codec : fuzz::codecs()) {
        for (const Order order : {Order::latLng, Order::lngLat}) {
            const auto start = static_cast<fuzz::Start>(state++ % 3);
            checkEncodeTo(codec, points, Format{precision, order, sums},
                          wanted[order == Order::lngLat], start, &codec == &fuzz::codecs()[0]);
        }
    }
    // The class's calls on a Polyline: as encode(points, precision), and
    // encode(points) for the default format.
    std::string out = "so far";
    const fuzz::Thrown thrown = fuzz::appendTo(out, [&](std::string& text) {
        PolylineEncoder::encodeTo(text, points, Format{precision, Order::latLng, sums});
    });
    FUZZ_CHECK((thrown.kind == fuzz::Thrown::Kind::nothing) == (supported && expected.ok));
    FUZZ_CHECK(thrown.kind == fuzz::Thrown::Kind::nothing ? out == "so far" + expected.text
                                                          : thrown.message == wanted[0].message);
    const model::Encoded atFive = model::encodeList(points, 100000.0);
    std::string byDefault;
    const fuzz::Thrown thrownByDefault = fuzz::appendTo(
        byDefault, [&](std::string& text) { PolylineEncoder::encodeTo(text, points); });
    FUZZ_CHECK((thrownByDefault.kind == fuzz::Thrown::Kind::nothing) == atFive.ok);
    FUZZ_CHECK(byDefault == atFive.text || !atFive.ok);

    // The column call on the points cut into lines (a cut after each point
    // whose latitude's lowest mantissa bit is set), against encodeTo line by
    // line: the same text and ends, or the first failing line's exception,
    // with the outputs left as they were.
    std::vector<std::size_t> bounds{0};
    for (std::size_t k = 0; k < points.size(); ++k) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &points[k].first, sizeof bits);
        if ((bits & 1u) != 0 || k + 1 == points.size()) {
            bounds.push_back(k + 1);
        }
    }
    const std::size_t lines = bounds.size() - 1;
    const Format lineFormat{precision, (choice & 16) != 0 ? Order::lngLat : Order::latLng, sums};
    std::string expectedText = "so far";
    std::vector<std::size_t> expectedEnds{6};
    // A precision outside 0 to 6 is refused before any line is read.
    std::string expectedFailure = supported ? "" : "precision >= 0 && precision <= 6";
    for (std::size_t i = 0; i < lines && expectedFailure.empty(); ++i) {
        try {
            PolylineEncoder::encodeTo(expectedText, &points[bounds[i]].first,
                                      bounds[i + 1] - bounds[i], lineFormat);
        } catch (const std::invalid_argument& e) {
            expectedFailure = "line " + std::to_string(i) + ": " + e.what();
        }
        expectedEnds.push_back(expectedText.size());
    }
    std::string column = "so far";
    std::vector<std::size_t> ends{6};
    try {
        PolylineEncoder::encodeMany(column, ends, points.empty() ? nullptr : &points[0].first,
                                    bounds.data(), lines, lineFormat);
        FUZZ_CHECK(expectedFailure.empty());
        FUZZ_CHECK(column == expectedText && ends == expectedEnds);
    } catch (const std::invalid_argument& e) {
        FUZZ_CHECK(e.what() == expectedFailure);
        FUZZ_CHECK(column == "so far" && ends == std::vector<std::size_t>{6});
    } catch (...) {
        FUZZ_FAIL("an exception other than std::invalid_argument");
    }
    return 0;
}
