// polylineencoder_pg.cpp - the PostgreSQL extensions' functions: the
// library's list operations on float8 arrays, text and well-known binary.
//
// C++ and PostgreSQL's errors meet here, and each keeps to its side:
//  - every call into the library runs inside guarded(), which catches any
//    exception and copies its message into a Failure on the stack; the error
//    is raised (ereport) only after that C++ frame has returned;
//  - the library's results (a std::string or std::vector, on the C++ heap)
//    are either a long result's own container made by makeHeld(), whose
//    storage is registered with the current memory context, whose reset or
//    deletion (on an error too) destroys it, or a short result's (and a
//    decoded block's) container kept from call to call (scratch()), so that
//    an ereport or a query cancel anywhere leaks nothing; they are released
//    or emptied as soon as their contents are copied, and before a codec
//    error is raised;
//  - everything handed to PostgreSQL is palloc'ed: a decode counts the
//    points first and copies each block's points into its result.
// Long inputs are coded in blocks, with a check for interrupts between
// blocks, so that a query cancel or statement_timeout stops a long call.

#include "polylineencoder.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern "C" {
#include "postgres.h"

#include "catalog/pg_type.h"
#include "fmgr.h"
#include "funcapi.h"
#include "miscadmin.h"
#include "nodes/pg_list.h"
#include "nodes/value.h"
#include "parser/parse_func.h"
#include "utils/array.h"
#include "utils/builtins.h"
#include "utils/lsyscache.h"
#include "utils/memutils.h"
#include "utils/syscache.h"
#include "utils/tuplestore.h"

PG_MODULE_MAGIC;
}

namespace {

using PE = PolylineEncoder;
using Polyline = PE::Polyline;

static_assert(sizeof(Polyline::value_type) == 2 * sizeof(double),
              "a decoded list must be contiguous pairs of doubles");

// Points per encoded block and bytes per decoded or validated block: about
// a millisecond of work each, between two checks for interrupts.
const std::size_t kBlockPoints = std::size_t{1} << 18;
const std::size_t kBlockBytes = std::size_t{1} << 20;

// --- The C++ side ------------------------------------------------------

// What a library call threw, copied out of the exception.
struct Failure {
    enum Kind { none, argument, range, memory, other };
    Kind kind = none;
    char message[256] = {};

    void set(Kind k, const char* what) noexcept
    {
        kind = k;
        snprintf(message, sizeof message, "%s", what);
    }
};

// Runs `body`; returns false, with the exception's kind and message in
// `failure`, if it throws. Nothing thrown leaves this frame.
template <typename Body> bool guarded(Failure& failure, Body&& body) noexcept
{
    try {
        body();
        return true;
    } catch (const std::invalid_argument& e) {
        failure.set(Failure::argument, e.what());
    } catch (const std::out_of_range& e) {
        failure.set(Failure::range, e.what());
    } catch (const std::bad_alloc&) {
        failure.set(Failure::memory, "out of memory");
    } catch (const std::exception& e) {
        failure.set(Failure::other, e.what());
    } catch (...) {
        failure.set(Failure::other, "unknown C++ exception");
    }
    return false;
}

template <typename T> struct Held {
    T value;
    MemoryContextCallback callback;
};

template <typename T> void destroyHeld(void* held)
{
    static_cast<Held<T>*>(held)->~Held<T>();
}

// A new, empty T (a std::string or Polyline) in palloc'ed storage, destroyed
// when the current memory context is reset or deleted.
template <typename T> T& makeHeld()
{
    void* storage = palloc(sizeof(Held<T>)); // before any C++ object exists
    auto* held = new (storage) Held<T>();    // the empty containers' constructors do not throw
    held->callback.func = destroyHeld<T>;
    held->callback.arg = held;
    MemoryContextRegisterResetCallback(CurrentMemoryContext, &held->callback);
    return held->value;
}

// Short results are made in one container of each type that is kept from
// call to call (a backend runs one call at a time, and none of these calls
// another while it holds it), so that a short call allocates nothing on the
// C++ heap; a container left with contents by an error is emptied at its
// next use. A long result has a held container of its own.
const std::size_t kShortPoints = 1024;
const std::size_t kKeepBytes = std::size_t{1} << 18;

template <typename T> T& scratch()
{
    static T kept;
    return kept;
}

template <typename T> T& resultFor(bool isShort)
{
    if (isShort) {
        T& kept = scratch<T>();
        kept.clear();
        return kept;
    }
    return makeHeld<T>();
}

// Frees a result's storage now (the context's reset destroys the empty
// held container left), or empties the kept one.
template <typename T> void release(T& value) noexcept
{
    if (&value == &scratch<T>() && value.capacity() * sizeof(value[0]) <= kKeepBytes) {
        value.clear();
        return;
    }
    T().swap(value);
}

// Whether `byte` ends a value, by the decoder's rule: the byte minus 63
// (8-bit wrap-around), as a signed 8-bit number, is at most 31; that is,
// the byte minus 95 (wrapping) is not below 96.
inline bool endsValue(unsigned char byte)
{
    return static_cast<unsigned char>(byte - 95u) >= 96u;
}

// The number of bytes of s[from, to) that end a value (a loop the compiler
// vectorizes: 8-bit counts, summed every 255 bytes).
std::size_t valueEnds(std::string_view s, std::size_t from, std::size_t to)
{
    std::size_t total = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    while (from < to) {
        const std::size_t end = std::min(to, from + 255);
        unsigned char count = 0;
        for (std::size_t i = from; i < end; ++i) {
            count = static_cast<unsigned char>(count + (endsValue(p[i]) ? 1 : 0));
        }
        total += count;
        from = end;
    }
    return total;
}

// The end of the block that starts at `start`: about `bytes` on, just
// after a value that ends a point (an even number of values from `start`),
// or the string's end. A block decodes to the points the whole string has
// there, summed from (0, 0).
std::size_t blockEnd(std::string_view s, std::size_t start, std::size_t bytes = kBlockBytes)
{
    if (s.size() - start <= bytes) {
        return s.size();
    }
    std::size_t end = start + bytes;
    std::size_t values = valueEnds(s, start, end);
    while (end < s.size() &&
           (values % 2 != 0 || !endsValue(static_cast<unsigned char>(s[end - 1])))) {
        values += endsValue(static_cast<unsigned char>(s[end])) ? 1 : 0;
        ++end;
    }
    return end;
}

// The number of characters of the first point of an encoder's output at
// `from` (every byte of it is '?' ... '~'; one below '_' ends a value).
std::size_t firstPointLength(const std::string& text, std::size_t from)
{
    std::size_t i = from;
    for (int values = 0; values < 2; ++i) {
        values += static_cast<unsigned char>(text[i]) < 95 ? 1 : 0;
    }
    return i - from;
}

double scaleFor(int precision)
{
    double scale = 1.0;
    for (int i = 0; i < precision; ++i) {
        scale *= 10.0;
    }
    return scale;
}

// The leading number of a message that starts with `prefix`, or false.
bool leadingNumber(const char* message, const char* prefix, std::size_t& number)
{
    const std::size_t n = std::strlen(prefix);
    if (std::strncmp(message, prefix, n) != 0) {
        return false;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(message + n, &end, 10);
    if (end == message + n) {
        return false;
    }
    number = static_cast<std::size_t>(value);
    return true;
}

// --- The PostgreSQL side -----------------------------------------------

[[noreturn]] void raiseOutOfMemory()
{
    ereport(ERROR, (errcode(ERRCODE_OUT_OF_MEMORY), errmsg("out of memory"),
                    errdetail("The polyline library could not allocate its result.")));
    pg_unreachable();
}

[[noreturn]] void raiseOther(const Failure& failure)
{
    ereport(ERROR, (errcode(ERRCODE_INTERNAL_ERROR),
                    errmsg("polyline library error: %s", failure.message)));
    pg_unreachable();
}

// Raises 22023 unless the library takes `precision` (0 to 6), with the
// library's message.
void checkPrecision(int precision)
{
    if (precision >= 0 && precision <= 6) {
        return;
    }
    Failure failure;
    const bool ok = guarded(failure, [&] {
        std::string none;
        PE::encodeTo(none, nullptr, 0, PE::Format{precision});
    });
    if (!ok) {
        ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                        errmsg("nprecision %d is out of range: %s", precision, failure.message),
                        errhint("nprecision is the number of decimals, 0 to 6.")));
    }
}

