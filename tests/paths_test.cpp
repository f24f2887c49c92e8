// Each codec path against the plain form, on the inputs where a fast path
// is most likely to differ: values at every chunk-length boundary, exact
// halves, every kind of refused coordinate, malformed and random bytes.

#include "differential.h"

#include <polylineencoder.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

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
            bool read = false;
            const auto fast = differential::outcomeOf([&] {
                const double v = PolylineEncoder::decodeValue(s, i);
                read = true;
                return std::string(reinterpret_cast<const char*>(&v), sizeof v);
            });
            const auto reference = differential::outcomeOf([&] {
                const double v = plain::decodeValue(s, j);
                return std::string(reinterpret_cast<const char*>(&v), sizeof v);
            });
            ASSERT_EQ(fast, reference) << differential::printable(s) << " at " << start;
            // A failed read leaves the position as it was (the plain form
            // moves it past the end on a cut value).
            ASSERT_EQ(i, read ? j : start) << differential::printable(s) << " at " << start;
        }
    }
}

// The features and the path of real CPUs, from the words their CPUID and
// XGETBV report (the bits the choice reads, with their neighbours as those
// CPUs set them).
TEST(Dispatch, TheFeaturesComeFromTheCpuidWords)
{
    const std::uint32_t intel[3] = {0x756e6547u, 0x49656e69u, 0x6c65746eu}; // GenuineIntel
    const std::uint32_t amd[3] = {0x68747541u, 0x69746e65u, 0x444d4163u};   // AuthenticAMD
    const auto words = [](const std::uint32_t(&vendor)[3], std::uint32_t leaf1Eax,
                          std::uint32_t leaf1Ecx, std::uint32_t leaf7Ebx, std::uint32_t leaf7Ecx,
                          std::uint32_t extLeaf1Ecx, std::uint64_t xcr0) {
        detail::CpuidWords w;
        w.maxLeaf = 0xd;
        std::copy(vendor, vendor + 3, w.vendor);
        w.leaf1Eax = leaf1Eax;
        w.leaf1Ecx = leaf1Ecx;
        w.leaf7Ebx = leaf7Ebx;
        w.leaf7Ecx = leaf7Ecx;
        w.extLeaf1Ecx = extLeaf1Ecx;
        w.xcr0 = xcr0;
        return w;
    };
    const detail::CpuidWords haswell =
        words(intel, 0x000306c3, 0x7ffafbff, 0x000027ab, 0x00000000, 0x00000021, 0x07);
    detail::CpuidWords noOsxsave = haswell; // the OS never enabled XGETBV: no ymm state
    noOsxsave.leaf1Ecx &= ~(1u << 27);
    detail::CpuidWords noLzcnt = haswell;
    noLzcnt.extLeaf1Ecx = 0;
    detail::CpuidWords oldCpu = haswell; // leaf 7 beyond the highest leaf
    oldCpu.maxLeaf = 6;
    // AVX-512 F, DQ, CD and BW without VBMI and VBMI2.
    const detail::CpuidWords skylakeX =
        words(intel, 0x00050654, 0x7ffefbff, 0xd39ffffb, 0x00000008, 0x00000121, 0x2e7);
    const detail::CpuidWords iceLake =
        words(intel, 0x000706e5, 0x7ffafbff, 0xf2bf27ef, 0x00405f5e, 0x00000121, 0x2e7);
    detail::CpuidWords iceLakeNoZmm = iceLake; // an OS that saves no zmm state
    iceLakeNoZmm.xcr0 = 0x07;
    // Family 0x17: pdep and pext run as slow microcode.
    const detail::CpuidWords zen2 =
        words(amd, 0x00870f10, 0x7ed8320b, 0x219c91a9, 0x00400004, 0x75c237ff, 0x207);
    const detail::CpuidWords zen3 =
        words(amd, 0x00a20f10, 0x7ef8320b, 0x219c97a9, 0x0040068c, 0x75c237ff, 0x207);
    const detail::CpuidWords zen4 =
        words(amd, 0x00a60f12, 0x7ef8320b, 0xf1bf97a9, 0x00405fce, 0x75c237ff, 0x2e7);
    detail::CpuidWords hygon = zen2; // pdep speed unknown: taken as slow
    hygon.vendor[0] = 0x6f677948u;   // HygonGenuine
    hygon.vendor[1] = 0x6e65476eu;
    hygon.vendor[2] = 0x656e6975u;
    hygon.leaf1Eax = 0x00900f02;
    const struct {
        const char* cpu;
        const detail::CpuidWords& words;
        unsigned family;
        bool bmi2;
        bool avx512;
        const char* path;
    } cases[] = {
        {"Haswell", haswell, 6, true, false, "avx2Bmi2"},
        {"Haswell, no OSXSAVE", noOsxsave, 6, true, false, "portable"},
        {"Haswell, no LZCNT", noLzcnt, 6, true, false, "portable"},
        {"max leaf 6", oldCpu, 0, false, false, "portable"},
        {"Skylake-X", skylakeX, 6, true, false, "avx2Bmi2"},
        {"Ice Lake", iceLake, 6, true, true, "avx512"},
        {"Ice Lake, no zmm state", iceLakeNoZmm, 6, true, false, "avx2Bmi2"},
        {"Zen 2", zen2, 0x17, true, false, "avx2"},
        {"Zen 3", zen3, 0x19, true, false, "avx2Bmi2"},
        {"Zen 4", zen4, 0x19, true, true, "avx512"},
        {"Hygon", hygon, 0x18, true, false, "avx2"},
    };
    for (const auto& c : cases) {
        const detail::Cpu cpu = detail::decodeCpu(c.words);
        EXPECT_EQ(cpu.family, c.family) << c.cpu;
        EXPECT_EQ(cpu.bmi2, c.bmi2) << c.cpu;
        EXPECT_EQ(cpu.avx512, c.avx512) << c.cpu;
#if defined(__x86_64__)
        EXPECT_STREQ(detail::choosePath(cpu, nullptr).name, c.path) << c.cpu;
#endif
    }
}

