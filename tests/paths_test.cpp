// Each codec path against the plain form, on the inputs where a fast path
// is most likely to differ: values at every chunk-length boundary, exact
// halves, every kind of refused coordinate, malformed and random bytes.

#include "differential.h"

#include <polylineencoder.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using differential::sameDecode;
using differential::sameEncode;
using differential::sameOnPoints;
using differential::sameOnString;
using differential::sameValidate;
using Polyline = PolylineEncoder::Polyline;
namespace detail = polylineencoder_detail;

const double kScales[] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0};
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The offsets whose folded forms (offset * 2, inverted if negative) lie next
// to each length boundary 32^k, and the ends of the valid range.
std::vector<std::int64_t> boundaryOffsets()
{
    std::vector<std::int64_t> offsets{
        0, 1, -1, 2, -2, (1 << 30) - 1, -(1 << 30), 1 << 30, -(1 << 30) - 1};
    for (int k = 1; k <= 6; ++k) {
        const std::int64_t b = std::int64_t{1} << (5 * k);
        for (std::int64_t z = b - 2; z <= b + 1; ++z) {
            offsets.push_back(z % 2 == 0 ? z / 2 : -(z + 1) / 2);
        }
    }
    return offsets;
}

class Differential : public differential::PathTest {};

TEST_P(Differential, ValuesAtEveryChunkBoundary)
{
    const auto offsets = boundaryOffsets();
    for (const double scale : kScales) {
        for (const std::int64_t d : offsets) {
            const double v = static_cast<double>(d) / scale;
            // Offsets d and -d in turn, from both coordinates.
            const Polyline points{{v, -v}, {0.0, 0.0}, {v, v}, {-v, 0.0}, {v, -v}};
            ASSERT_TRUE(sameOnPoints(path(), points, scale)) << d;
        }
        // Each boundary value after each other one, as one list.
        Polyline all;
        for (const std::int64_t d : offsets) {
            if (d >= -(1 << 29) && d < (1 << 29)) {
                all.emplace_back(static_cast<double>(d) / scale, static_cast<double>(-d) / scale);
            }
        }
        ASSERT_TRUE(sameOnPoints(path(), all, scale));
    }
}

TEST_P(Differential, DecodesEveryLengthAndEverySeventhCharacter)
{
    // Values of 1 to 12 characters: continuation bytes, then each closing byte
    // (the seventh character beyond '@' and longer values are read too).
    const std::string closing = "?@A^_`~";
    std::string all;
    for (std::size_t length = 1; length <= 12; ++length) {
        for (const char last : closing) {
            for (const char more : std::string("_`~")) {
                const std::string value = std::string(length - 1, more) + last;
                for (const double scale : kScales) {
                    ASSERT_TRUE(sameOnString(path(), value + "?", scale));
                    ASSERT_TRUE(sameOnString(path(), "?" + value, scale));
                    ASSERT_TRUE(sameOnString(path(), value, scale)); // odd count
                }
                all += value;
            }
        }
    }
    ASSERT_TRUE(sameOnString(path(), all, 1e5));
    ASSERT_TRUE(sameOnString(path(), all + "?", 1e5));
}

TEST_P(Differential, RoundsExactHalvesOfBothSigns)
{
    for (const double scale : kScales) {
        Polyline points;
        for (const double whole :
             {0.0, 1.0, 2.0, 3.0, 12345.0, 536870912.0, 1073741822.0, 1073741823.0, 1073741824.0}) {
            for (const double sign : {1.0, -1.0}) {
                const double half = sign * (whole + 0.5) / scale;
                for (const double v :
                     {half, std::nextafter(half, kInf), std::nextafter(half, -kInf)}) {
                    points.emplace_back(v, -v);
                    ASSERT_TRUE(sameOnPoints(path(), Polyline{{v, 0.0}}, scale)) << v;
                    ASSERT_TRUE(sameOnPoints(path(), Polyline{{0.0, v}}, scale)) << v;
                }
            }
        }
        for (const double v : {0.49999999999999994, -0.49999999999999994, 0.5000000000000001,
                               1.4999999999999998, -2.5000000000000004, 0.0, -0.0}) {
            points.emplace_back(v / scale, v);
            ASSERT_TRUE(sameOnPoints(path(), Polyline{{v, v / scale}}, scale)) << v;
        }
        ASSERT_TRUE(sameOnPoints(path(), points, scale));
    }
}

