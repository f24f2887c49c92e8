// The polyline tool's GeoJSON reader (tools/geojson_input.h) on any bytes:
// no crash or undefined behaviour, every position given in range, and a
// refusal whose message holds no control character (input text in it is
// escaped) and names a line of the input.
//
// Input: the bytes of the file that `polyline encode --geojson` reads.

#include "fuzz_support.h"

#include "geojson_input.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The reader reads a file: one of its own, emptied for each input.
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                              "/polylineencoder-geojson-fuzz-XXXXXX";
        char* name = pattern.data();
        const int fd = ::mkstemp(name);
        FUZZ_CHECK(fd >= 0);
        ::unlink(name);
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    const int fd = std::atoi(path.c_str() + 14);
    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    FUZZ_CHECK(::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    const auto lines = 1 + std::count(data, data + size, '\n');

    tool::Output out; // nothing is written to it
    tool::Input in(out, path.c_str());
    try {
        tool::readGeoJson(in, [](const double* coords, std::size_t count) {
            for (std::size_t k = 0; k < count; ++k) {
                FUZZ_CHECK(coords[2 * k] >= -180.0 && coords[2 * k] <= 180.0);
                FUZZ_CHECK(coords[2 * k + 1] >= -90.0 && coords[2 * k + 1] <= 90.0);
            }
        });
    } catch (const tool::Failure& failure) {
        const std::string message = failure.what();
        FUZZ_CHECK(!message.empty());
        for (const char c : message) {
            FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        }
        FUZZ_CHECK(in.line() >= 1 && in.line() <= lines);
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
