// path_wasm_simd128.cpp - the path for WebAssembly with SIMD128 (the
// package's module built with -msimd128; engines without SIMD load the
// module without it, which runs the generic path): 16-byte compares for the
// closing bytes, a window reader of four values at a time in 64-bit lanes,
// the running sums two at a time; the encoder folding two points at a time
// and writing eight values at a time from the registers (foldWrite).
// The decoder's steps are the portable (SSE2) path's, in wasm_simd128.h's
// operations: the exactness arguments are those given there; the
// encoder's are given with it.

#if defined(__wasm_simd128__)

#include "path_parts.h"

#include <wasm_simd128.h>

namespace polylineencoder_detail {
namespace {

// The module's baseline is built with -msimd128: no target of its own.
#include "path_begin.h"

inline std::uint64_t bits16(v128_t bytes)
{
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(wasm_i8x16_bitmask(bytes)));
}

// --- the encoder: the fold of four values and the writers of eight ---

// The state of foldWriteSimd128 from one group to the next.
struct Folder {
    v128_t scale; // f64x2
    bool lngLat;
    v128_t last;    // the previous point's units in lanes 2 and 3
    v128_t inRange; // f64x2: all ones while every scaled coordinate is in range
    v128_t range;   // bit 31 of each lane: an offset out of range
};

// std::round(x) of both lanes as roundUnits, as doubles, where x lies in
// range (recorded in `inRange`; other lanes give some value the caller
// does not use): the truncation t and the fraction f = x - t are exact, and
// the truncation of 2 f, in (-2, 2), is 1 where f >= 0.5, -1 where
// f <= -0.5, else 0, added to t exactly. The units' bits then come from the
// sum with 1.5 * 2^52: for an integer r with |r| < 2^31 it is exact (the
// doubles from 2^52 to 2^53 are the integers), and its low 32 bits are r in
// two's complement (the significand is r + 2^51, and 2^32 divides 2^51).
inline v128_t unitsBitsOfTwo(v128_t x, v128_t& inRange)
{
    inRange =
        wasm_v128_and(inRange, wasm_v128_and(wasm_f64x2_gt(x, wasm_f64x2_splat(kScaledAbove)),
                                             wasm_f64x2_lt(x, wasm_f64x2_splat(kScaledBelow))));
    const v128_t t = wasm_f64x2_trunc(x);
    const v128_t f = wasm_f64x2_sub(x, t);
    const v128_t r = wasm_f64x2_add(t, wasm_f64x2_trunc(wasm_f64x2_add(f, f)));
    return wasm_f64x2_add(r, wasm_f64x2_splat(6755399441055744.0));
}

// Folds the two points from v (or with `two` false the one point there, the
// absent point's lanes 0) into four values, as foldBlock: units, offsets
// from the point before (in 32-bit lanes, wrapping: both units in range
// give an offset that fits), their range (offset + 2^30 below 2^31) and
// the sign folded.
template <bool two> inline v128_t foldFour(const double* v, Folder& f)
{
    const v128_t a = wasm_f64x2_mul(wasm_v128_load(v), f.scale);
    const v128_t b = two ? wasm_f64x2_mul(wasm_v128_load(v + 2), f.scale) : wasm_f64x2_splat(0.0);
    const v128_t bitsA = unitsBitsOfTwo(a, f.inRange);
    v128_t units = wasm_i32x4_shuffle(bitsA, unitsBitsOfTwo(b, f.inRange), 0, 2, 4, 6);
    if (f.lngLat) {
        units = wasm_i32x4_shuffle(units, units, 1, 0, 3, 2); // (lng, lat) to (lat, lng)
    }
    v128_t offset = wasm_i32x4_sub(units, wasm_i32x4_shuffle(f.last, units, 2, 3, 4, 5));
    if (!two) {
        offset = wasm_v128_and(offset, wasm_i32x4_make(-1, -1, 0, 0)); // zero when absent
        units = wasm_i32x4_shuffle(units, units, 0, 1, 0, 1);          // the point in lanes 2, 3
    }
    f.range = wasm_v128_or(f.range, wasm_i32x4_add(offset, wasm_i32x4_splat(kUnitBias)));
    f.last = units;
    return wasm_v128_xor(wasm_i32x4_shl(offset, 1), wasm_i32x4_shr(offset, 31));
}

// The 5-bit groups of each lane's value below 2^20 to bytes 0 .. 3, as
// spreadChunksShifts.
inline v128_t spreadFour(v128_t z)
{
    const v128_t t = wasm_v128_or(wasm_v128_and(z, wasm_i32x4_splat(0x3ff)),
                                  wasm_i32x4_shl(wasm_v128_and(z, wasm_i32x4_splat(0xffc00)), 6));
    return wasm_v128_or(wasm_v128_and(t, wasm_i32x4_splat(0x001f001f)),
                        wasm_i32x4_shl(wasm_v128_and(t, wasm_i32x4_splat(0x03e003e0)), 3));
}

// Writes the four folded values of z from p as writeBlock writes each, in
// 32-bit lanes, and returns the end of the last: each value's first four
// groups spread to bytes (spreadFour), 63 added to each of its bytes and 32
// to all but its last (kCharAddend), from the compares with the limits of
// two, three and four characters, which also give the lengths; each lane
// stored 4 bytes wide at its value's start (the next one overwriting what
// is not its own). A value of five characters or more (z >= 2^20) has its
// fourth byte flagged too, and its characters from the fifth on are those
// of z >> 20 written the same way (bits 20 on are its groups 4 on, and it
// has four characters fewer), stored after the first four; for the others
// that part has no characters.
inline char* writeFour(v128_t z, char* p)
{
    const v128_t two = wasm_i32x4_gt(z, wasm_i32x4_splat(0x1f));
    const v128_t three = wasm_i32x4_gt(z, wasm_i32x4_splat(0x3ff));
    const v128_t four = wasm_i32x4_gt(z, wasm_i32x4_splat(0x7fff));
    const v128_t flags =
        wasm_i32x4_add(wasm_v128_and(two, wasm_i32x4_splat(0x3f20)),
                       wasm_i32x4_add(wasm_v128_and(three, wasm_i32x4_splat(0x3f2000)),
                                      wasm_v128_and(four, wasm_i32x4_splat(0x3f200000))));
    const v128_t chars =
        wasm_i32x4_sub(wasm_i32x4_sub(wasm_i32x4_sub(wasm_i32x4_splat(1), two), three), four);
    const v128_t rest = wasm_v128_and(z, wasm_i32x4_splat(~0xfffff));
    if (!wasm_v128_any_true(rest)) {
        const v128_t words =
            wasm_i32x4_add(spreadFour(z), wasm_i32x4_add(flags, wasm_i32x4_splat(63)));
        wasm_v128_store32_lane(p, words, 0);
        p += wasm_i32x4_extract_lane(chars, 0);
        wasm_v128_store32_lane(p, words, 1);
        p += wasm_i32x4_extract_lane(chars, 1);
        wasm_v128_store32_lane(p, words, 2);
        p += wasm_i32x4_extract_lane(chars, 2);
        wasm_v128_store32_lane(p, words, 3);
        return p + wasm_i32x4_extract_lane(chars, 3);
    }
    const v128_t longer = wasm_i32x4_ne(rest, wasm_i32x4_splat(0));
    const v128_t words = wasm_i32x4_add(
        spreadFour(wasm_v128_and(z, wasm_i32x4_splat(0xfffff))),
        wasm_i32x4_add(flags, wasm_i32x4_add(wasm_i32x4_splat(63),
                                             wasm_v128_and(longer, wasm_i32x4_splat(0x20000000)))));
    const v128_t high = wasm_u32x4_shr(z, 20);
    const v128_t highTwo = wasm_i32x4_gt(high, wasm_i32x4_splat(0x1f));
    const v128_t highThree = wasm_i32x4_gt(high, wasm_i32x4_splat(0x3ff));
    const v128_t highWords = wasm_i32x4_add(
        spreadFour(high),
        wasm_i32x4_add(wasm_v128_and(longer, wasm_i32x4_splat(63)),
                       wasm_i32x4_add(wasm_v128_and(highTwo, wasm_i32x4_splat(0x3f20)),
                                      wasm_v128_and(highThree, wasm_i32x4_splat(0x3f2000)))));
    const v128_t highChars = wasm_i32x4_sub(
        wasm_i32x4_sub(wasm_i32x4_sub(wasm_i32x4_splat(0), longer), highTwo), highThree);
    wasm_v128_store32_lane(p, words, 0);
    p += wasm_i32x4_extract_lane(chars, 0);
    wasm_v128_store32_lane(p, highWords, 0);
    p += wasm_i32x4_extract_lane(highChars, 0);
    wasm_v128_store32_lane(p, words, 1);
    p += wasm_i32x4_extract_lane(chars, 1);
    wasm_v128_store32_lane(p, highWords, 1);
    p += wasm_i32x4_extract_lane(highChars, 1);
    wasm_v128_store32_lane(p, words, 2);
    p += wasm_i32x4_extract_lane(chars, 2);
    wasm_v128_store32_lane(p, highWords, 2);
    p += wasm_i32x4_extract_lane(highChars, 2);
    wasm_v128_store32_lane(p, words, 3);
    p += wasm_i32x4_extract_lane(chars, 3);
    wasm_v128_store32_lane(p, highWords, 3);
    return p + wasm_i32x4_extract_lane(highChars, 3);
}

// The byte indices that pack four values of one or two characters, each
// in a 16-bit word (its first character in the low byte), together: for
// each nibble of which values have two, the words' low bytes and the high
// bytes of those that have two, in order (the rest 0, beyond the
// characters), 8 bytes in a 64-bit word.
struct PackIndices {
    std::uint64_t of[16];
};
constexpr PackIndices packIndices()
{
    PackIndices t{};
    for (unsigned twos = 0; twos < 16; ++twos) {
        unsigned at = 0;
        for (unsigned k = 0; k < 4; ++k) {
            t.of[twos] |= std::uint64_t{2 * k} << (8 * at++);
            if ((twos >> k) & 1u) {
                t.of[twos] |= std::uint64_t{2 * k + 1} << (8 * at++);
            }
        }
    }
    return t;
}
constexpr PackIndices kPackIndices = packIndices();

// Writes the eight folded values of `low` and `high` from p as writeBlock
// writes each, storing up to 8 bytes past the last character, and returns
// the end of the last. Where all have one or two characters (z < 1024, the
// usual case on tracks), in 16-bit lanes: the characters (z & 31) + 63 and
// (z >> 5) + 63, the first with the continuation flag 32 where there are
// two (z > 31); each half's characters packed together by a byte shuffle
// (kPackIndices, the high half's indices 8 more) and stored 8 bytes wide,
// the second half's where the first's characters end. Else four at a time
// (writeFour): the first point of a line (most often of five characters)
// leaves the rest to the wider lanes.
inline char* writeEight(v128_t low, v128_t high, char* p)
{
    if (wasm_v128_any_true(wasm_v128_and(wasm_v128_or(low, high), wasm_i32x4_splat(~0x3ff)))) {
        return writeFour(high, writeFour(low, p));
    }
    const v128_t z = wasm_u16x8_narrow_i32x4(low, high); // z < 1024: exact
    const v128_t chunks =
        wasm_v128_or(wasm_v128_and(z, wasm_i16x8_splat(0x1f)),
                     wasm_i16x8_shl(wasm_v128_and(z, wasm_i16x8_splat(0x3e0)), 3));
    const v128_t two = wasm_i16x8_gt(z, wasm_i16x8_splat(0x1f));
    const v128_t words = wasm_i16x8_add(
        chunks, wasm_i16x8_add(wasm_i16x8_splat(63), wasm_v128_and(two, wasm_i16x8_splat(0x3f20))));
    const auto twos = static_cast<unsigned>(wasm_i16x8_bitmask(two));
    // Indices below 8 plus 8 in each byte: no carry between bytes.
    const v128_t index =
        wasm_i64x2_make(static_cast<std::int64_t>(kPackIndices.of[twos & 15u]),
                        static_cast<std::int64_t>(kPackIndices.of[twos >> 4] + kByteOnes * 8));
    const v128_t packed = wasm_i8x16_swizzle(words, index);
    wasm_v128_store64_lane(p, packed, 0);
    p += 4 + popcount64(twos & 15u);
    wasm_v128_store64_lane(p, packed, 1);
    return p + 4 + popcount64(twos >> 4);
}

// foldWrite for this path: each group of eight values (four points) folded
// by foldFour and written by writeEight from the registers; the last group
// of a block, of two, four or six values, with its absent lanes 0, each of
// which writeEight writes as one character ('?') at the end, cut off.
inline char* foldWriteSimd128(const double* v, std::size_t n, const double*, double scale,
                              bool lngLat, std::int32_t previous[2], char* p, bool& ok)
{
    Folder f{wasm_f64x2_splat(scale), lngLat, wasm_i32x4_make(0, 0, previous[0], previous[1]),
             wasm_i64x2_splat(-1), wasm_i32x4_splat(0)};
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const v128_t low = foldFour<true>(v + j, f);
        p = writeEight(low, foldFour<true>(v + j + 4, f), p);
    }
    if (j < n) {
        const std::size_t left = n - j; // 2, 4 or 6
        v128_t low = wasm_i32x4_splat(0);
        v128_t high = wasm_i32x4_splat(0);
        if (left == 2) {
            low = foldFour<false>(v + j, f);
        } else {
            low = foldFour<true>(v + j, f);
            if (left == 6) {
                high = foldFour<false>(v + j + 4, f);
            }
        }
        p = writeEight(low, high, p) - (8 - left);
    }
    previous[0] = wasm_i32x4_extract_lane(f.last, 2);
    previous[1] = wasm_i32x4_extract_lane(f.last, 3);
    ok = wasm_i64x2_all_true(f.inRange) && wasm_i32x4_bitmask(f.range) == 0;
    return p;
}