TEST_P(Differential, RefusesTheSamePointForTheSameReason)
{
    // A refused value at every coordinate of lists up to 5 points (before
    // and after other refused ones), next to values that fit.
    const double refused[] = {kNaN, -kNaN, kInf, -kInf, 1e300, -1e300, 1073741823.5, -1073741824.5};
    const double fitting[] = {0.0, 1073741823.0, -1073741824.0, 1073741823.49999994,
                              -1073741824.4999999};
    std::mt19937_64 rng(5);
    for (const double scale : {1.0, 1e5}) {
        for (std::size_t n = 1; n <= 5; ++n) {
            for (std::size_t at = 0; at < 2 * n; ++at) {
                for (const double bad : refused) {
                    std::vector<double> v(2 * n);
                    for (double& x : v) {
                        x = fitting[rng() % 5] / scale;
                    }
                    v[at] = bad / scale;
                    if (rng() % 2 == 0) {
                        v[rng() % (2 * n)] = refused[rng() % 8];
                    }
                    Polyline points;
                    for (std::size_t k = 0; k < n; ++k) {
                        points.emplace_back(v[2 * k], v[2 * k + 1]);
                    }
                    ASSERT_TRUE(sameOnPoints(path(), points, scale));
                }
            }
        }
    }
}

TEST_P(Differential, RefusesListsWhereEveryValueIsRefused)
{
    // Short and long lists where every other point is refused or every
    // offset is out of range: each block then holds only refused values,
    // whose folded forms a path must not write.
    const double far = 1073741823.0;
    const double pairs[][2] = {{0.0, kNaN}, {0.0, 1e300}, {-far, far}, {far, -1e10}};
    for (const std::size_t n : {std::size_t{3}, std::size_t{128}, std::size_t{1000}}) {
        for (const auto& pair : pairs) {
            Polyline points;
            for (std::size_t k = 0; k < n; ++k) {
                const double x = pair[k % 2];
                points.emplace_back(x, x);
            }
            ASSERT_TRUE(sameOnPoints(path(), points, 1.0));
        }
    }
}

TEST_P(Differential, DecodesAndValidatesRandomBytes)
{
    std::mt19937_64 rng(1234);
    const std::string valid = "?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
    for (int round = 0; round < 20000; ++round) {
        const std::size_t n = rng() % (round % 10 == 0 ? 300 : 40);
        std::string s(n, '?');
        const int kind = round % 3;
        for (char& c : s) {
            if (kind == 0 || rng() % 50 == 0) {
                c = static_cast<char>(rng() % 256); // any byte, 128 and up included
            } else {
                c = valid[rng() % valid.size()];
            }
        }
        if (kind == 2 && n > 0) {
            // Mostly short values, as real strings: close most of them.
            for (char& c : s) {
                if (rng() % 3 != 0) {
                    c = static_cast<char>('?' + rng() % 32);
                }
            }
        }
        const double scale = kScales[rng() % 7];
        ASSERT_TRUE(sameOnString(path(), s, scale));
        // The same string cut at each place near its end.
        for (std::size_t cut = n >= 3 ? n - 3 : 0; cut < n; ++cut) {
            ASSERT_TRUE(sameOnString(path(), s.substr(0, cut), scale));
        }
    }
}

TEST_P(Differential, ValidatesEachFaultAtEachBlockPosition)
{
    // A fault placed at every position around the 64-byte blocks.
    const std::string base(200, '?');
    const std::string faults[] = {" ", "\x7f",    "\x80",     "\xff",
                                  "_", "______A", "_______?", "______@"};
    for (std::size_t at = 0; at < base.size(); ++at) {
        for (const std::string& fault : faults) {
            std::string s = base;
            s.replace(at, std::min(fault.size(), base.size() - at), fault);
            ASSERT_TRUE(sameValidate(path(), s)) << at;
            ASSERT_TRUE(sameDecode(path(), s, 1e5)) << at;
        }
    }
}

TEST_P(Differential, DecodesEveryMixOfLengthsAroundEachWindow)
{
    // Runs of short values (one or two characters, read in groups) with one
    // value of each length from 3 to 200 characters (up to past a whole
    // 64-byte window, which the window readers leave to the one at a time)
    // at every offset, both before and after 64 and near the end.
    std::mt19937_64 rng(99);
    const auto shortValue = [&] {
        std::string v(1, static_cast<char>('?' + rng() % 32));
        if (rng() % 2 == 0) {
            v.insert(v.begin(), static_cast<char>('_' + rng() % 32));
        }
        return v;
    };
    for (const std::size_t length : std::initializer_list<std::size_t>{
             3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 63, 64, 65, 66, 127, 200}) {
        for (std::size_t at = 0; at < 150; at += 1 + rng() % 3) {
            std::string s;
            while (s.size() < at) {
                s += shortValue();
            }
            for (std::size_t k = 1; k < length; ++k) {
                s += static_cast<char>('_' + rng() % 32);
            }
            s += static_cast<char>('?' + rng() % 32);
            const std::size_t total = at + length + rng() % 100;
            while (s.size() < total) {
                s += shortValue();
            }
            for (const std::string& t : {s, s + "?"}) {
                ASSERT_TRUE(sameDecode(path(), t, kScales[rng() % 7])) << length << " at " << at;
            }
        }
    }
}

