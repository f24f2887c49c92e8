// List decoding of arbitrary bytes, at every precision, checked against the
// format model: the same points bit for bit or the same out_of_range; validate()
// accepts exactly the strings that decode and are written in the alphabet
// with values in range; a string the encoder writes re-encodes to itself.

#include "format_model.h"
#include "fuzz_support.h"

#include <polylineencoder.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

template <typename Decode> void checkDecode(Decode decode, const model::Values& split, double scale)
{
    try {
        const fuzz::Polyline decoded = decode();
        FUZZ_CHECK(split.outcome == model::Read::ok);
        FUZZ_CHECK(fuzz::sameBits(decoded, model::points(split, scale)));
    } catch (const std::out_of_range& e) {
        FUZZ_CHECK(split.outcome != model::Read::ok);
        // An odd number of values fails the read position's precondition; a
        // value cut off by the end fails the string's bounds-checked access.
        const bool precondition = std::string(e.what()) == "i < coords.size()";
        FUZZ_CHECK(precondition == (split.outcome == model::Read::notStarted));
    } catch (...) {
        FUZZ_FAIL("an exception other than std::out_of_range");
    }
}

bool validates(const std::string& coords)
{
    try {
        PolylineEncoder::validate(coords);
        return true;
    } catch (const std::invalid_argument& e) {
        const std::string message = e.what();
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
    const model::Values split = model::readValues(coords);

    checkDecode([&] { return PolylineEncoder::decode(coords); }, split, 100000.0);
    for (int precision = 0; precision <= 6; ++precision) {
        checkDecode([&] { return PolylineEncoder::decode(coords, precision); }, split,
                    model::scaleOf(precision));
    }

    FUZZ_CHECK(validates(coords) == split.valid);

    if (split.written) {
        FUZZ_CHECK(PolylineEncoder::encode(PolylineEncoder::decode(coords)) == coords);
        for (int precision = 0; precision <= 6; ++precision) {
            const auto points = PolylineEncoder::decode(coords, precision);
            FUZZ_CHECK(PolylineEncoder::encode(points, precision) == coords);
        }
    }
    return 0;
}