// --- the decoder ---

// Unsigned compares on shifted bytes give the ranges (with 8-bit wrap):
// byte - 95 < 96 for the continuation bytes 95 ... 190, byte - 63 < 64 for
// '?' ... '~', byte - 63 < 2 for '?' and '@'. Adds the masks of the bytes
// of b that `valid` has, which are bytes at, at + 1, ...
inline void classify16Simd128(v128_t b, unsigned at, Masks64& m, std::uint64_t valid = 0xffff)
{
    const v128_t from63 = wasm_i8x16_sub(b, wasm_i8x16_splat(63));
    const v128_t more =
        wasm_u8x16_lt(wasm_i8x16_sub(b, wasm_i8x16_splat(95)), wasm_i8x16_splat(96));
    m.ends |= (~bits16(more) & valid) << at;
    m.outside |= (~bits16(wasm_u8x16_lt(from63, wasm_i8x16_splat(64))) & valid) << at;
    m.lowSeventh |= (bits16(wasm_u8x16_lt(from63, wasm_i8x16_splat(2))) & valid) << at;
}

inline Masks64 classify64Simd128(const unsigned char* p)
{
    Masks64 m{0, 0, 0};
    for (unsigned k = 0; k < 4; ++k) {
        classify16Simd128(wasm_v128_load(p + 16 * k), 16 * k, m);
    }
    return m;
}

