/*
 * Checks PolylineEncoder, which turns latitude/longitude lists into printable text and back,
 * against fixed strings, exact exception messages and seeded random input. The tests run from
 * single values to lists, other precisions, the validator and the point collector, and end with
 * round-trip properties that combine them. Failure cases go through messageOf, so the exception
 * type is checked before its text is compared. Tests share no mutable state: an encoder, a
 * generator or a read position is created inside the test that uses it. Decoded doubles are mostly
 * compared exactly; a tolerance is used only where the input was not already on the unit grid.
 */
#include "support.h"
#include <polylineencoder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using Polyline = PolylineEncoder::Polyline;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Runs `f`, expects exception type E and returns its message.
template <typename E, typename F> std::string messageOf(F f)
{
    // A wrong type, or no exception, is a non-fatal failure that yields an empty string. The
    // caller's own check on the text still runs, so one bad case does not hide the later ones in a
    // table.
    const support::Thrown thrown = support::thrownBy(f);
    EXPECT_EQ(thrown.type, support::kTypeName<E>) << thrown;
    return thrown.type == support::kTypeName<E> ? thrown.message : std::string();
}

// Units per degree: precision 5 gives 100000, so one unit is 0.00001 degrees.
double scaleOf(int precision)
{
    return std::pow(10.0, precision);
}

// ---------------------------------------------------------------- values

struct ValueCase {
    double value;
    const char* encoded;
};

TEST(Value, EncodesAsSpecified)
{
    // A value is rounded to units, doubled, inverted if negative, then cut into 5-bit chunks,
    // lowest first. 32 is added to a chunk that another follows, and 63 to all of them. So 0.00016
    // is 16 units, doubled 32, chunks 0 and 1: 0 + 32 + 63 = 95 '_' and 1 + 63 = 64 '@'. For
    // -0.00016, -32 inverts to 31, which still fits one chunk: 31 + 63 = 94 '^'.
    const ValueCase cases[] = {
        {0.0, "?"},
        {-0.0, "?"},
        {0.00001, "A"},
        {-0.00001, "@"},
        {0.000005, "A"},   // halves round away from zero
        {-0.000005, "@"},  //
        {0.0000049, "?"},  //
        {-0.0000049, "?"}, // negative values that round to zero take the sign of zero
        {-0.000001, "?"},  //
        {0.00016, "_@"},   // first two-character value
        {-0.00016, "^"},   //
        {0.00015, "]"},    // largest one-character value
        {2.2, "_ulL"},
        {-0.75, "nnqC"},
        {38.5, "_p~iF"},
        {-120.2, "~ps|U"},
        {-10737.41824, "~~~~~~@"}, // -2^30 units, the most negative valid value
        {10737.41823, "}~~~~~@"},  // 2^30 - 1 units, the largest
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PolylineEncoder::encodeValue(c.value), c.encoded) << c.value;
    }
}

TEST(Value, RefusesWhatCannotBeEncoded)
{
    // 10737.41824 is 2^30 units, one above the maximum, although its negative is valid.
    // -10737.418245 lies half a unit below the minimum and rounds away from zero, out of range.
    // 1e300 is finite but far outside what an integer conversion could hold.
    const double refused[] = {kNaN, kInf, -kInf, 10737.41824, -10737.418245, 1e300, -1e300};
    for (const double v : refused) {
        const auto message =
            messageOf<std::invalid_argument>([v] { return PolylineEncoder::encodeValue(v); });
        // Non-finite input must be reported by the finiteness condition, while finite input that
        // is too large must be told the limit in units.
        EXPECT_NE(message.find(std::isfinite(v) ? "1073741823" : "std::isfinite(value)"),
                  std::string::npos)
            << v << ": " << message;
    }
    // The largest value that still rounds into range.
    EXPECT_EQ(PolylineEncoder::encodeValue(10737.418234).size(), 7u);
}

struct DecodeCase {
    std::string coords;
    // Index of the value's first byte, which need not be 0: values are read from the middle of a
    // string.
    std::size_t start;
    double value;
    // Index just past the closing byte, where the next value would start.
    std::size_t end;
};