TEST_P(Differential, RandomListsOfEveryKind)
{
    std::mt19937_64 rng(77);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int round = 0; round < 3000; ++round) {
        const double scale = kScales[round % 7];
        const std::size_t n = rng() % (round % 20 == 0 ? 2000 : 30);
        // Steps from sub-unit to the whole valid range.
        const double step = std::pow(2.0, static_cast<double>(rng() % 33)) / scale;
        Polyline points;
        double lat = unit(rng) * 90.0;
        double lng = unit(rng) * 180.0;
        for (std::size_t k = 0; k < n; ++k) {
            lat += unit(rng) * step;
            lng += unit(rng) * step;
            points.emplace_back(lat, lng);
        }
        ASSERT_TRUE(sameOnPoints(path(), points, scale));
    }
}

// A new string's or list's room is reserved from the text's density so far:
// lists whose density falls (room left over), rises (the room runs out, once
// or many times) or changes in steps, and a refused point after the string
// has grown.
TEST_P(Differential, NewResultsWhoseDensityChanges)
{
    const auto walk = [](std::size_t points, double step, Polyline& out) {
        for (std::size_t k = 0; k < points; ++k) {
            const double t = static_cast<double>(k % 7) - 3.0;
            out.emplace_back(t * step, -t * step);
        }
    };
    const double kSpread = 150.0; // six characters a value
    const double kNear = 0.00001; // one character
    std::vector<Polyline> lists(5);
    walk(129, kSpread, lists[0]);
    walk(50000, kNear, lists[0]);
    walk(129, kNear, lists[1]);
    walk(50000, kSpread, lists[1]);
    for (std::size_t k = 0; k < 60; ++k) {
        walk(500, k % 2 == 0 ? kNear : kSpread, lists[2]);
        walk(1 + k * 300, std::pow(2.0, static_cast<double>(k % 30)) * kNear, lists[3]);
    }
    lists[4] = lists[1];
    lists[4][40000].first = 1e300;
    for (const Polyline& points : lists) {
        ASSERT_TRUE(sameOnPoints(path(), points, 100000.0));
    }
    // Refused only at the end, when the list has grown: a value left open,
    // and an odd number of values.
    const std::string text = plain::encodeList(lists[1], 100000.0);
    ASSERT_TRUE(sameOnString(path(), text.substr(0, text.size() - 1), 100000.0));
    ASSERT_TRUE(sameOnString(path(), text + "?", 100000.0));
}

POLYLINEENCODER_INSTANTIATE_PATHS(Differential);

// The single-value operations have one fast form (no paths).
TEST(Values, EncodeAsThePlainForm)
{
    std::vector<double> values{0.0, -0.0, kNaN, kInf, -kInf, 1e300, 0.49999999999999994e-5};
    for (const std::int64_t d : boundaryOffsets()) {
        const double v = static_cast<double>(d) / 1e5;
        for (const double w :
             {v, std::nextafter(v, kInf), std::nextafter(v, -kInf),
              (static_cast<double>(d) + 0.5) / 1e5, (static_cast<double>(d) - 0.5) / 1e5}) {
            values.push_back(w);
        }
    }
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> any(-12000.0, 12000.0);
    for (int k = 0; k < 100000; ++k) {
        values.push_back(any(rng) / std::pow(10.0, static_cast<double>(rng() % 8)));
    }
    for (const double v : values) {
        const auto fast = differential::outcomeOf([&] { return PolylineEncoder::encodeValue(v); });
        const auto reference = differential::outcomeOf([&] { return plain::encodeValue(v); });
        ASSERT_EQ(fast, reference) << v;
    }
}

TEST(Values, DecodeAsThePlainFormWithTheSamePosition)
{
    std::mt19937_64 rng(12);
    for (int round = 0; round < 3000; ++round) {
        std::string s(rng() % 60, '?');
        for (char& c : s) {
            c = static_cast<char>(round % 2 == 0 ? rng() % 256 : '?' + rng() % 64);
        }
        for (std::size_t start = 0; start <= s.size() + 1; ++start) {
            std::size_t i = start;
            std::size_t j = start;
            const auto fast = differential::outcomeOf([&] {
                const double v = PolylineEncoder::decodeValue(s, i);
                return std::string(reinterpret_cast<const char*>(&v), sizeof v);
            });
            const auto reference = differential::outcomeOf([&] {
                const double v = plain::decodeValue(s, j);
                return std::string(reinterpret_cast<const char*>(&v), sizeof v);
            });
            ASSERT_EQ(fast, reference) << differential::printable(s) << " at " << start;
            ASSERT_EQ(i, j) << differential::printable(s) << " at " << start;
        }
    }
}

