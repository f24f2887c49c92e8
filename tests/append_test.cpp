// The appending calls (encodeTo, decodeTo) through the class: unit sums
// against an integer model of their own, what they append and what a failure
// leaves, string views that hold any bytes and end anywhere, and the calls
// that compiled before they existed.

#include "support.h"
#include "test_points.h"

#include <polylineencoder.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using Polyline = PolylineEncoder::Polyline;
using test_points::kList;
using test_points::kText;
using test_points::sameBits;
using test_points::swapped;
using test_points::track;
using Format = PolylineEncoder::Format;
using Order = PolylineEncoder::Order;
using Sums = PolylineEncoder::Sums;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::int64_t kMaxUnits = (std::int64_t{1} << 30) - 1;
const std::int64_t kMinUnits = -(std::int64_t{1} << 30);

// --- an integer model of the format ------------------------------------

// Appends one value of whole units, written by the format's rule: twice
// the value (minus one and negated for a negative value), in 5-bit chunks,
// least significant first, each plus 63, all but the last plus 32. With
// `padding`, that many redundant zero chunks go before the end (a reader
// must take "_?" as 0 too).
void appendValue(std::string& out, std::int64_t units, int padding = 0)
{
    std::int64_t z = units >= 0 ? 2 * units : -2 * units - 1;
    std::vector<int> chunks;
    do {
        chunks.push_back(static_cast<int>(z % 32));
        z /= 32;
    } while (z > 0);
    chunks.insert(chunks.end(), static_cast<std::size_t>(padding), 0);
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        out += static_cast<char>(chunks[k] + 63 + (k + 1 < chunks.size() ? 32 : 0));
    }
}

// The double nearest to units * 10^-precision, read from its decimal digits
// (strtod rounds correctly): no division, no double sums.
double nearest(std::int64_t units, int precision)
{
    char text[48];
    std::snprintf(text, sizeof text, "%lldE-%d", static_cast<long long>(units), precision);
    return std::strtod(text, nullptr);
}

// Offsets in whole units, latitude then longitude per point, and the string
// and the clean points they make at `precision`: each coordinate the exact
// running sum of its offsets, then rounded once.
struct Model {
    std::string coords;
    Polyline points;
};

Model modelOf(const std::vector<std::pair<std::int64_t, std::int64_t>>& offsets, int precision,
              int padding = 0)
{
    Model m;
    std::int64_t lat = 0;
    std::int64_t lng = 0;
    for (const auto& offset : offsets) {
        appendValue(m.coords, offset.first, padding);
        appendValue(m.coords, offset.second, padding);
        lat += offset.first;
        lng += offset.second;
        m.points.emplace_back(nearest(lat, precision), nearest(lng, precision));
    }
    return m;
}

Polyline decodeTo(std::string_view coords, const Format& format)
{
    Polyline out;
    PolylineEncoder::decodeTo(out, coords, format);
    return out;
}

// ------------------------------------------------------------- unit sums

TEST(UnitSums, GiveTheDoubleNearestToTheExactSum)
{
    struct Case {
        int precision;
        std::vector<std::pair<std::int64_t, std::int64_t>> offsets;
        Polyline expected; // the compiler's reading of each decimal literal
    };
    const Case cases[] = {
        {5, {{10000, 0}, {20000, 0}}, {{0.1, 0.0}, {0.3, 0.0}}}, // degree sums: 0.30000000000000004
        {5, {{3850000, -12020000}, {220000, -75000}}, {{38.5, -120.2}, {40.7, -120.95}}},
        {5,
         {{1, -1}, {1, -1}, {1, -1}},
         {{0.00001, -0.00001}, {0.00002, -0.00002}, {0.00003, -0.00003}}},
        {6,
         {{100000, 700000}, {200000, 0}, {-300000, -700000}},
         {{0.1, 0.7}, {0.3, 0.7}, {0.0, 0.0}}},
        {0, {{kMaxUnits, kMinUnits}}, {{1073741823.0, -1073741824.0}}},
        {1, {{1, 2}, {2, 4}}, {{0.1, 0.2}, {0.3, 0.6}}},
        // Sums beyond 32 bits: whole units in 64-bit integers.
        {5,
         {{kMaxUnits, kMinUnits}, {kMaxUnits, kMinUnits}, {kMaxUnits, kMinUnits}},
         {{10737.41823, -10737.41824}, {21474.83646, -21474.83648}, {32212.25469, -32212.25472}}},
        // Back to zero: +0.0, as the exact sum 0 gives.
        {5, {{7, -3}, {-7, 3}}, {{0.00007, -0.00003}, {0.0, 0.0}}},
    };
    for (const auto& c : cases) {
        const Model m = modelOf(c.offsets, c.precision);
        ASSERT_TRUE(sameBits(m.points, c.expected)) << m.coords; // the model itself
        EXPECT_TRUE(sameBits(decodeTo(m.coords, Format{c.precision, Order::latLng, Sums::units}),
                             c.expected))
            << m.coords;
        EXPECT_TRUE(sameBits(decodeTo(m.coords, Format{c.precision, Order::lngLat, Sums::units}),
                             swapped(c.expected)))
            << m.coords;
    }
    // Where the degree sums differ: the first case, summed in doubles.
    const Model m = modelOf({{10000, 0}, {20000, 0}}, 5);
    EXPECT_EQ(decodeTo(m.coords, Format{}).back().first, 0.30000000000000004);
}