// Raises the library's fault of `coords`, found by validating it block by
// block (the library's message, with the byte position in the whole string),
// or returns if the string is valid.
void raiseIfInvalid(std::string_view coords)
{
    Failure failure;
    for (std::size_t start = 0; start < coords.size();) {
        CHECK_FOR_INTERRUPTS();
        const std::size_t end = blockEnd(coords, start);
        if (!guarded(failure, [&] { PE::validate(coords.substr(start, end - start)); })) {
            std::size_t position = 0;
            const char* prefix = "invalid polyline at byte ";
            if (failure.kind != Failure::argument ||
                !leadingNumber(failure.message, prefix, position)) {
                raiseOther(failure);
            }
            const char* fault = std::strchr(failure.message + std::strlen(prefix), ':');
            position += start;
            ereport(ERROR, (errcode(ERRCODE_INVALID_TEXT_REPRESENTATION),
                            errmsg("invalid polyline at byte %zu%s", position, fault ? fault : ""),
                            errdetail("The string has %zu bytes; the fault is at byte offset %zu "
                                      "(substr() position %zu).",
                                      coords.size(), position, position + 1)));
        }
        start = end;
    }
}

// Raises the error of a failed decode of `coords`.
[[noreturn]] void raiseDecodeFailure(std::string_view coords, const Failure& failure)
{
    if (failure.kind == Failure::memory) {
        raiseOutOfMemory();
    }
    if (failure.kind == Failure::range) {
        raiseIfInvalid(coords); // the string's first fault, with its position
        ereport(ERROR, (errcode(ERRCODE_INVALID_TEXT_REPRESENTATION),
                        errmsg("invalid polyline: %s", failure.message)));
    }
    raiseOther(failure);
}

// The number of points of `coords` (half its values, each ended by a byte
// that ends a value); raises the string's fault if it cannot decode.
std::size_t pointsIn(std::string_view coords)
{
    std::size_t values = 0;
    for (std::size_t start = 0; start < coords.size(); start += kBlockBytes) {
        CHECK_FOR_INTERRUPTS();
        values += valueEnds(coords, start, std::min(coords.size(), start + kBlockBytes));
    }
    if (values % 2 != 0 ||
        (!coords.empty() && !endsValue(static_cast<unsigned char>(coords.back())))) {
        raiseIfInvalid(coords);
        ereport(ERROR, (errcode(ERRCODE_INVALID_TEXT_REPRESENTATION),
                        errmsg("invalid polyline: a value is cut off")));
    }
    return values / 2;
}

// Decodes `coords` block by block (kSinkBlockBytes each), summed exactly in
// whole units (Sums::units), each pair in `order`, and hands each block's
// points to `sink(pairs, count)`: the caller copies them into its result,
// allocated once for pointsIn() points, so that only one block's points
// are ever on the C++ heap. A later block is decoded after the encoding of
// the point of the sums so far, whose decoded copy is dropped: the library
// sums on from there, exactly, as over the whole string.
const std::size_t kSinkBlockBytes = std::size_t{1} << 16;