// The choice is a function of the CPU's features and the forced name.
TEST(Dispatch, ThePathFollowsTheCpuAndTheForcedName)
{
#if defined(__x86_64__)
    using Vendor = detail::Cpu::Vendor;
    const detail::Cpu baseline{};
    const detail::Cpu avx2{Vendor::intel, 6, true, false, false};
    const detail::Cpu haswell{Vendor::intel, 6, true, true, false};
    const detail::Cpu zen2{Vendor::amd, 0x17, true, true, false}; // pdep is microcoded
    const detail::Cpu zen3{Vendor::amd, 0x19, true, true, false};
    const detail::Cpu zen4{Vendor::amd, 0x19, true, true, true};
    const detail::Cpu skylakeX{Vendor::intel, 6, true, true, false}; // AVX-512 without VBMI2
    const detail::Cpu icelake{Vendor::intel, 6, true, true, true};
    const detail::Cpu hygon{Vendor::other, 0x18, true, true, false}; // unknown pdep speed
    const struct {
        const detail::Cpu& cpu;
        const char* forced;
        const char* expected;
    } cases[] = {
        {baseline, nullptr, "portable"}, {avx2, nullptr, "avx2"},
        {haswell, nullptr, "avx2Bmi2"},  {zen2, nullptr, "avx2"},
        {zen3, nullptr, "avx2Bmi2"},     {zen4, nullptr, "avx512"},
        {skylakeX, nullptr, "avx2Bmi2"}, {icelake, nullptr, "avx512"},
        {hygon, nullptr, "avx2"},        {zen2, "avx2Bmi2", "avx2Bmi2"},
        {icelake, "generic", "generic"}, {icelake, "portable", "portable"},
        {icelake, "avx2", "avx2"},       {baseline, "avx512", "portable"},
        {haswell, "avx512", "avx2Bmi2"}, {icelake, "AVX512", "avx512"},
        {icelake, "", "avx512"},         {zen4, "neon", "avx512"},
    };
#elif defined(__wasm_simd128__)
    const detail::Cpu any{};
    const struct {
        const detail::Cpu& cpu;
        const char* forced;
        const char* expected;
    } cases[] = {{any, nullptr, "wasm_simd128"},
                 {any, "generic", "generic"},
                 {any, "avx512", "wasm_simd128"}};
#else
    const detail::Cpu any{};
    const struct {
        const detail::Cpu& cpu;
        const char* forced;
        const char* expected;
    } cases[] = {
        {any, nullptr, "generic"}, {any, "generic", "generic"}, {any, "avx512", "generic"}};
#endif
    for (const auto& c : cases) {
        EXPECT_STREQ(detail::choosePath(c.cpu, c.forced).name, c.expected)
            << "forced " << (c.forced != nullptr ? c.forced : "(none)");
    }
}

// The library runs the path of this CPU, or the one POLYLINEENCODER_FORCE_PATH
// names (CI runs the whole suite once per path that way).
TEST(Dispatch, TheLibraryRunsThePathChosenForThisCpu)
{
    const char* forced = std::getenv("POLYLINEENCODER_FORCE_PATH");
    const detail::CodecPath& chosen = detail::choosePath(detail::thisCpu(), forced);
    EXPECT_EQ(&detail::activePath(), &chosen);
    EXPECT_STREQ(PolylineEncoder::activePath(), chosen.name);
    EXPECT_TRUE(detail::supported(chosen));
    std::cout << "library path: " << chosen.name << "\n";
    for (std::size_t k = 0; k < detail::kPathCount; ++k) {
        std::cout << "  " << detail::kPaths[k]->name
                  << (detail::supported(*detail::kPaths[k]) ? ": supported"
                                                            : ": not supported, skipped")
                  << "\n";
    }
}

TEST(Dispatch, AnInvalidPrecisionIsRefusedFirst)
{
    const Polyline bad{{kNaN, 0.0}};
    for (const int precision : {-1, 7}) {
        try {
            PolylineEncoder::encode(bad, precision);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "precision >= 0 && precision <= 6");
        }
        try {
            PolylineEncoder::decode("_", precision);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "precision >= 0 && precision <= 6");
        }
    }
}

} // namespace