TEST(UnitSums, GeneratedStringsMatchTheIntegerModel)
{
    std::mt19937_64 rng(20261221);
    std::uniform_int_distribution<int> bits(0, 31);
    std::uniform_int_distribution<std::size_t> length(0, 400);
    for (int round = 0; round < 600; ++round) {
        const int precision = round % 7;
        // Offsets of every length, some at the ends of the range, and runs of
        // one sign so that sums leave 32 bits.
        const std::int64_t sign = round % 3 == 0 ? 1 : 0;
        std::vector<std::pair<std::int64_t, std::int64_t>> offsets(length(rng));
        for (auto& offset : offsets) {
            for (std::int64_t* u : {&offset.first, &offset.second}) {
                const int b = bits(rng);
                if (b == 31) {
                    *u = rng() % 2 == 0 ? kMaxUnits : kMinUnits;
                } else {
                    const auto magnitude =
                        static_cast<std::int64_t>(rng() % (std::uint64_t{1} << b));
                    *u = sign != 0 || rng() % 2 == 0 ? magnitude : -magnitude;
                }
            }
        }
        const Model m = modelOf(offsets, precision, round % 5 == 0 ? 1 : 0);
        for (const Order order : {Order::latLng, Order::lngLat}) {
            const Polyline expected = order == Order::lngLat ? swapped(m.points) : m.points;
            ASSERT_TRUE(
                sameBits(decodeTo(m.coords, Format{precision, order, Sums::units}), expected))
                << "round " << round << ", precision " << precision;
        }
        // The string as written re-encodes from the clean points.
        if (round % 5 != 0 && !offsets.empty() && sign == 0) {
            std::string again;
            try {
                PolylineEncoder::encodeTo(again, m.points, Format{precision});
                EXPECT_EQ(again, m.coords) << "round " << round;
            } catch (const std::invalid_argument&) {
                // A running sum beyond the encoder's range: the model must show it.
                bool beyond = false;
                std::int64_t lat = 0;
                std::int64_t lng = 0;
                for (const auto& offset : offsets) {
                    lat += offset.first;
                    lng += offset.second;
                    beyond = beyond || lat < kMinUnits || lat > kMaxUnits || lng < kMinUnits ||
                             lng > kMaxUnits;
                }
                EXPECT_TRUE(beyond) << "round " << round;
            }
        }
    }
}

// --------------------------------------------------------------- appending

// The caller's string or list before a call: empty, holding something at
// full capacity, or holding something with room to spare.
template <typename T> std::vector<T> startingStates(const T& prefix)
{
    T full = prefix;
    full.shrink_to_fit();
    T roomy = prefix;
    roomy.reserve(prefix.size() + 4096);
    return {T(), full, roomy};
}