template <typename Sink>
void decodeBlocks(std::string_view coords, PE::Order order, int precision, Sink&& sink)
{
    const PE::Format format{precision, order, PE::Sums::units};
    const double scale = scaleFor(precision);
    const double kLimit = 1073741823.0; // the largest offset: the sums' point must be one
    double sums[2] = {0.0, 0.0};        // whole units, in pair order
    std::size_t delivered = 0;
    Failure failure;
    Polyline& block = scratch<Polyline>();
    std::string& text = scratch<std::string>();
    for (std::size_t start = 0; start < coords.size();) {
        CHECK_FOR_INTERRUPTS();
        const std::size_t end = blockEnd(coords, start, kSinkBlockBytes);
        const std::string_view part = coords.substr(start, end - start);
        block.clear();
        text.clear();
        const bool first = start == 0;
        const bool fits = std::fabs(sums[0]) <= kLimit && std::fabs(sums[1]) <= kLimit;
        const bool ok = fits && guarded(failure, [&] {
                            if (first) {
                                PE::decodeTo(block, part, format);
                                return;
                            }
                            const double point[2] = {sums[0] / scale, sums[1] / scale};
                            PE::encodeTo(text, point, 1, format);
                            text.append(part);
                            PE::decodeTo(block, text, format);
                        });
        if (!ok && failure.kind == Failure::range) {
            release(block);
            release(text);
            raiseDecodeFailure(coords, failure);
        }
        if (!ok) {
            // Sums beyond one offset (no road has them), or the sums' point
            // not encoded: the whole string in one call, the points not yet
            // handed on from it.
            release(block);
            release(text);
            Polyline& whole = makeHeld<Polyline>();
            if (!guarded(failure, [&] { PE::decodeTo(whole, coords, format); })) {
                release(whole);
                raiseDecodeFailure(coords, failure);
            }
            sink(whole.data() + delivered, whole.size() - delivered);
            release(whole);
            return;
        }
        const std::size_t skip = first ? 0 : 1;
        sink(block.data() + skip, block.size() - skip);
        delivered += block.size() - skip;
        if (end < coords.size() && block.size() > skip) {
            sums[0] = std::round(block.back().first * scale); // exact: the units are below 2^31
            sums[1] = std::round(block.back().second * scale);
        }
        start = end;
    }
    release(block);
    release(text);
}

// The library's condition for a point it cannot encode ("std::isfinite(
// latitude)", "latitude units >= ...", "latitude offset >= ..."), in an SQL
// user's words, into `out` (a fixed buffer: no C++ object may be alive when
// the error is raised). Another condition is given as it is.
void describeEncodeFault(const char* condition, double lat, double lng, int precision, char* out,
                         std::size_t size)
{
    const bool latitude = std::strstr(condition, "latitude") != nullptr;
    const char* name = latitude ? "latitude" : "longitude";
    const double value = latitude ? lat : lng;
    const double limit = 1073741824.0 / std::pow(10.0, precision); // 2^30 units, in degrees
    if (std::strncmp(condition, "std::isfinite", 13) == 0) {
        snprintf(out, size, "%s is %s", name, std::isnan(value) ? "not a number" : "infinite");
    } else if (std::strstr(condition, " units >=") != nullptr) {
        snprintf(out, size, "%s %g is out of range (the format holds +-%.*f at nprecision %d)",
                 name, value, precision, limit, precision);
    } else if (std::strstr(condition, " offset >=") != nullptr) {
        snprintf(out, size,
                 "%s %g is too far from the previous point's (a step of the format holds "
                 "+-%.*f at nprecision %d)",
                 name, value, precision, limit, precision);
    } else {
        snprintf(out, size, "%s", condition);
    }
}

// Raises the error of a failed encode of points from `first` on.
[[noreturn]] void raiseEncodeFailure(const Failure& failure, std::size_t first,
                                     const double* coords, PE::Order order, int precision)
{
    if (failure.kind == Failure::memory) {
        raiseOutOfMemory();
    }
    std::size_t point = 0;
    const char* rest = std::strchr(failure.message, ':');
    if (failure.kind != Failure::argument || !rest ||
        !leadingNumber(failure.message, "point ", point)) {
        raiseOther(failure);
    }
    point += first;
    const double* pair = coords + 2 * point;
    const double lat = order == PE::Order::latLng ? pair[0] : pair[1];
    const double lng = order == PE::Order::latLng ? pair[1] : pair[0];
    char words[256];
    describeEncodeFault(rest[1] == ' ' ? rest + 2 : rest + 1, lat, lng, precision, words,
                        sizeof words);
    ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                    errmsg("cannot encode point %zu: %s", point + 1, words),
                    errdetail("Point %zu (counting from 1) is latitude %g, longitude %g; "
                              "nprecision %d.",
                              point + 1, lat, lng, precision)));
    pg_unreachable();
}

// Appends the encoding of `points` points (two doubles each, in `order`)
// to `out`, block by block. A later block encodes the point before it too,
// so that its first offset is from that point, and drops its characters.
void encodePoints(std::string& out, const double* coords, std::size_t points, PE::Order order,
                  int precision)
{
    const PE::Format format{precision, order, PE::Sums::units};
    Failure failure;
    for (std::size_t start = 0; start < points; start += kBlockPoints) {
        CHECK_FOR_INTERRUPTS();
        const std::size_t first = start == 0 ? 0 : start - 1;
        const std::size_t count = std::min(kBlockPoints, points - start) + (start - first);
        const bool ok = guarded(failure, [&] {
            const std::size_t old = out.size();
            PE::encodeTo(out, coords + 2 * first, count, format);
            if (first != start) {
                out.erase(old, firstPointLength(out, old));
            }
        });
        if (!ok) {
            release(out);
            raiseEncodeFailure(failure, first, coords, order, precision);
        }
    }
}

text* textFrom(std::string& held)
{
    text* result = cstring_to_text_with_len(held.data(), static_cast<int>(held.size()));
    release(held);
    return result;
}

std::string_view viewOf(const text* t)
{
    return {VARDATA_ANY(t), VARSIZE_ANY_EXHDR(t)};
}

