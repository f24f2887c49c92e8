// The collector under an arbitrary sequence of addPoint, clear and encode:
// it holds exactly the points it accepted (bit for bit, in order), refuses
// exactly the points outside the inclusive ranges, with the documented
// message and without any change, and encodes as the static list encoder and
// the format model do. clear() keeps the storage; polyline() stays the same
// live reference.

#include "format_model.h"
#include "fuzz_support.h"

#include <polylineencoder.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Reader in(data, size);
    PolylineEncoder collector;
    const fuzz::Polyline& live = collector.polyline();
    fuzz::Polyline accepted;
    // Coordinates are drawn around the bounds: 1 unit per degree puts the
    // whole-unit and edge modes of the generator at and beyond +-90 and +-180.
    double lat = 0.0;
    double lng = 0.0;
    while (!in.empty()) {
        const std::uint8_t op = in.byte();
        switch (op % 4) {
        case 0:
        case 1: {
            lat = fuzz::coordinate(in, (op & 4) != 0 ? 1.0 : 100000.0, lat);
            lng = fuzz::coordinate(in, (op & 8) != 0 ? 1.0 : 100000.0, lng);
            if ((op & 16) != 0) { // right on a bound, or next to it
                const double bounds[] = {90.0, -90.0, 90.00000000000001, -90.00000000000001};
                lat = bounds[op / 32 % 4];
                lng = op / 128 != 0 ? -lat * 2.0 : lat * 2.0;
            }
            const bool latOk = lat <= 90.0 && lat >= -90.0;
            const bool lngOk = lng <= 180.0 && lng >= -180.0;
            const fuzz::Polyline* address = &live;
            const auto* storage = live.data();
            try {
                collector.addPoint(lat, lng);
                FUZZ_CHECK(latOk && lngOk);
                accepted.emplace_back(lat, lng);
            } catch (const std::invalid_argument& e) {
                FUZZ_CHECK(!(latOk && lngOk));
                FUZZ_CHECK(
                    fuzz::contains(e.what(), latOk ? "longitude <= 180.0 && longitude >= -180.0"
                                                   : "latitude <= 90.0 && latitude >= -90.0"));
                FUZZ_CHECK(live.data() == storage);
            } catch (...) {
                FUZZ_FAIL("an exception other than std::invalid_argument");
            }
            FUZZ_CHECK(address == &live);
            FUZZ_CHECK(fuzz::sameBits(live, accepted));
            break;
        }
        case 2: {
            const std::size_t capacity = live.capacity();
            collector.clear();
            accepted.clear();
            FUZZ_CHECK(live.empty() && live.capacity() == capacity);
            break;
        }
        default: {
            const std::string encoded = collector.encode();
            FUZZ_CHECK(encoded == PolylineEncoder::encode(accepted));
            FUZZ_CHECK(encoded == model::encodeList(accepted, 100000.0).text);
            FUZZ_CHECK(fuzz::sameBits(live, accepted)); // encode() changes nothing
            break;
        }
        }
        FUZZ_CHECK(&collector.polyline() == &live);
    }
    FUZZ_CHECK(collector.encode() == PolylineEncoder::encode(accepted));
    return 0;
}