// The masks of the len < 64 bytes from p without a copy, as the portable
// path's tailMasksSse2: whole 16-byte loads, the last one ending at the last
// byte (overlapping the one before, whose bits it gives again), or for fewer
// than 16 bytes two overlapping loads of 8 or 4 bytes into the low lanes
// (the bits of the zero bytes above them dropped), or the bytes one by one;
// the bits from len on are cleared. (A 2-byte string took 55 ns in the
// module with the padded copy and its classify64.)
inline Masks64 tailMasksSimd128(const unsigned char* p, std::size_t len)
{
    Masks64 m{0, 0, 0};
    const auto at = static_cast<unsigned>(len);
    if (len >= 16) {
        unsigned k = 0;
        for (; k + 16 <= at; k += 16) {
            classify16Simd128(wasm_v128_load(p + k), k, m);
        }
        if (k < at) {
            classify16Simd128(wasm_v128_load(p + at - 16), at - 16, m);
        }
    } else if (len >= 8) {
        classify16Simd128(wasm_v128_load64_zero(p), 0, m, 0xff);
        classify16Simd128(wasm_v128_load64_zero(p + at - 8), at - 8, m, 0xff);
    } else if (len >= 4) {
        classify16Simd128(wasm_v128_load32_zero(p), 0, m, 0xf);
        classify16Simd128(wasm_v128_load32_zero(p + at - 4), at - 4, m, 0xf);
    } else if (len > 0) {
        const std::uint32_t word = p[0] | (std::uint32_t{p[at / 2]} << (8 * (at / 2))) |
                                   (std::uint32_t{p[at - 1]} << (8 * (at - 1)));
        classify16Simd128(wasm_i32x4_make(static_cast<std::int32_t>(word), 0, 0, 0), 0, m, 0x7);
    }
    const std::uint64_t present = (std::uint64_t{1} << len) - 1;
    m.ends &= present;
    m.outside &= present;
    m.lowSeventh &= present;
    return m;
}