TEST(Value, DecodesEveryByteByTheFormatRule)
{
    // Each byte has 63 subtracted in 8 bits; the low five bits are payload, and the value
    // continues while the signed result is at least 32. Byte 127 gives 64: payload 0, yet it
    // continues. Byte 190 gives 127: payload 31, and with the '?' after it the value is 31, which
    // is -16 units. Byte 191 gives 128, which wraps to -128 and closes. In the run of '~', all 32
    // bits end up set; the arithmetic shift keeps them set and the inversion for an odd value
    // gives 0.
    const DecodeCase cases[] = {
        {"?", 0, 0.0, 1},
        {"_p~iF", 0, 38.5, 5},
        {"_p~iF~ps|U", 5, -120.2, 10},
        {"@", 0, -0.00001, 1},
        {"^", 0, -0.00016, 1},
        {" ", 0, -0.00001, 1},                     // byte 32 closes with payload 1
        {"~~~~~~@", 0, -10737.41824, 7},           // most negative valid value
        {"}~~~~~@", 0, 10737.41823, 7},            //
        {"????~~~~~~~~?", 4, 0.0, 13},             // bits beyond 31 dropped, no UB
        {std::string("\x7f?", 2), 0, 0.0, 2},      // 127 continues without the flag
        {std::string("\xbe?", 2), 0, -0.00016, 2}, // 190: last byte that continues
        {std::string("\xbf", 1), 0, 0.0, 1},       // 191 wraps negative and closes
        {std::string("\x00", 1), 0, -0.00001, 1},  // 0 - 63 wraps to 193: payload 1
    };
    for (const auto& c : cases) {
        // The position is passed by reference and moved by the call, so each case needs its own
        // variable.
        std::size_t i = c.start;
        EXPECT_EQ(PolylineEncoder::decodeValue(c.coords, i), c.value) << c.coords;
        EXPECT_EQ(i, c.end) << c.coords;
    }
}

TEST(Value, SeventhCharacterHighBitIsAnArithmeticShift)
{
    // 7th character 'A' sets bit 31 of the zigzag value; the shift keeps it.
    std::size_t i = 0;
    // Six '_' carry payload 0, and 'A' is 65 - 63 = 2 shifted by 30, which is bit 31. Shifting
    // right by one with the sign kept gives -2^30; a logical shift would give +2^30.
    const double v = PolylineEncoder::decodeValue("______A", i);
    EXPECT_EQ(v, -1073741824.0 / 100000.0);
    i = 0;
    // '`' is 96 - 63 = 33, a continuing chunk with payload 1, so the value is odd and the shifted
    // result is inverted: -2^30 becomes 2^30 - 1.
    EXPECT_EQ(PolylineEncoder::decodeValue("`_____A", i), 1073741823.0 / 100000.0);
}

TEST(Value, DecodeFailuresAndPosition)
{
    struct Case {
        std::string coords;
        std::size_t start;
        bool precondition; // refused before reading
        // Where the deprecated overload leaves its position: unchanged if refused before reading,
        // otherwise one past the size. "?__" read from 1 ends at 4, because the failing access has
        // already counted.
        std::size_t end;
    };
    const Case cases[] = {
        {"", 0, true, 0},   {"?", 1, true, 1},    {"??", 7, true, 7},
        {"_", 0, false, 2}, {"?__", 1, false, 4}, {std::string("\x7f", 1), 0, false, 2},
    };
    for (const auto& c : cases) {
        std::size_t i = c.start;
        const auto message =
            messageOf<std::out_of_range>([&] { return PolylineEncoder::decodeValue(c.coords, i); });
        if (c.precondition) {
            EXPECT_EQ(message, "i < coords.size()") << c.coords;
        } else {
            // The start is inside the string here, so the precondition holds and the exception
            // must come from reading on past the last byte.
            EXPECT_NE(message, "i < coords.size()") << c.coords; // the bounds-checked access
        }
        EXPECT_EQ(i, c.start) << c.coords; // unchanged
        // The deprecated decode(coords, i) throws the same, and leaves the
        // position where the failed read left it.
        std::size_t j = c.start;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // The message is compared with the one just caught from decodeValue, so both overloads
        // must fail at the same check and not merely with the same type.
        EXPECT_EQ(
            messageOf<std::out_of_range>([&] { return PolylineEncoder::decode(c.coords, j); }),
            message)
            << c.coords;
#pragma GCC diagnostic pop
        EXPECT_EQ(j, c.end) << c.coords;
    }
}

