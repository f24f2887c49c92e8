// decimal.h - reads a decimal number as the nearest double, for the polyline
// tool: std::from_chars, with a shortcut for the plain decimals that make up
// nearly all of a point file.
#ifndef POLYLINE_DECIMAL_H
#define POLYLINE_DECIMAL_H

#include <charconv>
#include <cstdint>
#include <system_error>

namespace tool {

// As std::from_chars(first, end, value) in the general format: the same
// result, the same end, the same double bit for bit.
//
// A plain decimal ("-120.95": an optional '-', digits, and a '.' followed by
// digits, then no exponent) of at most 15 digits is read here instead: its
// digits as an integer and the power of ten below them are both exact in a
// double (under 2^53 and at most 10^15), so their quotient, one correctly
// rounded division, is the double nearest to the decimal, which is what
// from_chars gives. Anything else goes to from_chars.
inline std::from_chars_result readDouble(const char* first, const char* end, double& value)
{
    static constexpr double kPowersOf10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = first;
    const bool negative = p != end && *p == '-';
    if (negative) {
        ++p;
    }
    std::uint64_t digits = 0;
    int count = 0;
    const auto readDigits = [&] {
        const char* start = p;
        while (p != end && static_cast<unsigned char>(*p - '0') < 10) {
            digits = digits * 10 + static_cast<unsigned char>(*p - '0');
            ++p;
        }
        count += static_cast<int>(p - start);
        return static_cast<int>(p - start);
    };
    bool plain = readDigits() > 0;
    int decimals = 0;
    if (plain && p != end && *p == '.') {
        ++p;
        decimals = readDigits();
        plain = decimals > 0;
    }
    plain = plain && count <= 15 && (p == end || (*p != 'e' && *p != 'E'));
    if (!plain) {
        return std::from_chars(first, end, value);
    }
    const double magnitude = static_cast<double>(digits) / kPowersOf10[decimals];
    value = negative ? -magnitude : magnitude;
    return {p, std::errc()};
}

} // namespace tool

#endif // POLYLINE_DECIMAL_H
