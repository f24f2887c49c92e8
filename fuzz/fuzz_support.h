// fuzz_support.h - what the fuzz targets share: a check that aborts (so that
// libFuzzer keeps the input and a corpus replay fails), a reader that turns
// the fuzzer's bytes into values, bit-exact comparisons and generators of
// coordinates that lean towards the edges of the format.

#ifndef POLYLINEENCODER_FUZZ_SUPPORT_H
#define POLYLINEENCODER_FUZZ_SUPPORT_H

#include <polylineencoder.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

// A broken property: report it and abort.
#define FUZZ_FAIL(what)                                                                            \
    do {                                                                                           \
        std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, what);            \
        std::abort();                                                                              \
    } while (false)

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            FUZZ_FAIL(#condition);                                                                 \
        }                                                                                          \
    } while (false)

namespace fuzz {

using Polyline = PolylineEncoder::Polyline;

// Takes values from the front of the input; past its end every value is 0.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_size == 0; }

    std::uint8_t byte()
    {
        if (m_size == 0) {
            return 0;
        }
        --m_size;
        return *m_data++;
    }

    // The next sizeof(T) bytes, as a T.
    template <typename T> T take()
    {
        unsigned char bytes[sizeof(T)] = {};
        for (auto& b : bytes) {
            b = byte();
        }
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

inline bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof(double)) == 0;
}

// Equal point for point and bit for bit (so -0.0 differs from 0.0).
inline bool sameBits(const Polyline& a, const Polyline& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (!sameBits(a[k].first, b[k].first) || !sameBits(a[k].second, b[k].second)) {
            return false;
        }
    }
    return true;
}

// The message of the E that `f` throws; any other outcome is a failed check.
template <typename E, typename F> std::string messageOf(F f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (...) {
        FUZZ_FAIL("an exception of another type");
    }
    FUZZ_FAIL("no exception");
    return {};
}

// How the caller's string or list stands before a call appends to it: empty,
// holding something at full capacity (it must grow), or holding something
// with room for all that the call appends (it must stay where it is).
enum class Start { empty, full, roomy };

template <typename T> T startingAs(Start start, const T& prefix, std::size_t room)
{
    T out;
    if (start != Start::empty) {
        out.insert(out.end(), prefix.begin(), prefix.end());
        out.shrink_to_fit();
        if (start == Start::roomy) {
            out.reserve(prefix.size() + room);
        }
    }
    return out;
}

inline bool sameBits(const std::string& a, const std::string& b)
{
    return a == b;
}

// What an appending call gave: nothing thrown, or the type and message of
// what it threw.
struct Thrown {
    enum class Kind { nothing, invalidArgument, outOfRange };
    Kind kind = Kind::nothing;
    std::string message;
};

// Runs `append(out)`. If it throws (std::invalid_argument or
// std::out_of_range; anything else fails), `out` must be exactly as it was:
// size, contents, capacity and storage. If it returns, `out` must not have
// moved if it had the room already.
template <typename T, typename Append> Thrown appendTo(T& out, Append append)
{
    const T before = out;
    const std::size_t capacity = out.capacity();
    const auto* storage = out.data();
    Thrown thrown;
    try {
        append(out);
        if (out.size() <= capacity) {
            FUZZ_CHECK(out.data() == storage && out.capacity() == capacity);
        }
        return thrown;
    } catch (const std::invalid_argument& e) {
        thrown = {Thrown::Kind::invalidArgument, e.what()};
    } catch (const std::out_of_range& e) {
        thrown = {Thrown::Kind::outOfRange, e.what()};
    } catch (...) {
        FUZZ_FAIL("an exception other than std::invalid_argument or std::out_of_range");
    }
    FUZZ_CHECK(sameBits(out, before));
    FUZZ_CHECK(out.capacity() == capacity && out.data() == storage);
    return thrown;
}

// `prefix` followed by `added`.
template <typename T> T appended(const T& prefix, const T& added)
{
    T out = prefix;
    out.insert(out.end(), added.begin(), added.end());
    return out;
}

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A coordinate for a scale of `scale` per degree, near `previous` or near an
// edge: raw bit patterns (NaN, infinities, huge, subnormal), any whole number
// of 32-bit units with a fraction from -0.5 up, sub-unit steps from the
// previous coordinate, and the values at and around the limits of the range.
inline double coordinate(Reader& in, double scale, double previous)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double edges[] = {
        -1073741824.0,
        1073741823.0,
        -1073741824.5,
        1073741823.5,
        -1073741824.4999,
        1073741823.4999,
        -1073741825.0,
        1073741824.0,
        0.5,
        -0.5,
        0.49999999999999994,
        -0.49999999999999994,
        2.5,
        -2.5,
        0.0,
        -0.0,
        inf,
        -inf,
        std::nan(""),
        1e300,
        -1e300,
        4.9e-324,
        9000000.0,
        18000000.0,
        -18000000.0,
        536870912.0,
        -536870912.0,
        1073741823.0 / 2.0,
    };
    const std::uint8_t mode = in.byte();
    switch (mode % 4) {
    case 0:
        return in.take<double>();
    case 1: {
        const double fraction = (in.byte() - 128) / 256.0;
        return (in.take<std::int32_t>() + fraction) / scale;
    }
    case 2:
        return previous + in.take<std::int16_t>() / 16.0 / scale;
    default: {
        const double edge = edges[in.byte() % (sizeof(edges) / sizeof(edges[0]))];
        return (mode & 4) != 0 ? edge / scale : edge;
    }
    }
}

} // namespace fuzz

#endif // POLYLINEENCODER_FUZZ_SUPPORT_H