TEST(Append, AppendsWhatEncodeAndDecodeReturn)
{
    for (const std::size_t n : {0u, 1u, 10u, 127u, 128u, 129u, 1000u}) {
        const Polyline points = track(n);
        const Polyline lngLat = swapped(points);
        for (int precision = 0; precision <= 6; ++precision) {
            const std::string encoded = PolylineEncoder::encode(points, precision);
            for (std::string out : startingStates(kText)) {
                const std::string before = out;
                PolylineEncoder::encodeTo(out, points, Format{precision});
                PolylineEncoder::encodeTo(out, lngLat, Format{precision, Order::lngLat});
                PolylineEncoder::encodeTo(out, lngLat.empty() ? nullptr : &lngLat[0].first,
                                          lngLat.size(),
                                          Format{precision, Order::lngLat, Sums::units});
                EXPECT_EQ(out, before + encoded + encoded + encoded) << n << " " << precision;
            }
            const Polyline decoded = PolylineEncoder::decode(encoded, precision);
            for (Polyline out : startingStates(kList)) {
                Polyline expected = out;
                expected.insert(expected.end(), decoded.begin(), decoded.end());
                const auto swappedDecoded = swapped(decoded);
                expected.insert(expected.end(), swappedDecoded.begin(), swappedDecoded.end());
                PolylineEncoder::decodeTo(out, encoded, Format{precision});
                PolylineEncoder::decodeTo(out, encoded, Format{precision, Order::lngLat});
                EXPECT_TRUE(sameBits(out, expected)) << n << " " << precision;
            }
        }
        // The default format.
        std::string text = kText;
        PolylineEncoder::encodeTo(text, points);
        EXPECT_EQ(text, kText + PolylineEncoder::encode(points));
        Polyline list = kList;
        PolylineEncoder::decodeTo(list, text.substr(kText.size()));
        EXPECT_EQ(list.size(), kList.size() + n);
        EXPECT_TRUE(sameBits(Polyline(list.begin() + 2, list.end()),
                             PolylineEncoder::decode(PolylineEncoder::encode(points))));
    }
}

// A call that must fail as `reference` does (type and message), leaving its
// output exactly as it was: size, contents, capacity and storage.
template <typename T, typename Call, typename Reference>
void expectFailureChangesNothing(const T& prefix, Call call, Reference reference,
                                 const std::string& what)
{
    const support::Thrown expected = support::thrownBy(reference);
    if (expected.type.empty()) {
        ADD_FAILURE() << what << ": the reference call did not fail";
        return;
    }
    for (T out : startingStates(prefix)) {
        const T before = out;
        const std::size_t capacity = out.capacity();
        const auto* storage = out.data();
        EXPECT_EQ(support::thrownBy([&] { call(out); }), expected) << what;
        EXPECT_EQ(out.size(), before.size()) << what;
        EXPECT_TRUE(out == before) << what;
        EXPECT_EQ(out.capacity(), capacity) << what;
        EXPECT_EQ(out.data(), storage) << what;
    }
}

TEST(Append, FailuresLeaveTheOutputUnchanged)
{
    Polyline longBad = track(1000);
    longBad[900].second = kNaN;
    const std::vector<std::pair<Polyline, int>> encodeCases = {
        {{{kNaN, 0.0}}, 5},
        {{{0.0, 0.0}, {20000.0, 0.0}}, 5},                // a coordinate out of range
        {{{10000.0, 0.0}, {-10000.0, 0.0}}, 5},           // an offset out of range
        {{{1073.8, 0.0}}, 6},                             // the range is in units
        {longBad, 5},                                     // after a long prefix
        {longBad, 0},                                     //
        {track(3), 7},                                    // a precision it refuses
        {track(3), -1},                                   //
        {{{kNaN, 0.0}}, std::numeric_limits<int>::min()}, // the precision is checked first
    };
    for (const auto& c : encodeCases) {
        const Polyline& points = c.first;
        const int precision = c.second;
        const Polyline lngLat = swapped(points);
        const std::string what = "encode at precision " + std::to_string(precision) + ", " +
                                 std::to_string(points.size()) + " points";
        const auto reference = [&] { PolylineEncoder::encode(points, precision); };
        expectFailureChangesNothing(
            kText,
            [&](std::string& out) { PolylineEncoder::encodeTo(out, points, Format{precision}); },
            reference, what);
        // Read as (longitude, latitude), the swapped points fail alike.
        expectFailureChangesNothing(
            kText,
            [&](std::string& out) {
                PolylineEncoder::encodeTo(out, &lngLat[0].first, lngLat.size(),
                                          Format{precision, Order::lngLat});
            },
            reference, what + ", lngLat");
    }

    const std::string coords = PolylineEncoder::encode(track(1000));
    const std::vector<std::pair<std::string, int>> decodeCases = {
        {"_", 5},           {"?", 5},
        {"??_", 5},         {"???", 0},
        {coords + "_", 5},  {coords + "?", 6},
        {coords + "__", 0}, {coords.substr(0, coords.size() - 1), 5},
        {"??", 7},          {coords + "_", -1}, // the precision is checked first
    };
    for (const auto& c : decodeCases) {
        const std::string& s = c.first;
        const int precision = c.second;
        const std::string what = "decode of " + std::to_string(s.size()) + " bytes at precision " +
                                 std::to_string(precision);
        for (const Order order : {Order::latLng, Order::lngLat}) {
            for (const Sums sums : {Sums::degrees, Sums::units}) {
                expectFailureChangesNothing(
                    kList,
                    [&](Polyline& out) {
                        PolylineEncoder::decodeTo(out, s, Format{precision, order, sums});
                    },
                    [&] { PolylineEncoder::decode(s, precision); }, what);
            }
        }
    }
}

