// The tool's number reader against std::from_chars: the same result, end and
// double, bit for bit, on edge cases and on many generated numbers.
#include "decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace {

// Comparing the bytes as an integer tells -0.0 from 0.0 and lets a NaN equal itself, neither of
// which == on doubles does.
std::uint64_t bitsOf(double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Runs both readers on the same bytes and compares error code, end and value in turn. A failed
// ASSERT returns from this helper only, so the caller's loop goes on to its next text.
void expectAsFromChars(const std::string& text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    double expected = 12345.0; // from_chars leaves it on failure; so must readDouble
    double value = 12345.0;
    const auto want = std::from_chars(begin, end, expected);
    const auto got = tool::readDouble(begin, end, value);
    ASSERT_EQ(got.ec, want.ec) << '"' << text << '"';
    // The ends are compared as offsets from the start, so a failure prints two positions.
    ASSERT_EQ(got.ptr - begin, want.ptr - begin) << '"' << text << '"';
    ASSERT_EQ(bitsOf(value), bitsOf(expected))
        << '"' << text << "\": " << value << " vs " << expected;
}

TEST(ToolDecimal, EdgeCases)
{
    // Both routes through readDouble are taken: "123456789012345" has 15 digits and is read by the
    // shortcut, while "1234567890123456" has 16 and goes to from_chars, as do "1.", ".5" and
    // "1e5".
    const char* const cases[] = {
        "0",
        "-0",
        "0.0",
        "-0.0",
        "1.5",
        "-120.95",
        "38.5,",
        "90",
        "-180.00000",
        "0.1",
        "0.3",
        "1.000015",
        "0.000005",
        "2.5",
        "123456789012345",
        "1234567890123456",
        "99999999999999.9",
        "999999999999999",
        "9007199254740993",
        "0.000000000000001",
        "0.0000000000000001",
        "00000000000000001.5",
        "000000000000000.5",
        "1.",
        "-1.",
        ".5",
        "-.5",
        "-",
        "",
        "+1",
        "--1",
        "1e5",
        "1E-3",
        "1.5e",
        "1.5e+",
        "1.5E2x",
        "inf",
        "-inf",
        "infinity",
        "nan",
        "NaN(1)",
        "0x1p3",
        "1.5x",
        "1.5.3",
        "12 ",
        " 12",
        "1,2",
        "4.9e-324",
        "1e400",
        "1e-400",
        "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558"
        "632766878171540458953514382464234321326889464182768467546703537516986049910576551282076245"
        "490090389328944075868508455133942304583236903222948165808559332123348274797826204144723168"
        "738177180919299881250404026184124858368.0",
    };
    for (const char* text : cases) {
        expectAsFromChars(text);
    }
}

// Decimals of every length around the shortcut's limit of 15 digits, with
// and without a sign, a point, an exponent or a character after them.
TEST(ToolDecimal, GeneratedNumbers)
{
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937_64 random(20240521);
    const char trailers[] = {'\0', ',', ' ', 'x', '.', 'e', '-', '5'};
    std::string text;
    for (int k = 0; k < 2000000; ++k) {
        text.clear();
        // Separate bit fields of this one draw choose the shape of the number; its digits come
        // from further draws.
        const std::uint64_t r = random();
        if (r % 3 == 0) {
            text += '-';
        }
        // From 0 to 16 digits: with none, the text may start with the point or hold no number at
        // all.
        const int whole = static_cast<int>(r >> 2 & 15) + (r >> 6 & 1 ? 0 : 1);
        const int decimals = static_cast<int>(r >> 7 & 15);
        for (int d = 0; d < whole; ++d) {
            text += static_cast<char>('0' + random() % 10);
        }
        // Three texts in four get a point, and with decimals at 0 it stands bare, as in "12.".
        if (r >> 11 & 3) {
            text += '.';
            for (int d = 0; d < decimals; ++d) {
                text += static_cast<char>('0' + random() % 10);
            }
        }
        // One text in sixteen gets an exponent, from e0 to e31 or E-0 to E-31.
        if ((r >> 13 & 15) == 0) {
            text += (r >> 17 & 1) ? "e" : "E-";
            text += std::to_string(r >> 18 & 31);
        }
        // The '\0' entry stands for no trailer. A '5' may lengthen the number, and an 'e' with no
        // digits after it must be left unread.
        const char trailer = trailers[r >> 23 & 7];
        if (trailer != '\0') {
            text += trailer;
        }
        expectAsFromChars(text);
    }
}

} // namespace