// A palloc'ed n x 2 float8 array of `points` points, or an empty array;
// `data` is set to its elements.
ArrayType* newPointsArray(std::size_t points, double*& data)
{
    data = nullptr;
    if (points == 0) {
        return construct_empty_array(FLOAT8OID);
    }
    const std::size_t bytes = points * 2 * sizeof(double);
    if (points > static_cast<std::size_t>(MaxArraySize) / 2 ||
        bytes > MaxAllocSize - ARR_OVERHEAD_NONULLS(2)) {
        ereport(ERROR,
                (errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
                 errmsg("the polyline's %zu points do not fit in an array", points),
                 errhint("polyline_points() returns them as rows; polyline_decode_geometry() "
                         "as a geometry.")));
    }
    const std::size_t size = ARR_OVERHEAD_NONULLS(2) + bytes;
    auto* array = static_cast<ArrayType*>(palloc(size));
    SET_VARSIZE(array, size);
    array->ndim = 2;
    array->dataoffset = 0;
    array->elemtype = FLOAT8OID;
    ARR_DIMS(array)[0] = static_cast<int>(points);
    ARR_DIMS(array)[1] = 2;
    ARR_LBOUND(array)[0] = 1;
    ARR_LBOUND(array)[1] = 1;
    data = reinterpret_cast<double*>(ARR_DATA_PTR(array));
    return array;
}

[[noreturn]] void raiseMiscount()
{
    ereport(ERROR, (errcode(ERRCODE_INTERNAL_ERROR),
                    errmsg("polyline decoded to another number of points than it has")));
    pg_unreachable();
}

// A sink of decodeBlocks that copies the points to `at`, moving it on to
// `end`; done() checks that it got there.
struct CopyTo {
    double* at;
    double* end;
    void operator()(const std::pair<double, double>* points, std::size_t n)
    {
        if (n > static_cast<std::size_t>(end - at) / 2) {
            raiseMiscount();
        }
        if (n != 0) {
            std::memcpy(at, &points[0].first, 16 * n);
            at += 2 * n;
        }
    }
    void done() const
    {
        if (at != end) {
            raiseMiscount();
        }
    }
};

// The points of an n x 2 float8 array (an empty array has none), checked
// for its shape and for NULLs.
const double* pointsOf(ArrayType* array, std::size_t& points)
{
    points = 0;
    if (ARR_NDIM(array) == 0) {
        return nullptr;
    }
    if (ARR_NDIM(array) != 2 || ARR_DIMS(array)[1] != 2) {
        ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                        errmsg("points must be an n x 2 array of {latitude, longitude} pairs"),
                        ARR_NDIM(array) != 2
                            ? errdetail_plural("The array has %d dimension.",
                                               "The array has %d dimensions.", ARR_NDIM(array),
                                               ARR_NDIM(array))
                            : errdetail("Each row has %d elements.", ARR_DIMS(array)[1])));
    }
    points = static_cast<std::size_t>(ARR_DIMS(array)[0]);
    if (ARR_HASNULL(array)) {
        const bits8* bitmap = ARR_NULLBITMAP(array);
        for (std::size_t i = 0; i < 2 * points; ++i) {
            if (!(bitmap[i / 8] & (1 << (i % 8)))) {
                ereport(ERROR, (errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED),
                                errmsg("points must not contain NULL"),
                                errdetail("The %s of point %zu (counting from 1) is NULL.",
                                          i % 2 == 0 ? "latitude" : "longitude", i / 2 + 1)));
            }
        }
    }
    return reinterpret_cast<const double*>(ARR_DATA_PTR(array));
}

// --- Well-known binary (the geometry functions) ---------------------------

// Reads ISO WKB or EWKB, either byte order.
struct WkbReader {
    const unsigned char* p;
    const unsigned char* end;
    bool swap = false;

    void need(std::size_t n) const
    {
        if (static_cast<std::size_t>(end - p) < n) {
            ereport(ERROR, (errcode(ERRCODE_INVALID_BINARY_REPRESENTATION),
                            errmsg("geometry's well-known binary ends early")));
        }
    }
    std::uint32_t u32()
    {
        need(4);
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        p += 4;
        return swap ? __builtin_bswap32(v) : v;
    }
    double f64()
    {
        need(8);
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        p += 8;
        if (swap) {
            v = __builtin_bswap64(v);
        }
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    // Reads a geometry's header: its type (1 point, 2 line, 4 multipoint)
    // and the doubles per point.
    std::uint32_t header(int& dims)
    {
        need(1);
        const bool little = *p++ == 1;
        swap = little != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
        const std::uint32_t type = u32();
        const bool ewkbZ = type & 0x80000000u;
        const bool ewkbM = type & 0x40000000u;
        if (type & 0x20000000u) {
            u32(); // the SRID
        }
        const std::uint32_t iso = type & 0x0fffffffu;
        const std::uint32_t kind = iso % 1000;
        const std::uint32_t zm = iso / 1000; // 1 Z, 2 M, 3 ZM
        dims =
            2 + ((ewkbZ || zm == 1 || zm == 3) ? 1 : 0) + ((ewkbM || zm == 2 || zm == 3) ? 1 : 0);
        return kind;
    }
};

// The (longitude, latitude) pairs of a LineString's or MultiPoint's WKB,
// palloc'ed.
double* lngLatOf(const bytea* wkb, std::size_t& points)
{
    const auto* data = reinterpret_cast<const unsigned char*>(VARDATA_ANY(wkb));
    WkbReader r{data, data + VARSIZE_ANY_EXHDR(wkb)};
    int dims = 2;
    const std::uint32_t kind = r.header(dims);
    if (kind != 2 && kind != 4) {
        ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                        errmsg("polyline_encode: geometry must be a LineString or a MultiPoint"),
                        errdetail("Its well-known binary type is %u.", kind)));
    }
    const std::uint32_t n = r.u32();
    r.need(static_cast<std::size_t>(n) * static_cast<std::size_t>(dims) * 8 /
           (kind == 4 ? 8 : 1)); // a bound before the allocation
    points = n;
    auto* coords = static_cast<double*>(
        palloc_extended(std::max<std::size_t>(1, 2 * sizeof(double) * n), MCXT_ALLOC_HUGE));
    const bool plain = kind == 2 && dims == 2 && !r.swap;
    if (plain) { // the usual case: the points as they are
        r.need(16 * static_cast<std::size_t>(n));
        std::memcpy(coords, r.p, 16 * static_cast<std::size_t>(n));
        return coords;
    }
    for (std::uint32_t k = 0; k < n; ++k) {
        int pointDims = dims;
        if (kind == 4) {
            WkbReader inner{r.p, r.end};
            if (inner.header(pointDims) != 1) {
                ereport(ERROR, (errcode(ERRCODE_INVALID_BINARY_REPRESENTATION),
                                errmsg("a MultiPoint's member is not a point")));
            }
            r = WkbReader{inner.p, inner.end, inner.swap};
        }
        coords[2 * k] = r.f64();
        coords[2 * k + 1] = r.f64();
        for (int d = 2; d < pointDims; ++d) {
            r.f64();
        }
    }
    return coords;
}