// An enum class holds any value of its type: one outside the enumerators is
// refused by every call that takes a Format, checked after the precision.
TEST(Append, FormatsOutsideTheEnumeratorsAreRefused)
{
    const std::string badOrder = "order == Order::latLng || order == Order::lngLat";
    const std::string badSums = "sums == Sums::degrees || sums == Sums::units";
    const struct {
        Format format;
        std::string message;
    } cases[] = {
        {{5, Order(2), Sums::degrees}, badOrder},
        {{5, Order(7), Sums::units}, badOrder},
        {{0, Order(-1), Sums::degrees}, badOrder},
        {{5, Order::latLng, Sums(2)}, badSums},
        {{6, Order::lngLat, Sums(-7)}, badSums},
        {{5, Order(7), Sums(7)}, badOrder},                           // the order first
        {{7, Order(7), Sums(7)}, "precision >= 0 && precision <= 6"}, // the precision first
    };
    const Polyline points = track(300);
    const std::string coords = PolylineEncoder::encode(points);
    for (const auto& c : cases) {
        const std::string what = "order " + std::to_string(static_cast<int>(c.format.order)) +
                                 ", sums " + std::to_string(static_cast<int>(c.format.sums));
        const auto reference = [&] { throw std::invalid_argument(c.message); };
        expectFailureChangesNothing(
            kText, [&](std::string& out) { PolylineEncoder::encodeTo(out, points, c.format); },
            reference, what + ", encodeTo");
        expectFailureChangesNothing(
            kText,
            [&](std::string& out) {
                PolylineEncoder::encodeTo(out, &points[0].first, points.size(), c.format);
            },
            reference, what + ", encodeTo of doubles");
        expectFailureChangesNothing(
            kList, [&](Polyline& out) { PolylineEncoder::decodeTo(out, coords, c.format); },
            reference, what + ", decodeTo");
        // Empty input is checked all the same.
        expectFailureChangesNothing(
            kList, [&](Polyline& out) { PolylineEncoder::decodeTo(out, "", c.format); }, reference,
            what + ", decodeTo of the empty string");
    }
}

// ------------------------------------------------------------ compatibility

// What each call that compiled before the appending calls resolves to. The
// single-value overloads among them are deprecated: their warnings are off
// here, where they are checked on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
static_assert(std::is_same<decltype(PolylineEncoder::decode("_p~iF~ps|U")), Polyline>::value,
              "decode(\"literal\") decodes a list");
static_assert(std::is_same<decltype(PolylineEncoder::decode("_p~iF~ps|U", 6)), Polyline>::value,
              "decode(\"literal\", 6) decodes a list at precision 6");
static_assert(std::is_same<decltype(PolylineEncoder::decode(std::declval<const std::string&>(),
                                                            std::declval<std::size_t&>())),
                           double>::value,
              "decode(s, i) with a std::size_t i reads one value");
static_assert(std::is_same<decltype(PolylineEncoder::decode(std::declval<const std::string&>(),
                                                            std::declval<int&>())),
                           Polyline>::value,
              "decode(s, p) with an int p decodes a list");