// The chunks of two values in the 64-bit lanes of `words` (8 bytes from
// each one's start), `chars` bytes of each lane set to that lane's value's
// number of characters (at most 64, so the signed compare is the unsigned
// one): each byte's payload as readUnits takes it, (byte - 63) & 31, which
// is (byte + 1) & 31, kept where the byte is the value's own; then joined in
// pairs by shifts and in fours by a dot product: chunks 0 .. 3 in the low
// 32 bits and chunks 4 .. 7 in the high 32 bits of each lane.
inline v128_t quadsOfTwo(v128_t words, v128_t chars)
{
    const v128_t index = wasm_i64x2_splat(0x0706050403020100);
    const v128_t own = wasm_i8x16_gt(chars, index);
    const v128_t chunks = wasm_v128_and(
        wasm_v128_and(wasm_i8x16_add(words, wasm_i8x16_splat(1)), wasm_i8x16_splat(0x1f)), own);
    const v128_t pairs =
        wasm_v128_or(wasm_v128_and(chunks, wasm_i16x8_splat(0x1f)),
                     wasm_v128_and(wasm_u16x8_shr(chunks, 3), wasm_i16x8_splat(0x3e0)));
    return wasm_i32x4_dot_i16x8(pairs, wasm_i32x4_splat(0x04000001)); // p0 + 1024 p1
}