// PostGIS's functions that the geometry functions call, found once per
// query in the schema of the geometry type (whatever the search_path).
struct Postgis {
    FmgrInfo asBinary; // ST_AsBinary(geometry) RETURNS bytea
    FmgrInfo fromEwkb; // ST_GeomFromEWKB(bytea) RETURNS geometry
    FmgrInfo input;    // the geometry type's input function
    Oid inputParam;
    bool writeSerialized; // whether newSerializedLine() writes what PostGIS writes
};

// A palloc'ed EWKB LineString with SRID 4326 of `points` points; `data`
// is set to where its (longitude, latitude) pairs go (not 8-byte aligned:
// copied to with memcpy).
bytea* newLineEwkb(std::size_t points, unsigned char*& data)
{
    const std::size_t header = 1 + 4 + 4 + 4; // byte order, type, SRID, count
    if (points > (MaxAllocSize - VARHDRSZ - header) / 16) {
        ereport(ERROR, (errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
                        errmsg("the polyline's %zu points do not fit in a geometry", points)));
    }
    const std::size_t size = VARHDRSZ + header + 16 * points;
    auto* result = static_cast<bytea*>(palloc(size));
    SET_VARSIZE(result, size);
    auto* p = reinterpret_cast<unsigned char*>(VARDATA(result));
    const std::uint32_t fields[3] = {0x20000002u, 4326u, static_cast<std::uint32_t>(points)};
    *p = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1 : 0;
    std::memcpy(p + 1, fields, sizeof fields);
    data = p + header;
    return result;
}

// A sink of decodeBlocks that copies the points to unaligned `at`, on to
// `end`.
struct CopyToBytes {
    unsigned char* at;
    unsigned char* end;
    void operator()(const std::pair<double, double>* points, std::size_t n)
    {
        if (n > static_cast<std::size_t>(end - at) / 16) {
            raiseMiscount();
        }
        if (n != 0) {
            std::memcpy(at, &points[0].first, 16 * n);
            at += 16 * n;
        }
    }
    void done() const
    {
        if (at != end) {
            raiseMiscount();
        }
    }
};

// PostGIS 3 stores a geometry serialized (format 2): the varlena header,
// the SRID in 3 bytes, a flags byte, an optional float box, then the
// geometry: its type and count (32-bit each) and the coordinates, which
// start 8-byte aligned. The fast paths read and write that form directly,
// a LineString without a copy of its coordinates; anything else (another
// format version, extended flags) goes through well-known binary, and the
// writer is used only if, at a query's first call, it gives what PostGIS
// itself makes of the same points.
const unsigned char kFlagZ = 0x01, kFlagM = 0x02, kFlagBox = 0x04, kFlagVersion2 = 0x40;
const unsigned char kFlagsOther = 0x08 | 0x10 | 0x20 | 0x80; // geodetic, extended, reserved

// The (longitude, latitude) pairs of a serialized XY LineString or a
// MultiPoint: a pointer into the geometry, or a palloc'ed copy (`copied`).
// Returns false for any other geometry or form (the caller then reads its
// well-known binary).
bool lngLatOfSerialized(const varlena* geom, const double*& coords, std::size_t& points,
                        bool& copied)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(geom);
    const std::size_t size = VARSIZE(geom);
    if (VARATT_IS_EXTENDED(geom) || size < 16) {
        return false;
    }
    const unsigned char flags = bytes[7];
    if (!(flags & kFlagVersion2) || (flags & kFlagsOther)) {
        return false;
    }
    const std::size_t dims = 2 + ((flags & kFlagZ) ? 1 : 0) + ((flags & kFlagM) ? 1 : 0);
    std::size_t at = 8 + ((flags & kFlagBox) ? 2 * dims * sizeof(float) : 0);
    auto u32 = [&](std::size_t offset) {
        std::uint32_t v;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    };
    if (at + 8 > size || reinterpret_cast<std::uintptr_t>(bytes + at) % alignof(double) != 0) {
        return false;
    }
    const std::uint32_t type = u32(at);
    const std::size_t n = u32(at + 4);
    at += 8;
    if (type == 2) { // a LineString: its coordinates as they are, if XY
        if (n > (size - at) / (8 * dims)) {
            return false;
        }
        const auto* v = reinterpret_cast<const double*>(bytes + at);
        points = n;
        copied = dims != 2;
        if (!copied) {
            coords = v;
            return true;
        }
        auto* pairs = static_cast<double*>(
            palloc_extended(std::max<std::size_t>(1, 16 * n), MCXT_ALLOC_HUGE));
        for (std::size_t k = 0; k < n; ++k) {
            pairs[2 * k] = v[dims * k];
            pairs[2 * k + 1] = v[dims * k + 1];
        }
        coords = pairs;
        return true;
    }
    if (type != 4 || n > (size - at) / (8 + 8 * dims)) {
        return false;
    }
    auto* pairs =
        static_cast<double*>(palloc_extended(std::max<std::size_t>(1, 16 * n), MCXT_ALLOC_HUGE));
    for (std::size_t k = 0; k < n; ++k, at += 8 + 8 * dims) {
        if (u32(at) != 1 || u32(at + 4) != 1) { // an empty point: as well-known binary says
            pfree(pairs);
            return false;
        }
        std::memcpy(&pairs[2 * k], bytes + at + 8, 16);
    }
    points = n;
    coords = pairs;
    copied = true;
    return true;
}

