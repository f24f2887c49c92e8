// binding.cpp - the WebAssembly module's entry points for the JavaScript
// package: a thin layer over the public header. JavaScript writes the input
// (doubles, or the bytes of a string) into the room pe_input gives, calls one
// operation, and reads the result (text or doubles) where g_resultAt says.
//
// The library's exceptions are caught here, at the boundary: each call
// returns a count, or -1 with the exception's kind (pe_error_kind) and its
// message (pe_error_message). The module is built with -fwasm-exceptions, so
// that the calls stay native: no JavaScript trampoline around each one.
//
// Memory: the input and the results live in buffers kept between calls, so
// that short calls allocate nothing. pe_release drops those that outgrew
// kKeptBytes; JavaScript calls it after reading a large result.
//
// Each call costs some 10 ns from JavaScript, as much as the decoding of a
// point: JavaScript keeps the input's room until it needs more (pe_input
// says how much it has), and reads where each result lies from g_resultAt
// (at pe_result_at) instead of calling for it.

#include "polylineencoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using PE = PolylineEncoder;

// Buffers larger than this are released after the call that needed them.
constexpr std::size_t kKeptBytes = 1u << 20;

// The input: doubles to encode, or the bytes of a string. 8-byte aligned,
// and left uninitialised (JavaScript writes it whole): zeroing the 16 MB of
// a million points took some 2 ms a call.
std::unique_ptr<double[]> g_input;
std::size_t g_inputDoubles = 0;
// The results.
std::string g_text;
PE::Polyline g_points;

// The byte offset of the last result: the text of pe_encode, the doubles
// of pe_decode.
std::uint32_t g_resultAt = 0;

// The last failure.
int g_errorKind = 0; // see ErrorKind
std::string g_errorMessage;

enum ErrorKind : int {
    kNone = 0,
    kInvalidArgument = 1, // std::invalid_argument
    kOutOfRange = 2,      // std::out_of_range
    kOutOfMemory = 3,     // std::bad_alloc
    kOther = 4,
};

PE::Format formatOf(int precision, int lngLat)
{
    return PE::Format{precision, lngLat != 0 ? PE::Order::lngLat : PE::Order::latLng,
                      PE::Sums::units};
}

void fail(int kind, const char* message)
{
    g_errorKind = kind;
    try {
        g_errorMessage = message;
    } catch (...) {
        g_errorMessage.clear();
    }
}

// Runs f, returning its count, or -1 after recording what it threw.
template <typename F> long guarded(F f)
{
    try {
        return static_cast<long>(f());
    } catch (const std::invalid_argument& e) {
        fail(kInvalidArgument, e.what());
    } catch (const std::out_of_range& e) {
        fail(kOutOfRange, e.what());
    } catch (const std::bad_alloc&) {
        fail(kOutOfMemory, "out of memory");
    } catch (const std::exception& e) {
        fail(kOther, e.what());
    }
    return -1;
}

std::string_view inputBytes(std::size_t n)
{
    return std::string_view(reinterpret_cast<const char*>(g_input.get()), n);
}

// The address of p as the module's byte offset (pointers are 32 bits).
std::uint32_t offsetOf(const void* p)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

template <typename T> void releaseIfLarge(T& buffer)
{
    if (buffer.capacity() * sizeof buffer[0] > kKeptBytes) {
        T().swap(buffer);
    }
}

} // namespace

extern "C" {

// Room for at least `bytes` bytes of input, 8-byte aligned, or null if that
// cannot be allocated; its size in bytes at pe_input_bytes. The room stays
// valid until the next pe_input or pe_release.
__attribute__((export_name("pe_input"))) void* pe_input(std::size_t bytes)
{
    try {
        const std::size_t doubles = bytes / 8 + 1;
        if (g_inputDoubles < doubles) {
            g_input.reset();
            g_inputDoubles = 0;
            g_input.reset(new double[doubles]);
            g_inputDoubles = doubles;
        }
        return g_input.get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
__attribute__((export_name("pe_input_bytes"))) std::size_t pe_input_bytes()
{
    return g_inputDoubles * sizeof(double);
}

// Where g_resultAt lies.
__attribute__((export_name("pe_result_at"))) const std::uint32_t* pe_result_at()
{
    return &g_resultAt;
}

// Encodes the `points` points of the input (two doubles each, in lngLat
// order if set) at `precision`: returns the text's length (the text at
// g_resultAt), or -1. With `more` set, the text goes on from that of the
// call before, and the input's first point is the last point of that call
// (again), whose own characters are left out: JavaScript encodes a long
// list piece by piece, each piece's input small enough to stay in the
// cache. The text is the same as the whole list's: each offset is from the
// point before.
__attribute__((export_name("pe_encode"))) long pe_encode(std::size_t points, int precision,
                                                         int lngLat, int more)
{
    return guarded([&] {
        const PE::Format format = formatOf(precision, lngLat);
        std::size_t repeated = 0; // the characters of the repeated point
        if (more == 0) {
            g_text.clear();
        } else {
            // (The text grows to twice its capacity at a time, so that the
            // pieces' appends stay linear.)
            const std::size_t size = g_text.size();
            PE::encodeTo(g_text, g_input.get(), 1, format);
            repeated = g_text.size() - size;
            g_text.resize(size);
        }
        const std::size_t at = g_text.size();
        PE::encodeTo(g_text, g_input.get(), points, format);
        if (repeated != 0) {
            char* text = &g_text[at];
            std::memmove(text, text + repeated, g_text.size() - at - repeated);
            g_text.resize(g_text.size() - repeated);
        }
        g_resultAt = offsetOf(g_text.data());
        return g_text.size();
    });
}

// Decodes the first `bytes` bytes of the input at `precision`, summing whole
// units (as the format's other decoders do): returns the number of points
// (their doubles at g_resultAt, in lngLat order if set), or -1.
__attribute__((export_name("pe_decode"))) long pe_decode(std::size_t bytes, int precision,
                                                         int lngLat)
{
    return guarded([&] {
        g_points.clear();
        PE::decodeTo(g_points, inputBytes(bytes), formatOf(precision, lngLat));
        g_resultAt = g_points.empty() ? 0 : offsetOf(&g_points[0].first);
        return g_points.size();
    });
}

// Validates the first `bytes` bytes of the input: returns 0, or -1.
__attribute__((export_name("pe_validate"))) long pe_validate(std::size_t bytes)
{
    return guarded([&] {
        PE::validate(inputBytes(bytes));
        return 0;
    });
}

// The last failure: its kind (see ErrorKind), its message (NUL-terminated).
__attribute__((export_name("pe_error_kind"))) int pe_error_kind()
{
    return g_errorKind;
}
__attribute__((export_name("pe_error_message"))) const char* pe_error_message()
{
    return g_errorMessage.c_str();
}

// Releases the buffers that outgrew kKeptBytes.
__attribute__((export_name("pe_release"))) void pe_release()
{
    if (g_inputDoubles * sizeof(double) > kKeptBytes) {
        g_input.reset();
        g_inputDoubles = 0;
    }
    releaseIfLarge(g_text);
    releaseIfLarge(g_points);
}

// The name of the codec path the library runs.
__attribute__((export_name("pe_path"))) const char* pe_path()
{
    return PE::activePath();
}

} // extern "C"