TEST(Value, DecodeValueReadsOnlyItsView)
{
    // The views end inside a longer buffer, whose bytes beyond the view would
    // close the value or hold another: they must not be read.
    const std::string buffer = "_p~iF~ps|U????????";
    const std::string_view whole(buffer.data(), 5);
    std::size_t i = 0;
    EXPECT_EQ(PolylineEncoder::decodeValue(whole, i), 38.5);
    EXPECT_EQ(i, 5u);
    EXPECT_EQ(messageOf<std::out_of_range>([&] { return PolylineEncoder::decodeValue(whole, i); }),
              "i < coords.size()");
    EXPECT_EQ(i, 5u);

    // '_', 'p' and '~' all continue, so the decoder needs a fourth byte at index 3, the first one
    // outside the view. The underlying buffer does hold a byte there, which would let a read past
    // the view go unnoticed.
    const std::string_view cut(buffer.data(), 3);
    // The expected text is taken from the standard library at run time, since its wording differs
    // between implementations. It uses the same index and size as the failing read: 3 in a string
    // of 3.
    const std::string atEnd =
        messageOf<std::out_of_range>([] { return std::string(3, '?').at(3); });
    i = 0;
    EXPECT_EQ(messageOf<std::out_of_range>([&] { return PolylineEncoder::decodeValue(cut, i); }),
              atEnd);
    EXPECT_EQ(i, 0u); // a failed read leaves the position as it was
}

// encode(double) and decode(const std::string&, std::size_t&), the earlier
// names, are deprecated: checked here on purpose, with their warnings off.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// What a call gave: the value's bits or text and the position, or the
// exception's type and message.
template <typename F> std::string outcomeOf(F f)
{
    // `f` must return text. The prefixes keep a returned string from matching an exception
    // message, and an exception of another type is let through, which fails the test.
    try {
        return "returned " + f();
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument: ") + e.what();
    } catch (const std::out_of_range& e) {
        return std::string("out_of_range: ") + e.what();
    }
}

// Comparing bits separates -0.0 from 0.0, which == treats as equal. The copy through memcpy avoids
// reading a double through a pointer to another type.
std::string bitsOf(double v)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof v);
    return std::to_string(bits);
}

TEST(Value, EarlierNamesGiveTheSameOutcomes)
{
    // The last three values are refused, so for them the exception types and messages are compared
    // instead of encoded text.
    for (const double v :
         {0.0, -0.0, 38.5, -120.2, 10737.41823, -10737.41824, 10737.41824, kNaN, -kInf}) {
        EXPECT_EQ(outcomeOf([&] { return PolylineEncoder::encode(v); }),
                  outcomeOf([&] { return PolylineEncoder::encodeValue(v); }))
            << v;
    }
    // Long enough for the 8-byte read, near the end, cut, at and past the end.
    const std::string s = "_p~iF~ps|U_ulLnnqC__";
    // Starts inside a value are included, since any byte can begin a read. The string has 20
    // bytes: starts 18 and 19 meet the unfinished "__", while 20 and 21 fail the precondition.
    for (std::size_t start = 0; start <= s.size() + 1; ++start) {
        std::size_t i = start;
        std::size_t j = start;
        EXPECT_EQ(outcomeOf([&] { return bitsOf(PolylineEncoder::decode(s, i)); }),
                  outcomeOf([&] { return bitsOf(PolylineEncoder::decodeValue(s, j)); }))
            << start;
        // On a value cut by the end the earlier call leaves the position past
        // the end, as it always did, and decodeValue leaves it unchanged.
        const bool cut = start < s.size() && i == s.size() + 1;
        EXPECT_EQ(cut ? start : i, j) << start;
    }
}

#pragma GCC diagnostic pop

// ----------------------------------------------------------------- lists