// PostGIS's float box bounds: the float at or below, at or above a double.
float floatDown(double d)
{
    const float f = static_cast<float>(d);
    return static_cast<double>(f) <= d ? f : std::nextafter(f, -FLT_MAX);
}

float floatUp(double d)
{
    const float f = static_cast<float>(d);
    return static_cast<double>(f) >= d ? f : std::nextafter(f, FLT_MAX);
}

// A palloc'ed serialized LineString with SRID 4326 of `points` points, as
// PostGIS serializes it (a box only for more than two points, which
// finishLine() fills in once the points are in place); `data` is set to
// where its (longitude, latitude) pairs go.
varlena* newSerializedLine(std::size_t points, double*& data)
{
    const bool box = points > 2;
    const std::size_t header = 8 + (box ? 16 : 0) + 8;
    if (points > (MaxAllocSize - header) / 16) {
        ereport(ERROR, (errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
                        errmsg("the polyline's %zu points do not fit in a geometry", points)));
    }
    const std::size_t size = header + 16 * points;
    auto* result = static_cast<varlena*>(palloc(size));
    SET_VARSIZE(result, size);
    auto* bytes = reinterpret_cast<unsigned char*>(result);
    const std::uint32_t srid = 4326;
    bytes[4] = static_cast<unsigned char>((srid >> 16) & 0x1f);
    bytes[5] = static_cast<unsigned char>((srid >> 8) & 0xff);
    bytes[6] = static_cast<unsigned char>(srid & 0xff);
    bytes[7] = static_cast<unsigned char>(kFlagVersion2 | (box ? kFlagBox : 0));
    const std::uint32_t fields[2] = {2u, static_cast<std::uint32_t>(points)};
    std::memcpy(bytes + header - 8, fields, sizeof fields);
    data = reinterpret_cast<double*>(bytes + header);
    return result;
}

// Fills in the box of a line from newSerializedLine, if it has one.
void finishLine(varlena* line, std::size_t points, const double* data)
{
    if (points <= 2) {
        return;
    }
    double lowX = data[0], highX = data[0], lowY = data[1], highY = data[1];
    for (std::size_t k = 1; k < points; ++k) {
        const double x = data[2 * k];
        const double y = data[2 * k + 1];
        lowX = x < lowX ? x : lowX;
        highX = x > highX ? x : highX;
        lowY = y < lowY ? y : lowY;
        highY = y > highY ? y : highY;
    }
    const double low[2] = {lowX, lowY};
    const double high[2] = {highX, highY};
    const float bounds[4] = {floatDown(low[0]), floatUp(high[0]), floatDown(low[1]),
                             floatUp(high[1])};
    std::memcpy(reinterpret_cast<unsigned char*>(line) + 8, bounds, sizeof bounds);
}

Oid postgisFunction(Oid geometry, const char* name, Oid argument)
{
    HeapTuple type = SearchSysCache1(TYPEOID, ObjectIdGetDatum(geometry));
    if (!HeapTupleIsValid(type)) {
        elog(ERROR, "cache lookup failed for type %u", geometry);
    }
    const Oid schema = reinterpret_cast<Form_pg_type>(GETSTRUCT(type))->typnamespace;
    ReleaseSysCache(type);
    List* qualified = list_make2(makeString(get_namespace_name(schema)), makeString(pstrdup(name)));
    return LookupFuncName(qualified, 1, &argument, false);
}

// The calls of this function's query, set up at its first call; the
// geometry type is the first argument's or the result's.
Postgis& postgisOf(FunctionCallInfo fcinfo, bool fromArgument)
{
    FmgrInfo* flinfo = fcinfo->flinfo;
    if (!flinfo->fn_extra) {
        const Oid geometry =
            fromArgument ? get_fn_expr_argtype(flinfo, 0) : get_fn_expr_rettype(flinfo);
        auto* calls =
            static_cast<Postgis*>(MemoryContextAllocZero(flinfo->fn_mcxt, sizeof(Postgis)));
        fmgr_info_cxt(postgisFunction(geometry, "st_asbinary", geometry), &calls->asBinary,
                      flinfo->fn_mcxt);
        fmgr_info_cxt(postgisFunction(geometry, "st_geomfromewkb", BYTEAOID), &calls->fromEwkb,
                      flinfo->fn_mcxt);
        Oid input = InvalidOid;
        getTypeInputInfo(geometry, &input, &calls->inputParam);
        fmgr_info_cxt(input, &calls->input, flinfo->fn_mcxt);
        calls->writeSerialized = true;
        const double sample[6] = {-120.2, 38.5, -120.95, 40.7, -126.453, 43.252};
        for (std::size_t n : {0, 2, 3}) { // PostGIS's own serialization of sample lines
            double* data = nullptr;
            varlena* ours = newSerializedLine(n, data);
            std::memcpy(data, sample, 16 * n);
            finishLine(ours, n, data);
            unsigned char* at = nullptr;
            bytea* ewkb = newLineEwkb(n, at);
            std::memcpy(at, sample, 16 * n);
            const auto* theirs = reinterpret_cast<const varlena*>(
                DatumGetPointer(FunctionCall1(&calls->fromEwkb, PointerGetDatum(ewkb))));
            calls->writeSerialized = calls->writeSerialized &&
                                     VARSIZE_ANY(theirs) == VARSIZE(ours) &&
                                     std::memcmp(theirs, ours, VARSIZE(ours)) == 0;
        }
        flinfo->fn_extra = calls;
    }
    return *static_cast<Postgis*>(flinfo->fn_extra);
}

} // namespace

