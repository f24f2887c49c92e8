// differential.h - runs one codec path and the plain form on the same input
// and expects the same outcome: the same bytes, the same bits, or the same
// exception (type and message; positions are part of the messages).

#ifndef POLYLINEENCODER_TESTS_DIFFERENTIAL_H
#define POLYLINEENCODER_TESTS_DIFFERENTIAL_H

#include "codec_paths.h"
#include "plain_codec.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace differential {

using Path = polylineencoder_detail::CodecPath;
using Polyline = PolylineEncoder::Polyline;

// What a call gave: its result as bytes (doubles by their bits), or the
// type and message of what it threw.
struct Outcome {
    std::string thrown; // "" if it returned
    std::string bytes;  // the result, or the exception's message

    bool operator==(const Outcome& o) const { return thrown == o.thrown && bytes == o.bytes; }
    bool operator!=(const Outcome& o) const { return !(*this == o); }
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
    std::string bytes;
    const support::Thrown thrown = support::thrownBy([&] { bytes = bytesOf(f()); });
    return thrown.type.empty() ? Outcome{"", bytes} : Outcome{thrown.type, thrown.message};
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

using polylineencoder_detail::Layout;

// What the caller's string or list holds before a call appends to it: a
// failed call must leave exactly this.
const std::string kStringBefore = "prefix";
const Polyline kListBefore{{1.5, -2.5}};

// Runs `append` on a copy of `before` and gives its outcome: the whole
// string or list after the call, or the exception, after checking that the
// failed call left the copy as it was.
template <typename T, typename F> Outcome appendOutcome(const T& before, F append)
{
    T out = before;
    const Outcome outcome = outcomeOf([&] {
        append(out);
        return out;
    });
    if (!outcome.thrown.empty() && bytesOf(out) != bytesOf(before)) {
        ADD_FAILURE() << "a failed call changed its output: " << outcome;
    }
    return outcome;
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

inline const double* coordinates(const Polyline& points)
{
    return points.empty() ? nullptr : &points[0].first;
}

// Each returns true if `path` and the plain form agree, and adds a failure
// naming the input otherwise. The path appends to a string or list that
// already holds something; encoding runs in both point orders (the lngLat
// one on the swapped points), decoding in both orders and both sums.
inline bool sameEncode(const Path& path, const Polyline& points, double scale,
                       Outcome* plainOutcome = nullptr)
{
    const Outcome reference = outcomeOf([&] { return plain::encodeList(points, scale); });
    if (plainOutcome != nullptr) {
        *plainOutcome = reference;
    }
    const Outcome expected =
        reference.thrown.empty() ? Outcome{"", kStringBefore + reference.bytes} : reference;
    const Polyline lngLat = swapped(points);
    for (const bool swap : {false, true}) {
        const Polyline& input = swap ? lngLat : points;
        const Outcome fast = appendOutcome(kStringBefore, [&](std::string& out) {
            path.encodeTo(out, coordinates(input), input.size(), Layout{scale, swap, false});
        });
        if (fast != expected) {
            ADD_FAILURE() << "encode, scale " << scale << (swap ? ", lngLat, " : ", ")
                          << points.size() << " points\n  path:  " << fast
                          << "\n  plain: " << expected;
            return false;
        }
        // As encode() runs it: into a new string, which may keep spare room
        // of a quarter of its size at most (a string's first heap buffer
        // holds at least twice what one on the stack holds). How it grows
        // does not depend on the order, so that one order shows it.
        if (swap) {
            continue;
        }
        const Outcome fresh = appendOutcome(std::string(), [&](std::string& out) {
            out = path.encode(coordinates(input), input.size(), Layout{scale, swap, false});
            // (Rounded up to whole 16-byte allocations, as libc++ makes them.)
            const std::size_t most =
                std::max(2 * std::string().capacity(), out.size() + out.size() / 4) | 15u;
            if (out.capacity() > most) {
                ADD_FAILURE() << "a new text of " << out.size() << " characters keeps room for "
                              << out.capacity();
            }
        });
        if (fresh != reference) {
            ADD_FAILURE() << "encode into a new string, scale " << scale
                          << (swap ? ", lngLat, " : ", ") << points.size()
                          << " points\n  path:  " << fresh << "\n  plain: " << reference;
            return false;
        }
    }
    return true;
}

inline bool sameDecode(const Path& path, const std::string& coords, double scale)
{
    for (const bool unitSums : {false, true}) {
        for (const bool lngLat : {false, true}) {
            const Outcome reference = outcomeOf([&] {
                Polyline out = kListBefore;
                const Polyline decoded = plain::decodeList(coords, scale, lngLat, unitSums);
                out.insert(out.end(), decoded.begin(), decoded.end());
                return out;
            });
            const Outcome fast = appendOutcome(kListBefore, [&](Polyline& out) {
                path.decodeTo(out, coords, Layout{scale, lngLat, unitSums});
            });
            if (fast != reference) {
                ADD_FAILURE() << "decode, scale " << scale << (unitSums ? ", unit sums" : "")
                              << (lngLat ? ", lngLat" : "") << ", \"" << printable(coords)
                              << "\"\n  path:  " << fast << "\n  plain: " << reference;
                return false;
            }
            // As decode() runs it: into a new list, which may keep spare room
            // of a quarter of its size at most (in one order: how it grows
            // does not depend on it).
            if (lngLat) {
                continue;
            }
            const Outcome fresh = appendOutcome(Polyline(), [&](Polyline& out) {
                path.decodeTo(out, coords, Layout{scale, lngLat, unitSums, true});
                if (out.capacity() > out.size() + out.size() / 4) {
                    ADD_FAILURE() << "a new list of " << out.size() << " points keeps room for "
                                  << out.capacity();
                }
            });
            // The plain form's outcome without the list that was there before.
            const Outcome alone =
                reference.thrown.empty()
                    ? Outcome{"", reference.bytes.substr(bytesOf(kListBefore).size())}
                    : reference;
            if (fresh != alone) {
                ADD_FAILURE() << "decode into a new list, scale " << scale
                              << (unitSums ? ", unit sums" : "") << (lngLat ? ", lngLat" : "")
                              << ", \"" << printable(coords) << "\"\n  path:  " << fresh
                              << "\n  plain: " << alone;
                return false;
            }
        }
    }
    return true;
}

inline bool sameValidate(const Path& path, const std::string& coords)
{
    const auto run = [](auto f) {
        return outcomeOf([&] {
            f();
            return std::string();
        });
    };
    const Outcome fast = run([&] { path.validate(coords); });
    const Outcome reference = run([&] { plain::validate(coords); });
    if (fast == reference) {
        return true;
    }
    ADD_FAILURE() << "validate \"" << printable(coords) << "\"\n  path:  " << fast
                  << "\n  plain: " << reference;
    return false;
}

// The three operations on a string, at the given scale.
inline bool sameOnString(const Path& path, const std::string& coords, double scale)
{
    return sameDecode(path, coords, scale) && sameValidate(path, coords);
}

// Encodes with both, then decodes and validates what the plain form wrote.
inline bool sameOnPoints(const Path& path, const Polyline& points, double scale)
{
    Outcome encoded;
    if (!sameEncode(path, points, scale, &encoded)) {
        return false;
    }
    return !encoded.thrown.empty() || sameOnString(path, encoded.bytes, scale);
}

// The paths this CPU runs, in kPaths' order. The others (a path of another
// architecture, or one whose instructions this CPU lacks) get no test at
// all, rather than skipped ones, which the README's test command counts as
// a fault of the set-up; `bash .ci/paths.sh` names the paths that ran.
inline std::vector<const Path*> pathsThisCpuRuns()
{
    std::vector<const Path*> paths;
    for (std::size_t k = 0; k < polylineencoder_detail::kPathCount; ++k) {
        if (polylineencoder_detail::supported(*polylineencoder_detail::kPaths[k])) {
            paths.push_back(polylineencoder_detail::kPaths[k]);
        }
    }
    return paths;
}

// Runs a test body once per path this CPU runs.
class PathTest : public ::testing::TestWithParam<const Path*> {
protected:
    const Path& path() const { return *GetParam(); }
};

inline std::string pathTestName(const ::testing::TestParamInfo<const Path*>& info)
{
    return info.param->name;
}

} // namespace differential

namespace polylineencoder_detail {
// Test names and messages show the path's name.
inline void PrintTo(const CodecPath* path, std::ostream* os)
{
    *os << path->name;
}
} // namespace polylineencoder_detail

#define POLYLINEENCODER_INSTANTIATE_PATHS(Suite)                                                   \
    INSTANTIATE_TEST_SUITE_P(Paths, Suite, ::testing::ValuesIn(differential::pathsThisCpuRuns()),  \
                             differential::pathTestName)

#endif // POLYLINEENCODER_TESTS_DIFFERENTIAL_H