TEST(List, EncodesAndDecodesAsSpecified)
{
    struct Case {
        Polyline points;
        const char* encoded;
    };
    // The first point is written as an offset from (0, 0), later ones from the point before. In
    // the third case "_ulL" is 40.7 - 38.5 = 2.2 and "nnqC" is -120.95 + 120.2 = -0.75.
    const Case cases[] = {
        {{}, ""},
        {{{0.0, 0.0}}, "??"},
        {{{38.5, -120.2}, {40.7, -120.95}}, "_p~iF~ps|U_ulLnnqC"},
        {{{38.5, -120.2}, {40.7, -120.95}, {43.252, -126.453}}, "_p~iF~ps|U_ulLnnqC_mqNvxq`@"},
        {{{95.0, 0.0}}, "_uybQ?"}, // the list encoder checks no ranges
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PolylineEncoder::encode(c.points), c.encoded);
        EXPECT_EQ(PolylineEncoder::decode(c.encoded), c.points) << c.encoded;
    }
}

TEST(List, RoundsCoordinatesNotOffsets)
{
    // Each coordinate is rounded, then differenced: no rounding error is lost.
    EXPECT_EQ(PolylineEncoder::encode(Polyline{{0.000004, 0.0}, {0.000008, 0.0}}), "??A?");
    // -0.4 units rounds to 0 and -0.8 to -1, so the second offset is -1, '@'. Rounding the raw
    // offset of -0.4 would give 0 and write '?'.
    EXPECT_EQ(PolylineEncoder::encode(Polyline{{-0.000004, 0.0}, {-0.000008, 0.0}}), "??@?");
}

TEST(List, AccumulatesDecodedOffsetsInDoubles)
{
    // The string is built value by value, so the offsets are known exactly: latitudes 0.1 then
    // 0.2, longitudes 0.
    const std::string coords =
        PolylineEncoder::encodeValue(0.1) + PolylineEncoder::encodeValue(0.0) +
        PolylineEncoder::encodeValue(0.2) + PolylineEncoder::encodeValue(0.0);
    const Polyline points = PolylineEncoder::decode(coords);
    // Fatal, because the lines below index the second point.
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].first, 0.1 + 0.2);
    // Summing integer units first would give 30000 / 100000 = 0.3, a different double. This pins
    // the exact result callers see.
    EXPECT_EQ(points[1].first, 0.30000000000000004);
}

TEST(List, DecodeFailures)
{
    struct Case {
        std::string coords;
        bool precondition; // odd number of values
    };
    // Two distinct failures: with an odd count the longitude read starts at the end of the string
    // and breaks the precondition, while a value cut short fails inside the read. "?_" is the
    // latter, since its longitude has begun.
    const Case cases[] = {
        {"?", true},  {"???", true},  {"_p~iF~ps|U_ulL", true},
        {"_", false}, {"??_", false}, {"?_", false},
    };
    for (const auto& c : cases) {
        const auto message =
            messageOf<std::out_of_range>([&] { return PolylineEncoder::decode(c.coords); });
        EXPECT_EQ(message == "i < coords.size()", c.precondition) << c.coords << ": " << message;
    }
}

TEST(List, EncodeRefusesWhatCannotBeEncoded)
{
    struct Case {
        Polyline points;
        const char* fragment;
    };
    // Points are numbered from 0. At precision 5 the limit is 2^30 units, about 10737.4 degrees:
    // 20000 degrees is 2e9 units and fails by itself, whereas 10000 and -10000 are 1e9 units each
    // and pass, but their offset of -2e9 does not. Likewise 6000 to -6000 is an offset of -1.2e9.
    const Case cases[] = {
        {{{kNaN, 0.0}}, "point 0: std::isfinite(latitude)"},
        {{{0.0, 0.0}, {0.0, kInf}}, "point 1: std::isfinite(longitude)"},
        {{{0.0, 0.0}, {20000.0, 0.0}}, "point 1: latitude units"},
        {{{10000.0, 0.0}, {-10000.0, 0.0}},
         "point 1: latitude offset"}, // each fits, not the offset
        {{{0.0, 6000.0}, {0.0, -6000.0}}, "point 1: longitude offset"},
    };
    for (const auto& c : cases) {
        const auto message =
            messageOf<std::invalid_argument>([&] { return PolylineEncoder::encode(c.points); });
        EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
    }
}

// ------------------------------------------------------------- precision

