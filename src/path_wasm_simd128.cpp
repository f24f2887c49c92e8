// path_wasm_simd128.cpp - the path for WebAssembly with SIMD128 (the
// package's module built with -msimd128; engines without SIMD load the
// module without it, which runs the generic path): 16-byte compares for the
// closing bytes, a window reader of four values at a time in 64-bit lanes,
// the running sums two at a time; the encoder as the generic path's (a SIMD
// fold as the portable path's measured slower in the module).
// The same steps as the portable (SSE2) path, in wasm_simd128.h's
// operations: the exactness arguments are those given there.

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
    static constexpr Absent foldWrite{};
    static constexpr Absent foldEights{};
    static constexpr auto& spreadChunks = spreadChunksShifts;
    static constexpr Absent writeEights{};
    static constexpr Absent foldCounted{};
    static constexpr Absent writeFolded{};
    static constexpr Absent writeMarked{};
    static constexpr auto& readWindow = readWindowSimd128;
    static constexpr Absent readColumnWindow{};
    static constexpr Absent readShort{};
    static constexpr Absent readBlocks{};
    static constexpr Absent quotients{};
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