// A forced name picks that path where the CPU runs it, and only there.
TEST(Dispatch, AForcedNameIsTakenWhereTheCpuRunsIt)
{
#if defined(__x86_64__)
    using Vendor = detail::Cpu::Vendor;
    const detail::Cpu baseline{};
    const detail::Cpu avx2{Vendor::intel, 6, true, false, false};
    const detail::Cpu haswell{Vendor::intel, 6, true, true, false};
    const detail::Cpu zen2{Vendor::amd, 0x17, true, true, false};
    const detail::Cpu zen4{Vendor::amd, 0x19, true, true, true};
    const detail::Cpu icelake{Vendor::intel, 6, true, true, true};
    const struct {
        const detail::Cpu& cpu;
        const char* forced;
        const char* expected;
    } cases[] = {
        {baseline, nullptr, "portable"},   {avx2, nullptr, "avx2"},
        {zen2, "avx2Bmi2", "avx2Bmi2"},    {icelake, "generic", "generic"},
        {icelake, "portable", "portable"}, {icelake, "avx2", "avx2"},
        {baseline, "avx512", "portable"},  {haswell, "avx512", "avx2Bmi2"},
        {icelake, "AVX512", "avx512"},     {icelake, "", "avx512"},
        {zen4, "neon", "avx512"},
    };
#elif defined(__wasm_simd128__)
    const detail::Cpu any{};
    const struct {
        const detail::Cpu& cpu;
        const char* forced;
        const char* expected;
    } cases[] = {
        {any, nullptr, "wasmSimd128"}, {any, "generic", "generic"}, {any, "avx512", "wasmSimd128"}};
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

// This CPU's features as the library reads them are those the kernel reports
// in /proc/cpuinfo (its own reading of CPUID and of the state it saves).
TEST(Dispatch, ThisCpuHasTheFeaturesTheKernelReports)
{
#if defined(__x86_64__) && defined(__linux__)
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
    }
    if (line.empty()) {
        GTEST_SKIP() << "no flags in /proc/cpuinfo";
    }
    std::istringstream words(line.substr(line.find(':') + 1));
    const std::set<std::string> flags{std::istream_iterator<std::string>(words), {}};
    const auto has = [&](std::initializer_list<const char*> names) {
        return std::all_of(names.begin(), names.end(),
                           [&](const char* name) { return flags.count(name) != 0; });
    };
    const detail::Cpu& cpu = detail::thisCpu();
    EXPECT_EQ(cpu.avx2, has({"avx2", "bmi1", "abm", "popcnt", "fma"}));
    EXPECT_EQ(cpu.bmi2, has({"bmi2"}));
    const bool avx512 = has({"avx2", "bmi1", "abm", "popcnt", "fma", "avx512f", "avx512dq",
                             "avx512bw", "avx512cd", "avx512vbmi", "avx512_vbmi2"});
#if __has_include(<valgrind/valgrind.h>)
    // valgrind runs no AVX-512 and hides it from CPUID.
    if (RUNNING_ON_VALGRIND && avx512 && !cpu.avx512) {
        GTEST_SKIP() << "valgrind hides AVX-512";
    }
#endif
    EXPECT_EQ(cpu.avx512, avx512);
#else
    GTEST_SKIP() << "reads /proc/cpuinfo of x86-64 Linux";
#endif
    std::cout << "library path: " << detail::activePath().name << "\n";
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