TEST(Precision, ScalesByPowersOfTen)
{
    const Polyline points{{38.5, -120.2}, {40.7, -120.95}};
    EXPECT_EQ(PolylineEncoder::encode(points, 5), PolylineEncoder::encode(points));
    EXPECT_EQ(PolylineEncoder::encode(points, 6), "_izlhA~rlgdF_{geC~ywl@");
    // At precision 0 whole degrees remain: 38.5 rounds to 39 and -120.2 to -120, then 41 and -121
    // follow as offsets 2 and -1, written 'C' and '@'.
    EXPECT_EQ(PolylineEncoder::encode(points, 0), "mAnFC@");
    EXPECT_EQ(PolylineEncoder::decode("_izlhA~rlgdF_{geC~ywl@", 6), points);
    // Divided by the scale, not multiplied by its inverse.
    EXPECT_EQ(PolylineEncoder::decode("_p~iF~ps|U", 6), (Polyline{{3.85, -12.02}}));
    // The overloads without a precision must behave as precision 5, for decoding as for encoding.
    EXPECT_EQ(PolylineEncoder::decode("_p~iF~ps|U", 5), PolylineEncoder::decode("_p~iF~ps|U"));
}

TEST(Precision, RefusesOtherPrecisions)
{
    // Valid precisions are 0 to 6. The empty list and empty string show that the precision is
    // checked even when there is nothing to convert.
    for (const int p : {-1, 7, 10, std::numeric_limits<int>::min()}) {
        EXPECT_THROW(PolylineEncoder::encode(Polyline{}, p), std::invalid_argument) << p;
        EXPECT_THROW(PolylineEncoder::decode("", p), std::invalid_argument) << p;
    }
    // At precision 6 the range is still 2^30 units: about 1073.74 degrees.
    EXPECT_THROW(PolylineEncoder::encode(Polyline{{1073.8, 0.0}}, 6), std::invalid_argument);
}

// ------------------------------------------------------------ validation

TEST(Validate, AcceptsWhatAnEncoderCouldWrite)
{
    const std::string accepted[] = {
        "",
        "??",
        "_p~iF~ps|U_ulLnnqC",
        "_??", // redundant zero chunk
        "~~~~~~@}~~~~~@",
        "______??", // seven characters ending in '?'
    };
    for (const auto& s : accepted) {
        EXPECT_NO_THROW(PolylineEncoder::validate(s)) << s;
    }
}

TEST(Validate, NamesFaultAndPosition)
{
    struct Case {
        std::string coords;
        const char* message;
    };
    const Case cases[] = {
        {" ?", "invalid polyline at byte 0: character outside '?' ... '~'"},
        {"??\x7f?", "invalid polyline at byte 2: character outside '?' ... '~'"},
        {std::string("?\x80", 2), "invalid polyline at byte 1: character outside '?' ... '~'"},
        {"_", "invalid polyline at byte 0: value cut off by the end of the string"},
        {"???__", "invalid polyline at byte 3: value cut off by the end of the string"},
        {"?", "invalid polyline at byte 1: odd number of values (the last point has no longitude)"},
        {"_p~iF~ps|U_ulL",
         "invalid polyline at byte 14: odd number of values (the last point has no longitude)"},
        {"??_______?", "invalid polyline at byte 8: value longer than seven characters"},
        {"??______A?",
         "invalid polyline at byte 8: seventh character of a value is not '?' or '@' (beyond "
         "the valid range)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(messageOf<std::invalid_argument>([&] { PolylineEncoder::validate(c.coords); }),
                  c.message)
            << c.coords;
    }
}

// ------------------------------------------------------------- collector

TEST(Collector, AcceptsInclusiveBoundsAndEncodesWhatItHolds)
{
    PolylineEncoder encoder;
    EXPECT_EQ(encoder.encode(), "");
    EXPECT_TRUE(encoder.polyline().empty());

    encoder.addPoint(38.5, -120.2);
    encoder.addPoint(40.7, -120.95);
    EXPECT_EQ(encoder.encode(), "_p~iF~ps|U_ulLnnqC");
    // Encoding a second time must give the same text: encode neither consumes the points nor
    // carries an offset over from the previous call.
    EXPECT_EQ(encoder.encode(), "_p~iF~ps|U_ulLnnqC");
    EXPECT_EQ(encoder.polyline(), (Polyline{{38.5, -120.2}, {40.7, -120.95}}));

    encoder.clear();
    EXPECT_EQ(encoder.encode(), "");
    encoder.addPoint(40.7, -120.95); // offset from (0, 0): cleared points leave no trace
    EXPECT_EQ(encoder.encode(), PolylineEncoder::encode(Polyline{{40.7, -120.95}}));

    encoder.clear();
    encoder.addPoint(90.0, 180.0);
    encoder.addPoint(-90.0, -180.0);
    // The collector keeps the doubles as given; rounding happens only in the encoded text.
    EXPECT_EQ(encoder.polyline(), (Polyline{{90.0, 180.0}, {-90.0, -180.0}}));
}