// --- The SQL functions -------------------------------------------------

extern "C" {

PG_FUNCTION_INFO_V1(polyline_encode_array);
PG_FUNCTION_INFO_V1(polyline_decode_array);
PG_FUNCTION_INFO_V1(polyline_points);
PG_FUNCTION_INFO_V1(polyline_valid);
PG_FUNCTION_INFO_V1(polyline_validate);
PG_FUNCTION_INFO_V1(polyline_agg_transfn);
PG_FUNCTION_INFO_V1(polyline_agg_finalfn);
PG_FUNCTION_INFO_V1(polyline_encode_wkb);
PG_FUNCTION_INFO_V1(polyline_decode_wkb);
PG_FUNCTION_INFO_V1(polyline_encode_geometry);
PG_FUNCTION_INFO_V1(polyline_decode_geometry);

// polyline_encode(points float8[], nprecision int) RETURNS text
Datum polyline_encode_array(PG_FUNCTION_ARGS)
{
    ArrayType* array = PG_GETARG_ARRAYTYPE_P(0);
    const int precision = PG_GETARG_INT32(1);
    checkPrecision(precision);
    std::size_t points = 0;
    const double* coords = pointsOf(array, points);
    std::string& out = resultFor<std::string>(points <= kShortPoints);
    encodePoints(out, coords, points, PE::Order::latLng, precision);
    PG_RETURN_TEXT_P(textFrom(out));
}

// polyline_decode(encoded text, nprecision int) RETURNS float8[]
Datum polyline_decode_array(PG_FUNCTION_ARGS)
{
    const std::string_view coords = viewOf(PG_GETARG_TEXT_PP(0));
    const int precision = PG_GETARG_INT32(1);
    checkPrecision(precision);
    double* data = nullptr;
    const std::size_t points = pointsIn(coords);
    ArrayType* array = newPointsArray(points, data);
    CopyTo copy{data, data + 2 * points};
    decodeBlocks(coords, PE::Order::latLng, precision, copy);
    copy.done();
    PG_RETURN_ARRAYTYPE_P(array);
}

// polyline_points(encoded text, nprecision int)
//     RETURNS TABLE(n int, lat float8, lng float8)
Datum polyline_points(PG_FUNCTION_ARGS)
{
    const std::string_view coords = viewOf(PG_GETARG_TEXT_PP(0));
    const int precision = PG_GETARG_INT32(1);
    checkPrecision(precision);
    pointsIn(coords); // the string's fault, if any, before the first row
    InitMaterializedSRF(fcinfo, MAT_SRF_USE_EXPECTED_DESC);
    auto* rsinfo = reinterpret_cast<ReturnSetInfo*>(fcinfo->resultinfo);
    int32 row = 0;
    decodeBlocks(coords, PE::Order::latLng, precision,
                 [&](const std::pair<double, double>* points, std::size_t n) {
                     Datum values[3];
                     bool nulls[3] = {false, false, false};
                     for (std::size_t k = 0; k < n; ++k) {
                         values[0] = Int32GetDatum(++row);
                         values[1] = Float8GetDatum(points[k].first);
                         values[2] = Float8GetDatum(points[k].second);
                         tuplestore_putvalues(rsinfo->setResult, rsinfo->setDesc, values, nulls);
                     }
                 });
    return static_cast<Datum>(0);
}

// polyline_valid(encoded text) RETURNS boolean
Datum polyline_valid(PG_FUNCTION_ARGS)
{
    const std::string_view coords = viewOf(PG_GETARG_TEXT_PP(0));
    Failure failure;
    for (std::size_t start = 0; start < coords.size();) {
        CHECK_FOR_INTERRUPTS();
        const std::size_t end = blockEnd(coords, start);
        if (!guarded(failure, [&] { PE::validate(coords.substr(start, end - start)); })) {
            if (failure.kind != Failure::argument) {
                raiseOther(failure);
            }
            PG_RETURN_BOOL(false);
        }
        start = end;
    }
    PG_RETURN_BOOL(true);
}

// polyline_validate(encoded text) RETURNS void
Datum polyline_validate(PG_FUNCTION_ARGS)
{
    raiseIfInvalid(viewOf(PG_GETARG_TEXT_PP(0)));
    PG_RETURN_VOID();
}

// The aggregate's state: the points so far, in the aggregate's context.
struct AggPoints {
    int precision;
    std::size_t points;
    std::size_t capacity;
    double* coords; // latitude, longitude of each point
};

// polyline_agg(lat float8, lng float8 [, nprecision int]): appends a point;
// a row whose latitude or longitude is NULL is skipped, as other aggregates
// skip NULLs.
Datum polyline_agg_transfn(PG_FUNCTION_ARGS)
{
    MemoryContext aggContext;
    if (!AggCheckCallContext(fcinfo, &aggContext)) {
        ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
                        errmsg("polyline_agg_transfn called in a non-aggregate context")));
    }
    auto* state = PG_ARGISNULL(0) ? nullptr : reinterpret_cast<AggPoints*>(PG_GETARG_POINTER(0));
    if (PG_ARGISNULL(1) || PG_ARGISNULL(2) || (PG_NARGS() > 3 && PG_ARGISNULL(3))) {
        PG_RETURN_POINTER(state);
    }
    const int precision = PG_NARGS() > 3 ? PG_GETARG_INT32(3) : 5;
    if (!state) {
        checkPrecision(precision);
        state = static_cast<AggPoints*>(MemoryContextAlloc(aggContext, sizeof(AggPoints)));
        state->precision = precision;
        state->points = 0;
        state->capacity = 64;
        state->coords = static_cast<double*>(
            MemoryContextAlloc(aggContext, 2 * sizeof(double) * state->capacity));
    } else if (precision != state->precision) {
        ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                        errmsg("polyline_agg: nprecision must be the same in every row"),
                        errdetail("nprecision was %d, then %d.", state->precision, precision)));
    }
    if (state->points == state->capacity) {
        state->capacity *= 2;
        state->coords = static_cast<double*>(
            repalloc_huge(state->coords, 2 * sizeof(double) * state->capacity));
    }
    state->coords[2 * state->points] = PG_GETARG_FLOAT8(1);
    state->coords[2 * state->points + 1] = PG_GETARG_FLOAT8(2);
    ++state->points;
    PG_RETURN_POINTER(state);
}

