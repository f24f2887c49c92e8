// polylineencoder_pg.cpp - the PostgreSQL extensions' functions: the
// library's list operations on float8 arrays, text and well-known binary.
//
// C++ and PostgreSQL's errors meet here, and each keeps to its side:
//  - every call into the library runs inside guarded(), which catches any
//    exception and copies its message into a Failure on the stack; the error
//    is raised (ereport) only after that C++ frame has returned;
//  - the library's results (a std::string or std::vector, on the C++ heap)
//    are made by makeHeld(): their storage is registered with the current
//    memory context, whose reset or deletion (on an error too) destroys them,
//    so that an ereport or a query cancel anywhere leaks nothing; they are
//    released as soon as their contents are copied;
//  - everything handed to PostgreSQL is palloc'ed.
// Long inputs are coded in blocks, with a check for interrupts between
// blocks, so that a query cancel or statement_timeout stops a long call.

#include "polylineencoder.h"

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

// Frees a held container's storage now; the context's reset destroys the
// empty one left.
template <typename T> void release(T& value) noexcept
{
    T().swap(value);
}

// Whether `byte` ends a value, by the decoder's rule: the byte minus 63
// (8-bit wrap-around), as a signed 8-bit number, is at most 31.
inline bool endsValue(unsigned char byte)
{
    const unsigned c = (byte - 63u) & 0xffu;
    return c < 32 || c >= 128;
}