TEST(Collector, RefusedPointChangesNothing)
{
    // The messages are expected to contain the condition that must hold. NaN makes both
    // comparisons false, so it is refused without a separate test, and so are the infinities.
    const char* lat = "latitude <= 90.0 && latitude >= -90.0";
    const char* lng = "longitude <= 180.0 && longitude >= -180.0";
    struct Case {
        double latitude, longitude;
        const char* condition;
    };
    const Case cases[] = {
        {90.000001, 0.0, lat}, {-90.000001, 0.0, lat}, {kNaN, 0.0, lat}, {kInf, 0.0, lat},
        {0.0, 180.5, lng},     {0.0, -180.5, lng},     {0.0, kNaN, lng}, {0.0, -kInf, lng},
        {95.0, kNaN, lat}, // the latitude is checked first
    };
    PolylineEncoder encoder;
    // One point is already held, so that a refused call that cleared, replaced or appended
    // something would show.
    encoder.addPoint(1.0, 2.0);
    const Polyline before = encoder.polyline();
    const std::string encodedBefore = encoder.encode();
    for (const auto& c : cases) {
        const auto message =
            messageOf<std::invalid_argument>([&] { encoder.addPoint(c.latitude, c.longitude); });
        EXPECT_NE(message.find(c.condition), std::string::npos) << message;
        EXPECT_EQ(encoder.polyline(), before);
        EXPECT_EQ(encoder.encode(), encodedBefore);
    }
}

TEST(Collector, PolylineIsALiveReferenceAndClearKeepsStorage)
{
    PolylineEncoder encoder;
    // Taken before any point is added. The reference to the vector must stay valid while its
    // elements are reallocated by growth; references to single points would not.
    const Polyline& points = encoder.polyline();
    for (int k = 0; k < 100; ++k) {
        encoder.addPoint(k * 0.5, -k * 0.25);
    }
    EXPECT_EQ(&points, &encoder.polyline());
    EXPECT_EQ(points.size(), 100u);
    // Read before clear, so the check below shows that the allocation is kept for the next line of
    // points.
    const std::size_t capacity = points.capacity();
    encoder.clear();
    EXPECT_TRUE(points.empty());
    EXPECT_EQ(points.capacity(), capacity);
}

// ------------------------------------------------------------ properties

Polyline randomPoints(std::mt19937_64& rng, std::size_t n)
{
    std::uniform_real_distribution<double> lat(-90.0, 90.0);
    std::uniform_real_distribution<double> lng(-180.0, 180.0);
    Polyline points(n);
    for (auto& p : points) {
        // Braces fix the order of evaluation from left to right, so the latitude is drawn first
        // and a given seed repeats the same points with the same library.
        p = {lat(rng), lng(rng)};
    }
    return points;
}

// Half a unit, plus room for the double sums of the decoder.
void expectWithinHalfUnit(const Polyline& input, const Polyline& decoded, int precision)
{
    // Guards the indexing below. A failed ASSERT returns from this helper only, so the calling
    // test carries on.
    ASSERT_EQ(decoded.size(), input.size());
    // At precision 5 this is 0.000005 + 0.000000001 degrees. The bound does not grow with the
    // number of points, because rounded coordinates are differenced and the rounding errors do not
    // add up.
    const double bound = 0.5 / scaleOf(precision) + 1e-9;
    for (std::size_t k = 0; k < input.size(); ++k) {
        ASSERT_LE(std::abs(decoded[k].first - input[k].first), bound) << "point " << k;
        ASSERT_LE(std::abs(decoded[k].second - input[k].second), bound) << "point " << k;
    }
}

