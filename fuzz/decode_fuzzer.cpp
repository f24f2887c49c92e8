// List decoding of arbitrary bytes, checked against the format model: the
// same points bit for bit or the same out_of_range; validate() accepts
// exactly the strings that decode and are written in the alphabet with
// values in range; a string the encoder writes re-encodes to itself.
//
// decode() reads a std::string at every precision. decodeTo() and validate()
// read the fuzzer's own buffer, which ends right after the input (no NUL
// after it), with every codec (the class's calls and, in the libFuzzer
// build, every path): in both point orders and both sums, each at a
// precision and appending to a list (empty, full or with room) that change
// with the input's size, so that every combination comes up over the
// inputs. A failed call must leave the list exactly as it was. decodeMany
// reads the input's lines (split at '\n') as decodeTo reads each.

#include "codecs.h"
#include "format_model.h"
#include "fuzz_support.h"

#include <polylineencoder.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Format = PolylineEncoder::Format;
using Order = PolylineEncoder::Order;
using Sums = PolylineEncoder::Sums;

// The message of the out_of_range that decoding `coords` must throw, if it
// fails: an odd number of values fails the read position's precondition; a
// value cut off by the end fails the string's bounds-checked access, whose
// message is std::string::at's for the first position past the end.
std::string failureMessage(const std::string& coords, const model::Values& split)
{
    if (split.outcome == model::Read::notStarted) {
        return "i < coords.size()";
    }
    return fuzz::messageOf<std::out_of_range>([&] { return coords.at(coords.size()); });
}

template <typename Decode>
void checkDecode(Decode decode, const model::Values& split, double scale,
                 const std::string& failure)
{
    try {
        const fuzz::Polyline decoded = decode();
        FUZZ_CHECK(split.outcome == model::Read::ok);
        FUZZ_CHECK(fuzz::sameBits(decoded, model::points(split, scale)));
    } catch (const std::out_of_range& e) {
        FUZZ_CHECK(split.outcome != model::Read::ok);
        FUZZ_CHECK(e.what() == failure);
    } catch (...) {
        FUZZ_FAIL("an exception other than std::out_of_range");
    }
}

// One call of decodeTo and what it must give, if the string decodes.
struct Case {
    Format format;
    fuzz::Start start;
    fuzz::Polyline expected;
};

// decodeTo with `codec` as `c` says (precision 0 to 6), against the model.
void checkDecodeTo(const fuzz::Codec& codec, std::string_view coords, const Case& c,
                   const model::Values& split, const std::string& failure)
{
    const fuzz::Polyline prefix{{1.5, -2.5}, {-0.0, 3.25}};
    const fuzz::Polyline& expected = c.expected;
    fuzz::Polyline out = fuzz::startingAs(c.start, prefix, expected.size());
    const fuzz::Polyline before = out;
    const fuzz::Thrown thrown =
        fuzz::appendTo(out, [&](fuzz::Polyline& list) { codec.decodeTo(list, coords, c.format); });
    if (split.outcome == model::Read::ok) {
        FUZZ_CHECK(thrown.kind == fuzz::Thrown::Kind::nothing);
        FUZZ_CHECK(fuzz::sameBits(out, fuzz::appended(before, expected)));
    } else {
        FUZZ_CHECK(thrown.kind == fuzz::Thrown::Kind::outOfRange);
        FUZZ_CHECK(thrown.message == failure);
    }
}