// The units of four values from the quads of two pairs: q0 + (q1 << 20) in
// 32 bits (the low 32 bits, as readUnits), the sign unfolded as unfoldSign.
inline v128_t unitsOfFour(v128_t quadsLow, v128_t quadsHigh)
{
    const v128_t q0 = wasm_i32x4_shuffle(quadsLow, quadsHigh, 0, 2, 4, 6);
    const v128_t q1 = wasm_i32x4_shuffle(quadsLow, quadsHigh, 1, 3, 5, 7);
    const v128_t result = wasm_i32x4_add(q0, wasm_i32x4_shl(q1, 20));
    const v128_t flipped = wasm_v128_xor(result, wasm_i32x4_shr(wasm_i32x4_shl(result, 31), 31));
    return wasm_i32x4_shr(flipped, 1);
}

// The window reader (see codec_core.h), as the portable path's: the closing
// bytes' positions from a chain of bit clears, a byte each in a 32-bit word
// (a sentinel bit 63 makes every position past the last value 63, whose
// loads stay within the 80 bytes from p); the starts and lengths of four
// values from them at once (no byte carries or borrows); the lengths spread
// to each value's lane by a shuffle; four values' units stored per group
// (those past the window's values in the room the core leaves).
inline std::size_t readWindowSimd128(const unsigned char* p, std::uint64_t ends,
                                     std::int32_t* units, std::size_t& bytes)
{
    if (ends == 0) {
        bytes = 0;
        return 0;
    }
    const std::size_t count = popcount64(ends);
    bytes = 64 - static_cast<std::size_t>(__builtin_clzll(ends));
    constexpr std::uint32_t kOnes = 0x01010101u;
    constexpr std::uint64_t kSentinel = std::uint64_t{1} << 63;
    std::uint32_t start = 0; // of the group's first value
    for (std::size_t i = 0; i < count; i += 4) {
        std::uint32_t last = 0; // byte j: the closing byte of value j
        for (unsigned j = 0; j < 4; ++j) {
            last |= countTrailingZeros64(ends | kSentinel) << (8 * j);
            ends &= ends - 1;
        }
        const std::uint32_t first = ((last << 8) | start) + (kOnes << 8);
        const std::uint32_t chars = last + kOnes - first;
        start = (last >> 24) + 1;
        const v128_t lengths = wasm_i32x4_splat(static_cast<std::int32_t>(chars));
        v128_t quads[2];
        for (unsigned k = 0; k < 2; ++k) {
            std::uint64_t a;
            std::uint64_t b;
            std::memcpy(&a, p + ((first >> (16 * k)) & 0xffu), 8);
            std::memcpy(&b, p + ((first >> (16 * k + 8)) & 0xffu), 8);
            const v128_t words =
                wasm_i64x2_make(static_cast<std::int64_t>(a), static_cast<std::int64_t>(b));
            // Value 2k's length in the low lane's bytes, value 2k + 1's in the high's.
            const v128_t spread = k == 0 ? wasm_i8x16_shuffle(lengths, lengths, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 1, 1, 1, 1, 1, 1, 1, 1)
                                         : wasm_i8x16_shuffle(lengths, lengths, 2, 2, 2, 2, 2, 2, 2,
                                                              2, 3, 3, 3, 3, 3, 3, 3, 3);
            quads[k] = quadsOfTwo(words, spread);
        }
        wasm_v128_store(units + i, unitsOfFour(quads[0], quads[1]));
    }
    return count;
}