TEST(Property, RandomListsRoundTripWithinHalfAUnit)
{
    std::mt19937_64 rng(20261220);
    // Both ends are inclusive, so empty lists are tried as well.
    std::uniform_int_distribution<std::size_t> length(0, 200);
    for (int round = 0; round < 2000; ++round) {
        // Cycles through the seven valid precisions, 0 to 6.
        const int precision = round % 7;
        const Polyline points = randomPoints(rng, length(rng));
        const std::string encoded = PolylineEncoder::encode(points, precision);
        ASSERT_NO_THROW(PolylineEncoder::validate(encoded));
        const Polyline decoded = PolylineEncoder::decode(encoded, precision);
        expectWithinHalfUnit(points, decoded, precision);
        // A string the encoder wrote re-encodes to itself.
        ASSERT_EQ(PolylineEncoder::encode(decoded, precision), encoded);
    }
}

TEST(Property, PerValueCodingRoundTripsEveryLength)
{
    std::mt19937_64 rng(7);
    for (int shift = 0; shift <= 30; ++shift) {
        // The range doubles at each step, from -1..0 to the whole valid range at shift 30. A draw
        // over the full range alone would hardly ever give a short encoding: up to shift 4,
        // -16..15, one character is enough.
        std::uniform_int_distribution<std::int32_t> units(-(1 << shift), (1 << shift) - 1);
        for (int k = 0; k < 200; ++k) {
            const std::int32_t u = units(rng);
            const double value = u / 100000.0;
            const std::string encoded = PolylineEncoder::encodeValue(value);
            std::size_t i = 0;
            // Exact equality is right here: the decoder has to recover the integer u and divide it
            // by the same 100000.0 that produced the value.
            ASSERT_EQ(PolylineEncoder::decodeValue(encoded, i), value) << u;
            ASSERT_EQ(i, encoded.size());
        }
    }
}

TEST(Property, CloselySpacedPointsDoNotDrift)
{
    // 20,000 steps of 0.4 units each: rounding each offset would lose all of them.
    Polyline points;
    for (int k = 0; k < 20000; ++k) {
        // Longitude falls while latitude rises, so both signs of offset are covered. The last
        // point is 19999 * 0.4 = 7999.6 units away from the first.
        points.emplace_back(k * 0.000004, 10.0 - k * 0.000004);
    }
    expectWithinHalfUnit(points, PolylineEncoder::decode(PolylineEncoder::encode(points)), 5);

    // A random walk of sub-unit steps at every precision.
    std::mt19937_64 rng(42);
    for (int precision = 0; precision <= 6; ++precision) {
        // Steps of up to 0.7 units make some points round to the same unit as the one before and
        // others to the next, in both directions.
        std::uniform_real_distribution<double> step(-0.7 / scaleOf(precision),
                                                    0.7 / scaleOf(precision));
        Polyline walk{{45.0, 7.0}};
        for (int k = 0; k < 50000; ++k) {
            // At precision 0 a step can be 0.7 degrees, so the walk may leave the geographic
            // range; the static list encoder accepts that, where addPoint would throw.
            walk.emplace_back(walk.back().first + step(rng), walk.back().second + step(rng));
        }
        expectWithinHalfUnit(
            walk, PolylineEncoder::decode(PolylineEncoder::encode(walk, precision), precision),
            precision);
    }
}

TEST(Property, CollectorAgreesWithTheListEncoder)
{
    std::mt19937_64 rng(99);
    // Wider than both limits, so latitudes and longitudes are each refused in some draws.
    std::uniform_real_distribution<double> any(-200.0, 200.0);
    PolylineEncoder encoder;
    Polyline accepted;
    for (int k = 0; k < 5000; ++k) {
        const double lat = any(rng);
        const double lng = any(rng);
        // Restates the collector's inclusive bounds independently, to predict which calls must
        // throw.
        const bool valid = std::abs(lat) <= 90.0 && std::abs(lng) <= 180.0;
        if (valid) {
            encoder.addPoint(lat, lng);
            accepted.emplace_back(lat, lng);
        } else {
            EXPECT_THROW(encoder.addPoint(lat, lng), std::invalid_argument);
        }
    }
    // The refused points, mixed in among the accepted ones, must have left nothing behind in
    // either the stored list or the text.
    EXPECT_EQ(encoder.polyline(), accepted);
    EXPECT_EQ(encoder.encode(), PolylineEncoder::encode(accepted));
}

} // namespace