static_assert(
    std::is_same<decltype(PolylineEncoder::validate("??")), void>::value &&
        std::is_same<decltype(PolylineEncoder::validate(std::declval<const std::string&>())),
                     void>::value,
    "validate takes a literal and a std::string");

TEST(Compatibility, EarlierCallsMeanTheSame)
{
    EXPECT_EQ(PolylineEncoder::decode("_p~iF~ps|U_ulLnnqC"),
              (Polyline{{38.5, -120.2}, {40.7, -120.95}}));
    EXPECT_EQ(PolylineEncoder::decode("_izlhA~rlgdF", 6), (Polyline{{38.5, -120.2}}));
    EXPECT_NO_THROW(PolylineEncoder::validate("_p~iF~ps|U"));
    EXPECT_THROW(PolylineEncoder::validate("_p~iF"), std::invalid_argument);
    const std::string someString = "_p~iF~ps|U";
    EXPECT_NO_THROW(PolylineEncoder::validate(someString));
    EXPECT_THROW(PolylineEncoder::validate(someString + "?"), std::invalid_argument);
    // A std::size_t is a read position: one value, and the position moves.
    std::size_t i = 5;
    EXPECT_EQ(PolylineEncoder::decode(someString, i), -120.2);
    EXPECT_EQ(i, 10u);
    // An int is a precision.
    const int precision = 6;
    EXPECT_EQ(PolylineEncoder::decode(someString, precision), (Polyline{{3.85, -12.02}}));
    // {} is a double: one value's "?", not an empty list's "".
    EXPECT_EQ(PolylineEncoder::encode({}), "?");
}
#pragma GCC diagnostic pop

// ------------------------------------------------------------ string views

