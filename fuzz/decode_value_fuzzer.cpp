// Per-value decoding from an arbitrary start position, value after value to
// the end of the string and once past it, checked against the format model: the same value bit
// for bit, the same exception and the read position exactly as documented. A
// value written as the encoder writes it re-encodes to the same characters.
// decodeValue reads the fuzzer's own buffer, with nothing readable after its
// last byte.
//
// Input: two bytes that choose the start position (mostly inside the string
// or just past its end, sometimes near SIZE_MAX), then the string.

#include "format_model.h"
#include "fuzz_support.h"

#include <polylineencoder.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const unsigned choice = data[0] | unsigned{data[1]} << 8;
    const std::string_view view(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string coords(view);
    std::size_t i = choice < 0xff00 ? choice % (coords.size() + 2)
                                    : std::numeric_limits<std::size_t>::max() - (choice - 0xff00);
    for (;;) {
        const std::size_t start = i;
        const model::Value expected = model::readValue(coords, start);
        try {
            const double value = PolylineEncoder::decodeValue(view, i);
            FUZZ_CHECK(expected.outcome == model::Read::ok);
            FUZZ_CHECK(fuzz::sameBits(value, static_cast<double>(expected.units) / 100000.0));
            FUZZ_CHECK(i == expected.end);
            if (model::writtenValue(expected)) {
                FUZZ_CHECK(PolylineEncoder::encodeValue(value) ==
                           coords.substr(start, expected.length));
            }
        } catch (const std::out_of_range& e) {
            FUZZ_CHECK(expected.outcome != model::Read::ok);
            const bool precondition = std::string(e.what()) == "i < coords.size()";
            FUZZ_CHECK(precondition == (expected.outcome == model::Read::notStarted));
            FUZZ_CHECK(i == start); // a failed read leaves the position as it was
            return 0;
        } catch (...) {
            FUZZ_FAIL("an exception other than std::out_of_range");
        }
        // Every read moves on, so the loop ends with the read at the end.
    }
}