// The end of the block that starts at `start`: about kBlockBytes on, just
// after a value that ends a point (an even number of values from `start`),
// or the string's end. A block decodes to the points the whole string has
// there, summed from (0, 0).
std::size_t blockEnd(std::string_view s, std::size_t start)
{
    if (s.size() - start <= kBlockBytes) {
        return s.size();
    }
    std::size_t end = start + kBlockBytes;
    std::size_t values = 0;
    for (std::size_t i = start; i < end; ++i) {
        values += endsValue(static_cast<unsigned char>(s[i])) ? 1 : 0;
    }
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

// A decoded block's coordinates, each its block's exact sum of units divided
// by the scale, made the whole string's: the earlier blocks' sums `sums`
// are added in whole units, which are recovered exactly from a double below
// 2^50 units. Moves `sums` on to the block's last point. Returns false if a
// sum is too large for that (no road has one): then the caller decodes the
// string in one call.
bool joinBlock(Polyline& points, std::size_t from, double scale, std::int64_t sums[2])
{
    const double kExact = 1125899906842624.0; // 2^50
    std::int64_t last[2] = {0, 0};
    for (std::size_t k = from; k < points.size(); ++k) {
        double* pair = &points[k].first;
        for (int j = 0; j < 2; ++j) {
            const double units = std::round(pair[j] * scale);
            if (!(std::fabs(units) < kExact)) {
                return false;
            }
            last[j] = static_cast<std::int64_t>(units);
            const std::int64_t sum = sums[j] + last[j];
            if (!(std::fabs(static_cast<double>(sum)) < kExact)) {
                return false;
            }
            pair[j] = static_cast<double>(sum) / scale;
        }
    }
    if (points.size() > from) {
        sums[0] += last[0];
        sums[1] += last[1];
    }
    return true;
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

// Raises 22023 unless the library takes `precision`, with its message.
void checkPrecision(int precision)
{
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

// Appends the points of `coords` to `out`, summed exactly in whole units
// (Sums::units), each pair in `order`, block by block.
void decodePoints(Polyline& out, std::string_view coords, PE::Order order, int precision)
{
    const PE::Format format{precision, order, PE::Sums::units};
    const double scale = scaleFor(precision);
    std::int64_t sums[2] = {0, 0};
    Failure failure;
    for (std::size_t start = 0; start < coords.size();) {
        CHECK_FOR_INTERRUPTS();
        const std::size_t end = blockEnd(coords, start);
        const std::size_t from = out.size();
        if (!guarded(failure,
                     [&] { PE::decodeTo(out, coords.substr(start, end - start), format); })) {
            release(out);
            raiseDecodeFailure(coords, failure);
        }
        if (end == coords.size() && start == 0) {
            return; // one block: the library's sums as they are
        }
        if (!joinBlock(out, from, scale, sums)) {
            out.clear();
            if (!guarded(failure, [&] { PE::decodeTo(out, coords, format); })) {
                release(out);
                raiseDecodeFailure(coords, failure);
            }
            return;
        }
        start = end;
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
    ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                    errmsg("cannot encode point %zu%s", point + 1, rest),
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

// A palloc'ed n x 2 float8 array of the points, or an empty array.
ArrayType* arrayFrom(Polyline& held)
{
    const std::size_t n = held.size();
    if (n == 0) {
        return construct_empty_array(FLOAT8OID);
    }
    const std::size_t data = n * 2 * sizeof(double);
    if (n > static_cast<std::size_t>(MaxArraySize) / 2 ||
        data > MaxAllocSize - ARR_OVERHEAD_NONULLS(2)) {
        release(held);
        ereport(ERROR,
                (errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
                 errmsg("the polyline's %zu points do not fit in an array", n),
                 errhint("polyline_points() returns them as rows; polyline_decode_geometry() "
                         "as a geometry.")));
    }
    const std::size_t size = ARR_OVERHEAD_NONULLS(2) + data;
    auto* array = static_cast<ArrayType*>(palloc(size));
    SET_VARSIZE(array, size);
    array->ndim = 2;
    array->dataoffset = 0;
    array->elemtype = FLOAT8OID;
    ARR_DIMS(array)[0] = static_cast<int>(n);
    ARR_DIMS(array)[1] = 2;
    ARR_LBOUND(array)[0] = 1;
    ARR_LBOUND(array)[1] = 1;
    std::memcpy(ARR_DATA_PTR(array), held.data(), data);
    release(held);
    return array;
}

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
};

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

// The calls of this function's query, set up at its first call; `geometry`
// is the geometry type's OID.
Postgis& postgisOf(FunctionCallInfo fcinfo, Oid geometry)
{
    FmgrInfo* flinfo = fcinfo->flinfo;
    if (!flinfo->fn_extra) {
        auto* calls =
            static_cast<Postgis*>(MemoryContextAllocZero(flinfo->fn_mcxt, sizeof(Postgis)));
        fmgr_info_cxt(postgisFunction(geometry, "st_asbinary", geometry), &calls->asBinary,
                      flinfo->fn_mcxt);
        fmgr_info_cxt(postgisFunction(geometry, "st_geomfromewkb", BYTEAOID), &calls->fromEwkb,
                      flinfo->fn_mcxt);
        Oid input = InvalidOid;
        getTypeInputInfo(geometry, &input, &calls->inputParam);
        fmgr_info_cxt(input, &calls->input, flinfo->fn_mcxt);
        flinfo->fn_extra = calls;
    }
    return *static_cast<Postgis*>(flinfo->fn_extra);
}

// The EWKB of a LineString with SRID 4326 of the (longitude, latitude)
// points, palloc'ed.
bytea* lineEwkb(Polyline& held)
{
    const std::size_t n = held.size();
    const std::size_t header = 1 + 4 + 4 + 4; // byte order, type, SRID, count
    if (n > (MaxAllocSize - VARHDRSZ - header) / 16) {
        release(held);
        ereport(ERROR, (errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
                        errmsg("the polyline's %zu points do not fit in a geometry", n)));
    }
    const std::size_t size = VARHDRSZ + header + 16 * n;
    auto* result = static_cast<bytea*>(palloc(size));
    SET_VARSIZE(result, size);
    auto* p = reinterpret_cast<unsigned char*>(VARDATA(result));
    const std::uint32_t fields[3] = {0x20000002u, 4326u, static_cast<std::uint32_t>(n)};
    *p = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1 : 0;
    std::memcpy(p + 1, fields, sizeof fields);
    std::memcpy(p + header, held.data(), 16 * n);
    release(held);
    return result;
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
    std::string& out = makeHeld<std::string>();
    encodePoints(out, coords, points, PE::Order::latLng, precision);
    PG_RETURN_TEXT_P(textFrom(out));
}

// polyline_decode(encoded text, nprecision int) RETURNS float8[]
Datum polyline_decode_array(PG_FUNCTION_ARGS)
{
    const text* encoded = PG_GETARG_TEXT_PP(0);
    const int precision = PG_GETARG_INT32(1);
    checkPrecision(precision);
    Polyline& points = makeHeld<Polyline>();
    decodePoints(points, viewOf(encoded), PE::Order::latLng, precision);
    PG_RETURN_ARRAYTYPE_P(arrayFrom(points));
}

// polyline_points(encoded text, nprecision int)
//     RETURNS TABLE(n int, lat float8, lng float8)
Datum polyline_points(PG_FUNCTION_ARGS)
{
    const text* encoded = PG_GETARG_TEXT_PP(0);
    const int precision = PG_GETARG_INT32(1);
    checkPrecision(precision);
    InitMaterializedSRF(fcinfo, MAT_SRF_USE_EXPECTED_DESC);
    auto* rsinfo = reinterpret_cast<ReturnSetInfo*>(fcinfo->resultinfo);
    Polyline& points = makeHeld<Polyline>();
    decodePoints(points, viewOf(encoded), PE::Order::latLng, precision);
    Datum values[3];
    bool nulls[3] = {false, false, false};
    for (std::size_t k = 0; k < points.size(); ++k) {
        if (k % kBlockPoints == 0) {
            CHECK_FOR_INTERRUPTS();
        }
        values[0] = Int32GetDatum(static_cast<int32>(k + 1));
        values[1] = Float8GetDatum(points[k].first);
        values[2] = Float8GetDatum(points[k].second);
        tuplestore_putvalues(rsinfo->setResult, rsinfo->setDesc, values, nulls);
    }
    release(points);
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
    std::string& out = makeHeld<std::string>();
    encodePoints(out, coords, points, PE::Order::lngLat, precision);
    pfree(coords);
    PG_RETURN_TEXT_P(textFrom(out));
}

// polyline_decode_wkb(encoded text, nprecision int) RETURNS bytea: the
// points as the EWKB of a LineString with SRID 4326, x the longitude.
Datum polyline_decode_wkb(PG_FUNCTION_ARGS)
{
    const text* encoded = PG_GETARG_TEXT_PP(0);
    const int precision = PG_GETARG_INT32(1);
    checkPrecision(precision);
    Polyline& points = makeHeld<Polyline>();
    decodePoints(points, viewOf(encoded), PE::Order::lngLat, precision);
    PG_RETURN_BYTEA_P(lineEwkb(points));
}

// polyline_encode(geom geometry, nprecision int) RETURNS text: as
// polyline_encode_wkb(ST_AsBinary(geom), nprecision).
Datum polyline_encode_geometry(PG_FUNCTION_ARGS)
{
    const int precision = PG_GETARG_INT32(1);
    checkPrecision(precision);
    Postgis& postgis = postgisOf(fcinfo, get_fn_expr_argtype(fcinfo->flinfo, 0));
    const auto* wkb = reinterpret_cast<const bytea*>(
        DatumGetPointer(FunctionCall1(&postgis.asBinary, PG_GETARG_DATUM(0))));
    std::size_t points = 0;
    double* coords = lngLatOf(wkb, points);
    std::string& out = makeHeld<std::string>();
    encodePoints(out, coords, points, PE::Order::lngLat, precision);
    pfree(coords);
    PG_RETURN_TEXT_P(textFrom(out));
}

// polyline_decode_geometry(encoded text, nprecision int) RETURNS geometry:
// a LineString with SRID 4326. PostGIS's EWKB reader refuses a LineString
// of one point, which its text input (hex EWKB) takes, as its own decoder
// makes one.
Datum polyline_decode_geometry(PG_FUNCTION_ARGS)
{
    const text* encoded = PG_GETARG_TEXT_PP(0);
    const int precision = PG_GETARG_INT32(1);
    checkPrecision(precision);
    const Oid geometry = get_fn_expr_rettype(fcinfo->flinfo);
    Postgis& postgis = postgisOf(fcinfo, geometry);
    Polyline& points = makeHeld<Polyline>();
    decodePoints(points, viewOf(encoded), PE::Order::lngLat, precision);
    const bool single = points.size() == 1;
    bytea* ewkb = lineEwkb(points);
    if (!single) {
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