// Divides each value by the scale (a true division) and adds it to the
// running sums in order, both coordinates at once, as toDegreesScalar.
inline void toDegreesSimd128(const std::int32_t* units, std::size_t points, double scale,
                             double sums[2], double* out)
{
    const v128_t s = wasm_f64x2_splat(scale);
    v128_t sum = wasm_v128_load(sums);
    for (std::size_t k = 0; k < points; ++k) {
        const v128_t pair = wasm_v128_load64_zero(units + 2 * k);
        sum = wasm_f64x2_add(sum, wasm_f64x2_div(wasm_f64x2_convert_low_i32x4(pair), s));
        wasm_v128_store(out + 2 * k, sum);
    }
    wasm_v128_store(sums, sum);
}

// Exact unit sums, as toUnitSumsScalar (and the portable path's): the two
// 64-bit sums in one vector (sign-extended units added), the conversion of
// their low halves while they lie in the 32-bit range (as they do for any
// list of coordinates), and a true division. Should any sum leave that
// range, the whole call is redone by toUnitSumsScalar from the sums it
// started with.
inline void toUnitSumsSimd128(const std::int32_t* units, std::size_t points, double scale,
                              std::uint64_t sums[2], double* out)
{
    const v128_t s = wasm_f64x2_splat(scale);
    const v128_t half = wasm_i64x2_splat(0x80000000);
    v128_t sum = wasm_v128_load(sums);
    v128_t beyond = wasm_i64x2_splat(0); // high halves of sum + 2^31: zero while in range
    for (std::size_t k = 0; k < points; ++k) {
        sum =
            wasm_i64x2_add(sum, wasm_i64x2_extend_low_i32x4(wasm_v128_load64_zero(units + 2 * k)));
        beyond = wasm_v128_or(beyond, wasm_i64x2_add(sum, half));
        const v128_t lows = wasm_f64x2_convert_low_i32x4(wasm_i32x4_shuffle(sum, sum, 0, 2, 0, 2));
        wasm_v128_store(out + 2 * k, wasm_f64x2_div(lows, s));
    }
    if (!wasm_i64x2_all_true(wasm_i64x2_eq(wasm_u64x2_shr(beyond, 32), wasm_i64x2_splat(0)))) {
        toUnitSumsScalar(units, points, scale, sums, out);
        return;
    }
    wasm_v128_store(sums, sum);
}

// This path's parts (see path_parts.h); the core compiled for them below.
struct Parts {
    static constexpr auto& popcount = popcount64; // i64.popcnt
    static constexpr auto& classify64 = classify64Simd128;
    static constexpr auto& tailMasks = tailMasksSimd128;
    static constexpr auto& gatherChunks = gatherChunksShifts;
    static constexpr auto& toDegrees = toDegreesSimd128;
    static constexpr auto& toUnitSums = toUnitSumsSimd128;
    static constexpr auto& foldWrite = foldWriteSimd128;
    static constexpr Absent foldEights{};
    static constexpr Absent spreadChunks{};
    static constexpr Absent writeEights{};
    static constexpr Absent writeMarked{};
    static constexpr Absent foldLines{};
    static constexpr auto& readWindow = readWindowSimd128;
    static constexpr Absent readColumnWindow{};
    static constexpr Absent readShort{};
    static constexpr Absent readBlocks{};
    static constexpr Absent quotients{};
    static constexpr Absent lineDegrees{};
};

#include "codec_core.h"

#include "path_end.h"

// The module is built with SIMD128 only for engines that run it.
bool runsAnywhere(const Cpu&)
{
    return true;
}
} // namespace

extern const CodecPath kWasmSimd128Path =
    Codec<Parts>::entry("wasmSimd128", runsAnywhere, Pdep::unused);

} // namespace polylineencoder_detail

#else

#include "codec_paths.h"

namespace polylineencoder_detail {
extern const CodecPath kWasmSimd128Path = unbuiltPath("wasmSimd128");
}

#endif // __wasm_simd128__