Datum polyline_agg_finalfn(PG_FUNCTION_ARGS)
{
    if (PG_ARGISNULL(0)) {
        PG_RETURN_NULL();
    }
    const auto* state = reinterpret_cast<const AggPoints*>(PG_GETARG_POINTER(0));
    std::string& out = makeHeld<std::string>();
    encodePoints(out, state->coords, state->points, PE::Order::latLng, state->precision);
    PG_RETURN_TEXT_P(textFrom(out));
}

// polyline_encode_wkb(wkb bytea, nprecision int) RETURNS text: a
// LineString's or MultiPoint's points, x the longitude, y the latitude.
Datum polyline_encode_wkb(PG_FUNCTION_ARGS)
{
    const bytea* wkb = PG_GETARG_BYTEA_PP(0);
    const int precision = PG_GETARG_INT32(1);
    checkPrecision(precision);
    std::size_t points = 0;
    double* coords = lngLatOf(wkb, points);
    std::string& out = resultFor<std::string>(points <= kShortPoints);
    encodePoints(out, coords, points, PE::Order::lngLat, precision);
    pfree(coords);
    PG_RETURN_TEXT_P(textFrom(out));
}

// polyline_decode_wkb(encoded text, nprecision int) RETURNS bytea: the
// points as the EWKB of a LineString with SRID 4326, x the longitude.
Datum polyline_decode_wkb(PG_FUNCTION_ARGS)
{
    const std::string_view coords = viewOf(PG_GETARG_TEXT_PP(0));
    const int precision = PG_GETARG_INT32(1);
    checkPrecision(precision);
    unsigned char* data = nullptr;
    const std::size_t points = pointsIn(coords);
    bytea* ewkb = newLineEwkb(points, data);
    CopyToBytes copy{data, data + 16 * points};
    decodeBlocks(coords, PE::Order::lngLat, precision, copy);
    copy.done();
    PG_RETURN_BYTEA_P(ewkb);
}

// polyline_encode(geom geometry, nprecision int) RETURNS text: as
// polyline_encode_wkb(ST_AsBinary(geom), nprecision).
Datum polyline_encode_geometry(PG_FUNCTION_ARGS)
{
    const int precision = PG_GETARG_INT32(1);
    checkPrecision(precision);
    Postgis& postgis = postgisOf(fcinfo, true);
    const double* coords = nullptr;
    std::size_t points = 0;
    bool copied = false;
    if (!lngLatOfSerialized(PG_DETOAST_DATUM(PG_GETARG_DATUM(0)), coords, points, copied)) {
        const auto* wkb = reinterpret_cast<const bytea*>(
            DatumGetPointer(FunctionCall1(&postgis.asBinary, PG_GETARG_DATUM(0))));
        coords = lngLatOf(wkb, points);
        copied = true;
    }
    std::string& out = resultFor<std::string>(points <= kShortPoints);
    encodePoints(out, coords, points, PE::Order::lngLat, precision);
    if (copied) {
        pfree(const_cast<double*>(coords));
    }
    PG_RETURN_TEXT_P(textFrom(out));
}

// polyline_decode_geometry(encoded text, nprecision int) RETURNS geometry:
// a LineString with SRID 4326, serialized here, or else read by PostGIS
// from EWKB: its EWKB reader refuses a LineString of one point, which its
// text input (hex EWKB) takes, as its own decoder makes one.
Datum polyline_decode_geometry(PG_FUNCTION_ARGS)
{
    const std::string_view coords = viewOf(PG_GETARG_TEXT_PP(0));
    const int precision = PG_GETARG_INT32(1);
    checkPrecision(precision);
    Postgis& postgis = postgisOf(fcinfo, false);
    const std::size_t points = pointsIn(coords);
    if (postgis.writeSerialized) {
        double* data = nullptr;
        varlena* line = newSerializedLine(points, data);
        CopyTo copy{data, data + 2 * points};
        decodeBlocks(coords, PE::Order::lngLat, precision, copy);
        copy.done();
        finishLine(line, points, data);
        PG_RETURN_POINTER(line);
    }
    unsigned char* data = nullptr;
    bytea* ewkb = newLineEwkb(points, data);
    CopyToBytes copy{data, data + 16 * points};
    decodeBlocks(coords, PE::Order::lngLat, precision, copy);
    copy.done();
    if (points != 1) {
        return FunctionCall1(&postgis.fromEwkb, PointerGetDatum(ewkb));
    }
    static const char kDigits[] = "0123456789ABCDEF";
    const std::size_t n = VARSIZE(ewkb) - VARHDRSZ;
    char* hex = static_cast<char*>(palloc(2 * n + 1));
    const auto* bytes = reinterpret_cast<const unsigned char*>(VARDATA(ewkb));
    for (std::size_t i = 0; i < n; ++i) {
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    hex[2 * n] = '\0';
    return InputFunctionCall(&postgis.input, hex, postgis.inputParam, -1);
}

} // extern "C"
