// differential.h - runs one codec path and the plain form on the same input
// and expects the same outcome: the same bytes, the same bits, or the same
// exception (type and message; positions are part of the messages).

#ifndef POLYLINEENCODER_TESTS_DIFFERENTIAL_H
#define POLYLINEENCODER_TESTS_DIFFERENTIAL_H

#include "codec_paths.h"
#include "plain_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace differential {

using polylineencoder_detail::Path;
using Polyline = PolylineEncoder::Polyline;

// What a call gave: its result as bytes (doubles by their bits), or the
// type and message of what it threw.
struct Outcome {
    std::string thrown; // "" if it returned
    std::string bytes;  // the result, or the exception's message

    bool operator==(const Outcome& o) const { return thrown == o.thrown && bytes == o.bytes; }
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    return os << (o.thrown.empty() ? "returned" : o.thrown) << " [" << o.bytes.size() << " bytes] "
              << (o.thrown.empty() ? "" : o.bytes);
}

inline std::string bytesOf(const std::string& s)
{
    return s;
}

inline std::string bytesOf(const Polyline& points)
{
    std::string bytes(points.size() * 2 * sizeof(double), '\0');
    for (std::size_t k = 0; k < points.size(); ++k) {
        std::memcpy(&bytes[16 * k], &points[k].first, 8);
        std::memcpy(&bytes[16 * k + 8], &points[k].second, 8);
    }
    return bytes;
}

template <typename F> Outcome outcomeOf(F f)
{
    try {
        return {"", bytesOf(f())};
    } catch (const std::invalid_argument& e) {
        return {"invalid_argument", e.what()};
    } catch (const std::out_of_range& e) {
        return {"out_of_range", e.what()};
    } catch (const std::exception& e) {
        return {"other exception", e.what()};
    }
}

inline std::string printable(const std::string& s)
{
    std::string out;
    for (const char c : s) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte < 127) {
            out += c;
        } else {
            out += "\\x" + std::string(1, "0123456789abcdef"[byte >> 4]) +
                   std::string(1, "0123456789abcdef"[byte & 15]);
        }
    }
    return out;
}

// Each returns true if `path` and the plain form agree, and adds a failure
// naming the input otherwise.
inline bool sameEncode(Path path, const Polyline& points, double scale,
                       Outcome* plainOutcome = nullptr)
{
    const Outcome fast =
        outcomeOf([&] { return polylineencoder_detail::encodeList(path, points, scale); });
    const Outcome reference = outcomeOf([&] { return plain::encodeList(points, scale); });
    if (plainOutcome != nullptr) {
        *plainOutcome = reference;
    }
    if (fast == reference) {
        return true;
    }
    ADD_FAILURE() << "encode, scale " << scale << ", " << points.size()
                  << " points\n  path:  " << fast << "\n  plain: " << reference;
    return false;
}

inline bool sameDecode(Path path, const std::string& coords, double scale)
{
    const Outcome fast =
        outcomeOf([&] { return polylineencoder_detail::decodeList(path, coords, scale); });
    const Outcome reference = outcomeOf([&] { return plain::decodeList(coords, scale); });
    if (fast == reference) {
        return true;
    }
    ADD_FAILURE() << "decode, scale " << scale << ", \"" << printable(coords)
                  << "\"\n  path:  " << fast << "\n  plain: " << reference;
    return false;
}

inline bool sameValidate(Path path, const std::string& coords)
{
    const auto run = [](auto f) {
        return outcomeOf([&] {
            f();
            return std::string();
        });
    };
    const Outcome fast = run([&] { polylineencoder_detail::validate(path, coords); });
    const Outcome reference = run([&] { plain::validate(coords); });
    if (fast == reference) {
        return true;
    }
    ADD_FAILURE() << "validate \"" << printable(coords) << "\"\n  path:  " << fast
                  << "\n  plain: " << reference;
    return false;
}

// The three operations on a string, at the given scale.
inline bool sameOnString(Path path, const std::string& coords, double scale)
{
    return sameDecode(path, coords, scale) && sameValidate(path, coords);
}

// Encodes with both, then decodes and validates what the plain form wrote.
inline bool sameOnPoints(Path path, const Polyline& points, double scale)
{
    Outcome encoded;
    if (!sameEncode(path, points, scale, &encoded)) {
        return false;
    }
    return !encoded.thrown.empty() || sameOnString(path, encoded.bytes, scale);
}

// Runs a test body once per path, skipping (and saying so) the paths this
// CPU cannot run.
class PathTest : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override
    {
        if (!polylineencoder_detail::supported(GetParam())) {
            GTEST_SKIP() << "path " << polylineencoder_detail::pathName(GetParam())
                         << " is not supported by this CPU";
        }
    }
};

inline std::string pathTestName(const ::testing::TestParamInfo<Path>& info)
{
    return polylineencoder_detail::pathName(info.param);
}

} // namespace differential

namespace polylineencoder_detail {
// Test names and messages show the path's name.
inline void PrintTo(Path path, std::ostream* os)
{
    *os << pathName(path);
}
} // namespace polylineencoder_detail

#define POLYLINEENCODER_INSTANTIATE_PATHS(Suite)                                                   \
    INSTANTIATE_TEST_SUITE_P(Paths, Suite, ::testing::ValuesIn(polylineencoder_detail::allPaths),  \
                             differential::pathTestName)

#endif // POLYLINEENCODER_TESTS_DIFFERENTIAL_H