// Whether `codec` accepts the string; a refusal names a byte of it, and
// `message` gets its message ("" on success).
bool validates(const fuzz::Codec& codec, std::string_view coords, std::string& message)
{
    try {
        codec.validate(coords);
        message.clear();
        return true;
    } catch (const std::invalid_argument& e) {
        message = e.what();
        const std::string prefix = "invalid polyline at byte ";
        FUZZ_CHECK(message.compare(0, prefix.size(), prefix) == 0);
        const auto position = std::stoull(message.substr(prefix.size()));
        FUZZ_CHECK(position <= coords.size());
        return false;
    } catch (...) {
        FUZZ_FAIL("an exception other than std::invalid_argument");
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string coords(reinterpret_cast<const char*>(data), size);
    // The fuzzer's buffer: nothing readable after its last byte.
    const std::string_view view(reinterpret_cast<const char*>(data), size);
    const model::Values split = model::readValues(coords);
    const std::string failure = failureMessage(coords, split);

    checkDecode([&] { return PolylineEncoder::decode(coords); }, split, 100000.0, failure);
    for (int precision = 0; precision <= 6; ++precision) {
        checkDecode([&] { return PolylineEncoder::decode(coords, precision); }, split,
                    model::scaleOf(precision), failure);
    }

    std::vector<Case> cases;
    for (const Order order : {Order::latLng, Order::lngLat}) {
        for (const Sums sums : {Sums::degrees, Sums::units}) {
            const auto k = size + cases.size();
            const int precision = static_cast<int>(k % 7);
            const model::Layout layout{order == Order::lngLat, sums == Sums::units};
            cases.push_back({Format{precision, order, sums}, static_cast<fuzz::Start>(k % 3),
                             split.outcome == model::Read::ok
                                 ? model::points(split, model::scaleOf(precision), layout)
                                 : fuzz::Polyline()});
        }
    }
    std::string firstMessage;
    for (const fuzz::Codec& codec : fuzz::codecs()) {
        std::string message;
        FUZZ_CHECK(validates(codec, view, message) == split.valid);
        if (&codec == &fuzz::codecs()[0]) {
            firstMessage = message;
        }
        FUZZ_CHECK(message == firstMessage);
        for (const Case& c : cases) {
            checkDecodeTo(codec, view, c, split, failure);
        }
    }

    // A precision outside 0 to 6 is refused before anything is read.
    for (const int precision : {-1, 7}) {
        fuzz::Polyline out{{1.0, 2.0}};
        const fuzz::Thrown thrown = fuzz::appendTo(out, [&](fuzz::Polyline& list) {
            PolylineEncoder::decodeTo(list, view, Format{precision, Order::lngLat, Sums::units});
        });
        FUZZ_CHECK(thrown.kind == fuzz::Thrown::Kind::invalidArgument);
        FUZZ_CHECK(thrown.message == "precision >= 0 && precision <= 6");
    }

    // The default format is precision 5, latitude first, degree sums.
    fuzz::Polyline byDefault;
    const fuzz::Thrown thrown = fuzz::appendTo(
        byDefault, [&](fuzz::Polyline& list) { PolylineEncoder::decodeTo(list, view); });
    FUZZ_CHECK((thrown.kind == fuzz::Thrown::Kind::nothing) == (split.outcome == model::Read::ok));
    FUZZ_CHECK(fuzz::sameBits(byDefault, split.outcome == model::Read::ok
                                             ? model::points(split, 100000.0)
                                             : fuzz::Polyline()));

    // The column call on the input's lines (split at '\n'), against decodeTo
    // line by line: the same bits and ends, or the same failure naming the
    // first line that fails, with the outputs left as they were.
    std::vector<std::string_view> lines;
    for (std::size_t b = 0;;) {
        const std::size_t e = view.find('\n', b);
        lines.push_back(view.substr(b, e == std::string_view::npos ? e : e - b));
        if (e == std::string_view::npos) {
            break;
        }
        b = e + 1;
    }
    const Format lineFormat = cases[size % cases.size()].format;
    const std::vector<double> coordsBefore{7.0, 8.0};
    const std::vector<std::size_t> endsBefore{1};
    std::vector<double> expectedCoords = coordsBefore;
    std::vector<std::size_t> expectedEnds = endsBefore;
    std::string expectedFailure;
    for (std::size_t i = 0; i < lines.size() && expectedFailure.empty(); ++i) {
        fuzz::Polyline list;
        try {
            PolylineEncoder::decodeTo(list, lines[i], lineFormat);
        } catch (const std::out_of_range& e) {
            expectedFailure = "line " + std::to_string(i) + ": " + e.what();
        }
        for (const auto& point : list) {
            expectedCoords.push_back(point.first);
            expectedCoords.push_back(point.second);
        }
        expectedEnds.push_back(expectedCoords.size() / 2);
    }
    std::vector<double> column = coordsBefore;
    std::vector<std::size_t> ends = endsBefore;
    try {
        PolylineEncoder::decodeMany(column, ends, lines.data(), lines.size(), lineFormat);
        FUZZ_CHECK(expectedFailure.empty());
        FUZZ_CHECK(
            column.size() == expectedCoords.size() &&
            std::memcmp(column.data(), expectedCoords.data(), column.size() * sizeof(double)) == 0);
        FUZZ_CHECK(ends == expectedEnds);
    } catch (const std::out_of_range& e) {
        FUZZ_CHECK(e.what() == expectedFailure);
        FUZZ_CHECK(column == coordsBefore && ends == endsBefore);
    } catch (...) {
        FUZZ_FAIL("an exception other than std::out_of_range");
    }

    if (split.written) {
        FUZZ_CHECK(PolylineEncoder::encode(PolylineEncoder::decode(coords)) == coords);
        for (int precision = 0; precision <= 6; ++precision) {
            const auto points = PolylineEncoder::decode(coords, precision);
            FUZZ_CHECK(PolylineEncoder::encode(points, precision) == coords);
            // The unit sums re-encode to the same string too: each coordinate
            // is the double nearest to its whole units over the scale.
            fuzz::Polyline clean;
            PolylineEncoder::decodeTo(clean, coords, Format{precision, Order::lngLat, Sums::units});
            std::string again;
            PolylineEncoder::encodeTo(again, clean, Format{precision, Order::lngLat});
            FUZZ_CHECK(again == coords);
        }
    }
    return 0;
}