// The message of what `f` throws, if it throws std::out_of_range.
template <typename F> std::string outOfRangeMessage(F f)
{
    try {
        f();
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "(no out_of_range)";
}

TEST(View, CutOffMessagesAreThoseOfStringAt)
{
    const std::string coords = PolylineEncoder::encode(track(300));
    for (const std::string& s :
         {std::string("_"), std::string("??_"), std::string("?~~~~~~~~~~~"), coords + "_",
          coords.substr(0, 63) + "_", coords + std::string(100, '~')}) {
        // The message std::string::at gives for the first position past the end.
        const std::string expected = outOfRangeMessage([&] { return s.at(s.size()); });
        ASSERT_NE(expected, "(no out_of_range)");
        for (const int precision : {0, 5}) {
            for (const Sums sums : {Sums::degrees, Sums::units}) {
                EXPECT_EQ(outOfRangeMessage([&] {
                              decodeTo(std::string_view(s), Format{precision, Order::latLng, sums});
                          }),
                          expected)
                    << s.size();
            }
        }
        EXPECT_EQ(outOfRangeMessage([&] { PolylineEncoder::decode(s); }), expected) << s.size();
        std::size_t i = s.size() - 1;
        EXPECT_EQ(outOfRangeMessage([&] { PolylineEncoder::decodeValue(s, i); }), expected)
            << s.size();
    }
}

// What validate() says of `coords`: "" if it accepts them.
std::string validationMessage(std::string_view coords)
{
    try {
        PolylineEncoder::validate(coords);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// A view of the bytes `s` in a buffer where they end the allocation: reading
// past the end is a heap overflow under the sanitizers and valgrind.
struct AtTheEnd {
    explicit AtTheEnd(const std::string& s) : bytes(new char[s.size() + 1])
    {
        std::memcpy(bytes.get() + 1, s.data(), s.size());
        view = std::string_view(bytes.get() + 1, s.size());
    }
    std::unique_ptr<char[]> bytes;
    std::string_view view;
};

TEST(View, ReadsOnlyItsOwnBytes)
{
    // The view is the middle of a larger buffer; the byte after it would
    // complete a value, or make the number of values even.
    const std::string buffer = "xx_p~iF~ps|U_ulLnnqC_?yy";
    struct Case {
        std::size_t begin, length;
        bool decodes;
    };
    const Case cases[] = {
        {2, 18, true},  // the two points, followed by "_?"
        {2, 19, false}, // cut: the '?' after it would close the value
        {2, 14, false}, // an odd number of values: "nnqC" after it would complete the point
        {20, 1, false}, // "_", then "?"
        {21, 1, false}, // "?", then "y"
    };
    for (const auto& c : cases) {
        const std::string_view view(buffer.data() + c.begin, c.length);
        const std::string copy(view);
        for (int precision = 0; precision <= 6; ++precision) {
            for (const Order order : {Order::latLng, Order::lngLat}) {
                for (const Sums sums : {Sums::degrees, Sums::units}) {
                    const Format format{precision, order, sums};
                    Polyline fromCopy;
                    std::string copyMessage;
                    try {
                        PolylineEncoder::decodeTo(fromCopy, copy, format);
                    } catch (const std::out_of_range& e) {
                        copyMessage = e.what();
                    }
                    Polyline fromView;
                    std::string viewMessage;
                    try {
                        PolylineEncoder::decodeTo(fromView, view, format);
                    } catch (const std::out_of_range& e) {
                        viewMessage = e.what();
                    }
                    EXPECT_EQ(viewMessage.empty(), c.decodes) << copy;
                    EXPECT_EQ(viewMessage, copyMessage) << copy;
                    EXPECT_TRUE(sameBits(fromView, fromCopy)) << copy;
                }
            }
            if (precision == 5 && c.decodes) {
                EXPECT_TRUE(sameBits(decodeTo(view, Format{}), PolylineEncoder::decode(copy)));
            }
        }
        EXPECT_EQ(validationMessage(view), validationMessage(copy)) << copy;
        EXPECT_EQ(validationMessage(view).empty(), c.decodes) << copy;
    }
}

TEST(View, AnyByteDecodesAsDecodeReadsItInAString)
{
    // Random bytes, NUL and every byte beyond the alphabet included, often
    // from the closing and continuing ranges; each string at the very end of
    // its allocation.
    std::mt19937_64 rng(9);
    std::uniform_int_distribution<std::size_t> length(0, 300);
    for (int round = 0; round < 3000; ++round) {
        std::string s(length(rng), '\0');
        for (char& c : s) {
            const unsigned kind = rng() % 4;
            const auto byte = kind == 0   ? rng() % 256
                              : kind == 1 ? 63 + rng() % 32 // closing
                              : kind == 2 ? 95 + rng() % 32 // continuing
                                          : 0;
            c = static_cast<char>(byte);
        }
        // Mostly strings that decode: an even number of closed values.
        if (round % 4 != 0 && !s.empty()) {
            s.back() = '?';
            std::size_t values = 0;
            for (const char c : s) {
                const auto b = static_cast<unsigned char>(c);
                values += static_cast<unsigned char>(b - 95u) >= 96u;
            }
            if (values % 2 != 0) {
                s += '?';
            }
        }
        const AtTheEnd buffer(s);
        const int precision = round % 7;
        const Sums sums = round % 2 == 0 ? Sums::degrees : Sums::units;
        const Order order = round % 3 == 0 ? Order::lngLat : Order::latLng;
        Polyline fromString;
        std::string stringMessage = "(none)";
        try {
            fromString = PolylineEncoder::decode(s, precision);
        } catch (const std::out_of_range& e) {
            stringMessage = e.what();
        }
        Polyline fromView = kList;
        std::string viewMessage = "(none)";
        try {
            PolylineEncoder::decodeTo(fromView, buffer.view, Format{precision, order, sums});
        } catch (const std::out_of_range& e) {
            viewMessage = e.what();
        }
        ASSERT_EQ(viewMessage, stringMessage) << "round " << round;
        ASSERT_EQ(validationMessage(buffer.view), validationMessage(s)) << "round " << round;
        if (stringMessage != "(none)") {
            ASSERT_TRUE(sameBits(fromView, kList)) << "round " << round;
            continue;
        }
        ASSERT_EQ(fromView.size(), kList.size() + fromString.size()) << "round " << round;
        const Polyline added(fromView.begin() + 2, fromView.end());
        if (sums == Sums::degrees) {
            ASSERT_TRUE(sameBits(added, order == Order::lngLat ? swapped(fromString) : fromString))
                << "round " << round;
        } else {
            ASSERT_TRUE(sameBits(added, decodeTo(s, Format{precision, order, sums})))
                << "round " << round;
        }
    }
}

} // namespace
