// codec_paths.cpp - the list codec's paths and the choice among them.
//
// Each path is codec_core.h compiled inside its own namespace with its own
// target attribute and primitives. Target attributes, not global -m flags,
// keep every other function of the library runnable on any x86-64 CPU.

#include "codec_paths.h"

#include "plain_codec.h"

#include <cpuid.h>
// GCC 12 reports its own AVX-512 intrinsics' placeholder operands as maybe
// uninitialised (GCC bug 105593); the warning is off for that header only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace polylineencoder_detail {
namespace {

// Coordinates (and decoded values) handled per block: small enough to stay
// in registers and L1, even so that a block holds whole points.
constexpr std::size_t kBlock = 256;

// The low 5 bits (a chunk's payload) of each of 8 bytes.
constexpr std::uint64_t kChunkBits = 0x1f1f1f1f1f1f1f1fu;

// Added to the spread chunks of a value of `chars` characters: 63 to each
// byte, and the continuation flag 32 to all but the last. No byte exceeds
// 31 + 63 + 32 = 126, so no carry crosses bytes.
constexpr std::uint64_t charAddend(unsigned chars)
{
    std::uint64_t addend = 0;
    for (unsigned k = 0; k < chars; ++k) {
        addend |= std::uint64_t{k + 1 < chars ? 63u + 32u : 63u} << (8 * k);
    }
    return addend;
}
constexpr std::uint64_t kCharAddend[8] = {0,
                                          charAddend(1),
                                          charAddend(2),
                                          charAddend(3),
                                          charAddend(4),
                                          charAddend(5),
                                          charAddend(6),
                                          charAddend(7)};

// Characters of a folded value z < 2^31 by its count of leading zeros:
// ceil(bit length / 5), at least 1.
constexpr std::uint8_t kCharsByLeadingZeros[33] = {7, 7, 6, 6, 6, 6, 6, 5, 5, 5, 5,
                                                   5, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3,
                                                   2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1};
inline unsigned charsOf(std::uint32_t z)
{
    return kCharsByLeadingZeros[__builtin_clz(z | 1u)];
}

// readUnits goes on while byte - 63 (8-bit wrap) is 32 ... 127: bytes 95 ... 190.
inline bool closesValue(unsigned char byte)
{
    return static_cast<unsigned char>(byte - 95u) >= 96u;
}

inline unsigned popcount64(std::uint64_t x)
{
    return static_cast<unsigned>(__builtin_popcountll(x));
}

inline unsigned countTrailingZeros64(std::uint64_t x)
{
    return static_cast<unsigned>(__builtin_ctzll(x));
}

// One bit per byte of a 64-byte block.
struct Masks64 {
    std::uint64_t ends;       // closes a value (readUnits's rule, any byte)
    std::uint64_t outside;    // not in '?' ... '~'
    std::uint64_t lowSeventh; // '?' or '@', the valid seventh characters
};

// offset << 1, inverted for a negative offset, as appendUnits does; the
// offset is a signed 32-bit number taken as unsigned.
inline std::uint32_t foldSign(std::uint32_t offset)
{
    return (offset << 1) ^ (0u - (offset >> 31));
}

// std::round(x) to whole units if it lies in [-2^30, 2^30 - 1], that is if
// -2^30 - 0.5 < x < 2^30 - 0.5 (false for NaN and infinities). Exact: in that
// range the truncation t fits 32 bits and x - t is the fraction of x without
// rounding, so halves (and 0.49999999999999994) go exactly as std::round's.
inline bool roundUnits(double x, std::int32_t& units)
{
    const bool in = x > -1073741824.5 && x < 1073741823.5;
    const double y = in ? x : 0.0; // keeps the conversion defined
    const auto t = static_cast<std::int32_t>(y);
    const double fraction = y - t;
    units = t + (fraction >= 0.5) - (fraction <= -0.5);
    return in;
}

inline bool toUnitsScalar(const double* v, std::size_t n, double scale, std::int32_t* units)
{
    bool ok = true;
    for (std::size_t j = 0; j < n; ++j) {
        ok &= roundUnits(v[j] * scale, units[j]);
    }
    return ok;
}

// The paths without a wide writer leave every value to writeBlock's loop.
inline char* writeNoEights(const std::uint32_t*, std::size_t, char* p, std::size_t& done)
{
    done = 0;
    return p;
}

// The paths without a wide fold use foldBlock's loop.
inline bool foldNoEights(const double*, std::size_t, double, std::int32_t*, std::uint32_t*,
                         std::size_t&)
{
    return false;
}

// The paths without a wide reader leave every value to decodeList's loop.
inline void readNoEights(const unsigned char*, std::size_t, std::size_t, std::uint64_t,
                         std::int32_t*)
{
}
inline unsigned noEighthBit(std::uint64_t)
{
    return 0;
}

// --- chunks moved with shifts: 5-bit groups to bytes in three halvings ---

inline std::uint64_t spreadChunksShifts(std::uint32_t z)
{
    std::uint64_t t = z;
    t = (t & 0xfffffu) | ((t & 0xfff00000u) << 12);                   // 20 bits per 32
    t = (t & 0x000003ff000003ffu) | ((t & 0x000ffc00000ffc00u) << 6); // 10 bits per 16
    t = (t & 0x001f001f001f001fu) | ((t & 0x03e003e003e003e0u) << 3); //  5 bits per 8
    return t;
}

inline std::uint32_t gatherChunksShifts(std::uint64_t w)
{
    w = (w & 0x001f001f001f001fu) | ((w >> 3) & 0x03e003e003e003e0u);
    w = (w & 0x000003ff000003ffu) | ((w >> 6) & 0x000ffc00000ffc00u);
    w = (w & 0xfffffu) | ((w >> 12) & 0xfffff00000u);
    return static_cast<std::uint32_t>(w); // readUnits keeps 32 bits
}

// --- chunks moved with pdep/pext ---

__attribute__((target("bmi2"))) inline std::uint64_t spreadChunksPdep(std::uint32_t z)
{
    return _pdep_u64(z, kChunkBits);
}

__attribute__((target("bmi2"))) inline std::uint32_t gatherChunksPext(std::uint64_t w)
{
    return static_cast<std::uint32_t>(_pext_u64(w, kChunkBits));
}

// --- SSE2 (any x86-64) ---

inline std::uint64_t bits16(__m128i bytes)
{
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bytes)) & 0xffffu);
}

// Signed 8-bit compares on shifted bytes give the unsigned ranges:
// byte + 33 maps 95 ... 190 (continuation) to -128 ... -33, and
// byte + 65 maps 63 ... 126 ('?' ... '~') to -128 ... -65.
inline std::uint64_t endBits16(__m128i b)
{
    const __m128i more = _mm_cmplt_epi8(_mm_add_epi8(b, _mm_set1_epi8(33)), _mm_set1_epi8(-32));
    return ~bits16(more) & 0xffffu;
}

inline Masks64 classify64Sse2(const unsigned char* p)
{
    Masks64 m{0, 0, 0};
    for (unsigned k = 0; k < 4; ++k) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i shifted = _mm_add_epi8(b, _mm_set1_epi8(65));
        m.ends |= endBits16(b) << (16 * k);
        m.outside |= bits16(_mm_cmpgt_epi8(shifted, _mm_set1_epi8(-65))) << (16 * k);
        m.lowSeventh |= bits16(_mm_cmplt_epi8(shifted, _mm_set1_epi8(-126))) << (16 * k);
    }
    return m;
}

// Divides each value by the scale (a true division, as units / scale in the
// plain form) and adds it to the running sums in order: lat = offset +
// previous lat, so every double is the plain form's bit for bit. The first
// sums start at +0.0, and +0.0 + offset is offset (an offset is never -0.0).
inline void toDegreesSse2(const std::int32_t* units, std::size_t points, double scale,
                          double sums[2], double* out)
{
    const __m128d s = _mm_set1_pd(scale);
    __m128d sum = _mm_loadu_pd(sums);
    for (std::size_t k = 0; k < points; ++k) {
        const __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(units + 2 * k));
        sum = _mm_add_pd(sum, _mm_div_pd(_mm_cvtepi32_pd(pair), s));
        _mm_storeu_pd(out + 2 * k, sum);
    }
    _mm_storeu_pd(sums, sum);
}

// --- AVX2 ---

#define POLYLINE_AVX2 __attribute__((target("avx2,bmi,lzcnt,popcnt")))

POLYLINE_AVX2 inline std::uint64_t bits32(__m256i bytes)
{
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes)));
}

POLYLINE_AVX2 inline Masks64 classify64Avx2(const unsigned char* p)
{
    Masks64 m{0, 0, 0};
    for (unsigned k = 0; k < 2; ++k) {
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
        const __m256i more =
            _mm256_cmpgt_epi8(_mm256_set1_epi8(-32), _mm256_add_epi8(b, _mm256_set1_epi8(33)));
        const __m256i shifted = _mm256_add_epi8(b, _mm256_set1_epi8(65));
        m.ends |= (~bits32(more) & 0xffffffffu) << (32 * k);
        m.outside |= bits32(_mm256_cmpgt_epi8(shifted, _mm256_set1_epi8(-65))) << (32 * k);
        m.lowSeventh |= bits32(_mm256_cmpgt_epi8(_mm256_set1_epi8(-126), shifted)) << (32 * k);
    }
    return m;
}

// As toDegreesSse2, four divisions at once; the sums stay in order.
POLYLINE_AVX2 inline void toDegreesAvx2(const std::int32_t* units, std::size_t points, double scale,
                                        double sums[2], double* out)
{
    const __m256d s = _mm256_set1_pd(scale);
    __m128d sum = _mm_loadu_pd(sums);
    std::size_t k = 0;
    for (; k + 2 <= points; k += 2) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * k));
        const __m256d offsets = _mm256_div_pd(_mm256_cvtepi32_pd(four), s);
        sum = _mm_add_pd(sum, _mm256_castpd256_pd128(offsets));
        _mm_storeu_pd(out + 2 * k, sum);
        sum = _mm_add_pd(sum, _mm256_extractf128_pd(offsets, 1));
        _mm_storeu_pd(out + 2 * k + 2, sum);
    }
    _mm_storeu_pd(sums, sum);
    toDegreesSse2(units + 2 * k, points - k, scale, sums, out + 2 * k);
}

// As toUnitsScalar, four at a time: the same comparisons, the truncation by
// rounding toward zero, and t + 1 or t - 1 where the exact fraction reaches
// a half; every step is exact for whole numbers below 2^31.
POLYLINE_AVX2 inline bool toUnitsAvx2(const double* v, std::size_t n, double scale,
                                      std::int32_t* units)
{
    const __m256d s = _mm256_set1_pd(scale);
    const __m256d low = _mm256_set1_pd(-1073741824.5);
    const __m256d high = _mm256_set1_pd(1073741823.5);
    const __m256d one = _mm256_set1_pd(1.0);
    __m256d allIn = _mm256_cmp_pd(s, s, _CMP_EQ_OQ);
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m256d x = _mm256_mul_pd(_mm256_loadu_pd(v + j), s);
        const __m256d in =
            _mm256_and_pd(_mm256_cmp_pd(x, low, _CMP_GT_OQ), _mm256_cmp_pd(x, high, _CMP_LT_OQ));
        allIn = _mm256_and_pd(allIn, in);
        const __m256d y = _mm256_and_pd(x, in); // +0.0 where out of range
        const __m256d t = _mm256_round_pd(y, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d fraction = _mm256_sub_pd(y, t);
        const __m256d up =
            _mm256_and_pd(_mm256_cmp_pd(fraction, _mm256_set1_pd(0.5), _CMP_GE_OQ), one);
        const __m256d down =
            _mm256_and_pd(_mm256_cmp_pd(fraction, _mm256_set1_pd(-0.5), _CMP_LE_OQ), one);
        const __m256d rounded = _mm256_sub_pd(_mm256_add_pd(t, up), down);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(units + j), _mm256_cvtpd_epi32(rounded));
    }
    const bool ok = _mm256_movemask_pd(allIn) == 0xf;
    return toUnitsScalar(v + j, n - j, scale, units + j) && ok;
}

// --- AVX-512 ---

#define POLYLINE_AVX512                                                                            \
    __attribute__((                                                                                \
        target("avx512f,avx512bw,avx512cd,avx512vbmi,avx512vbmi2,avx2,fma,bmi,bmi2,lzcnt,"         \
               "popcnt")))

POLYLINE_AVX512 inline Masks64 classify64Avx512(const unsigned char* p)
{
    const __m512i b = _mm512_loadu_si512(p);
    const __m512i more = _mm512_add_epi8(b, _mm512_set1_epi8(33));
    const __m512i shifted = _mm512_add_epi8(b, _mm512_set1_epi8(65));
    return {~_mm512_cmplt_epi8_mask(more, _mm512_set1_epi8(-32)),
            _mm512_cmpgt_epi8_mask(shifted, _mm512_set1_epi8(-65)),
            _mm512_cmplt_epi8_mask(shifted, _mm512_set1_epi8(-126))};
}

// Writes eight values at a time: multishift moves each 5-bit group to its own
// byte, the addend for the value's length (found from its highest non-zero
// byte) adds 63 and the continuation flags, and compress packs the
// characters, which are exactly the non-zero bytes, together.
POLYLINE_AVX512 inline char* writeEightsAvx512(const std::uint32_t* folded, std::size_t n, char* p,
                                               std::size_t& done)
{
    const __m512i shifts = _mm512_set1_epi64(0x231e19140f0a0500); // bits 0, 5, ..., 35
    const __m512i chunkBits = _mm512_set1_epi64(static_cast<long long>(kChunkBits));
    const __m512i addends = _mm512_loadu_si512(kCharAddend);
    std::size_t j = 0;
    for (; j < n; j += 8) {
        // The last group may have fewer lanes; the load stays in the array
        // (room for a multiple of 8 values) and the other lanes are zeroed.
        const unsigned lanes = n - j >= 8 ? 8u : static_cast<unsigned>(n - j);
        const auto laneMask = static_cast<__mmask8>(_bzhi_u32(0xffu, lanes));
        const __m512i z = _mm512_maskz_cvtepu32_epi64(
            laneMask, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(folded + j)));
        const __m512i groups = _mm512_and_si512(_mm512_multishift_epi64_epi8(shifts, z), chunkBits);
        // chars = 1 + index of the highest non-zero byte (1 for 0).
        const __m512i zeros = _mm512_lzcnt_epi64(_mm512_or_si512(groups, _mm512_set1_epi64(1)));
        const __m512i chars = _mm512_srli_epi64(_mm512_sub_epi64(_mm512_set1_epi64(71), zeros), 3);
        const __m512i word = _mm512_add_epi64(groups, _mm512_permutexvar_epi64(chars, addends));
        const __mmask64 present =
            _mm512_test_epi8_mask(word, word) & _bzhi_u64(~std::uint64_t{0}, 8 * lanes);
        const unsigned total = popcount64(present);
        _mm512_mask_storeu_epi8(p, _bzhi_u64(~std::uint64_t{0}, total),
                                _mm512_maskz_compress_epi8(present, word));
        p += total;
    }
    done = n;
    return p;
}

// Byte tables for readEightsAvx512.
struct ByteTables {
    std::uint8_t iota[64];     // 0, 1, ..., 63
    std::uint8_t previous[64]; // 0, 0, 1, 2, ..., 62: each byte's predecessor
    std::uint8_t toQword[64];  // 0 x 8, 1 x 8, ..., 7 x 8: byte j to the 8 bytes of qword j
    std::uint8_t inQword[64];  // 0, 1, ..., 7 in each qword
};
constexpr ByteTables makeByteTables()
{
    ByteTables t{};
    for (unsigned k = 0; k < 64; ++k) {
        t.iota[k] = static_cast<std::uint8_t>(k);
        t.previous[k] = static_cast<std::uint8_t>(k == 0 ? 0 : k - 1);
        t.toQword[k] = static_cast<std::uint8_t>(k / 8);
        t.inQword[k] = static_cast<std::uint8_t>(k % 8);
    }
    return t;
}
alignas(64) constexpr ByteTables kByteTables = makeByteTables();

// Reads the eight values from `start` into units[0 .. 7]; `ends` has (at
// least eight) bits for the closing bytes of the 64 bytes from `start`. Each
// value's bytes are gathered into its own qword (at most 8, as unitsAt reads
// them), their chunks summed in pairs (madd) and the sign unfolded as in
// unfoldSign.
POLYLINE_AVX512 inline void readEightsAvx512(const unsigned char* s, std::size_t n,
                                             std::size_t start, std::uint64_t ends,
                                             std::int32_t* units)
{
    const std::size_t left = n - start;
    const __mmask64 loPresent = left >= 64 ? ~std::uint64_t{0} : _bzhi_u64(~std::uint64_t{0}, left);
    const __mmask64 hiPresent = left >= 128  ? ~std::uint64_t{0}
                                : left <= 64 ? 0
                                             : _bzhi_u64(~std::uint64_t{0}, left - 64);
    // Masked loads: no byte beyond the string is read.
    const __m512i lo = _mm512_maskz_loadu_epi8(loPresent, s + start);
    const __m512i hi = _mm512_maskz_loadu_epi8(hiPresent, hiPresent != 0 ? s + start + 64 : s);
    const __m512i one = _mm512_set1_epi8(1);
    const __m512i chunkBits = _mm512_set1_epi8(0x1f);
    // Positions of the closing bytes, in order; each value starts one after
    // the previous one's (the first at 0).
    const __m512i last = _mm512_maskz_compress_epi8(ends, _mm512_load_si512(kByteTables.iota));
    const __m512i first = _mm512_maskz_add_epi8(
        ~std::uint64_t{1}, _mm512_permutexvar_epi8(_mm512_load_si512(kByteTables.previous), last),
        one);
    const __m512i toQword = _mm512_load_si512(kByteTables.toQword);
    const __m512i index = _mm512_add_epi8(_mm512_permutexvar_epi8(toQword, first),
                                          _mm512_load_si512(kByteTables.inQword));
    const __mmask64 own = _mm512_cmple_epu8_mask(index, _mm512_permutexvar_epi8(toQword, last));
    const __m512i bytes = _mm512_permutex2var_epi8(lo, index, hi);
    // (byte - 63) & 31 is (byte + 1) & 31; other bytes are 0.
    const __m512i chunks = _mm512_and_si512(
        _mm512_maskz_add_epi8(own, _mm512_and_si512(bytes, chunkBits), one), chunkBits);
    const __m512i pairs = _mm512_maddubs_epi16(chunks, _mm512_set1_epi16(0x2001)); // c0 + 32 c1
    const __m512i quads = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x04000001)); // p0 + 1024 p1
    // Low dword of each qword: q0 + (q1 << 20), the low 32 bits, as readUnits.
    const __m512i result =
        _mm512_add_epi32(quads, _mm512_slli_epi64(_mm512_srli_epi64(quads, 32), 20));
    const __m512i flipped =
        _mm512_xor_si512(result, _mm512_sub_epi32(_mm512_setzero_si512(),
                                                  _mm512_and_si512(result, _mm512_set1_epi32(1))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(units),
                        _mm512_cvtepi64_epi32(_mm512_srai_epi32(flipped, 1)));
}

POLYLINE_AVX512 inline unsigned eighthBitPdep(std::uint64_t x)
{
    return static_cast<unsigned>(_tzcnt_u64(_pdep_u64(std::uint64_t{1} << 7, x)));
}

// foldBlock for this path: the units as toUnitsAvx2's, eight at a time, then in
// the same registers the offsets from the units two lanes before (the
// previous point), the range check, the sign folding and the count of
// characters, so that no value goes through memory between the steps.
POLYLINE_AVX512 inline bool foldEightsAvx512(const double* v, std::size_t n, double scale,
                                             std::int32_t previous[2], std::uint32_t* folded,
                                             std::size_t& chars)
{
    const __m512d s = _mm512_set1_pd(scale);
    const __m512d low = _mm512_set1_pd(-1073741824.5);
    const __m512d high = _mm512_set1_pd(1073741823.5);
    const __m512d one = _mm512_set1_pd(1.0);
    // Lane k of the result: lane k - 2 of the units, lanes 6 and 7 of `last` first.
    const __m512i before = _mm512_setr_epi32(6, 7, 16, 17, 18, 19, 20, 21, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i last = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, previous[0], previous[1]);
    __m256i outOfRange = _mm256_setzero_si256();
    __m256i count = _mm256_setzero_si256();
    __mmask8 allIn = 0xff;
    unsigned lanes = 8;
    for (std::size_t j = 0; j < n; j += 8) {
        lanes = n - j >= 8 ? 8u : static_cast<unsigned>(n - j);
        const auto laneMask = static_cast<__mmask8>(_bzhi_u32(0xffu, lanes));
        const __m256i present =
            _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(lanes)), iota);
        // The units; the absent lanes load as 0.0.
        const __m512d x = _mm512_mul_pd(_mm512_maskz_loadu_pd(laneMask, v + j), s);
        const __mmask8 in = static_cast<__mmask8>(_mm512_cmp_pd_mask(x, low, _CMP_GT_OQ) &
                                                  _mm512_cmp_pd_mask(x, high, _CMP_LT_OQ));
        allIn = static_cast<__mmask8>(allIn & in);
        const __m512d y = _mm512_maskz_mov_pd(in, x); // +0.0 where out of range
        const __m512d t = _mm512_roundscale_pd(y, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m512d fraction = _mm512_sub_pd(y, t);
        __m512d rounded = _mm512_mask_add_pd(
            t, _mm512_cmp_pd_mask(fraction, _mm512_set1_pd(0.5), _CMP_GE_OQ), t, one);
        rounded = _mm512_mask_sub_pd(
            rounded, _mm512_cmp_pd_mask(fraction, _mm512_set1_pd(-0.5), _CMP_LE_OQ), rounded, one);
        const __m256i units = _mm512_cvtpd_epi32(rounded);
        // Offsets (wrapping, as foldBlock's), zero in the absent lanes.
        const __m256i earlier = _mm512_castsi512_si256(_mm512_permutex2var_epi32(
            _mm512_castsi256_si512(last), before, _mm512_castsi256_si512(units)));
        const __m256i offset = _mm256_and_si256(_mm256_sub_epi32(units, earlier), present);
        outOfRange =
            _mm256_or_si256(outOfRange, _mm256_add_epi32(offset, _mm256_set1_epi32(0x40000000)));
        const __m256i z =
            _mm256_xor_si256(_mm256_slli_epi32(offset, 1), _mm256_srai_epi32(offset, 31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(folded + j), z);
        // 1 + (z > 31) + (z > 1023) + ..., as foldBlock's count (z < 2^31 when
        // in range, so the signed compares are the unsigned ones).
        __m256i c = _mm256_and_si256(present, _mm256_set1_epi32(1));
        for (const int limit : {0x1f, 0x3ff, 0x7fff, 0xfffff, 0x1ffffff, 0x3fffffff}) {
            c = _mm256_sub_epi32(c, _mm256_cmpgt_epi32(z, _mm256_set1_epi32(limit)));
        }
        count = _mm256_add_epi32(count, c);
        last = units;
    }
    // The last point's units: lanes lanes - 2 and lanes - 1 of the last group.
    std::int32_t tail[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(tail), last);
    previous[0] = tail[lanes - 2];
    previous[1] = tail[lanes - 1];
    std::uint32_t perLane[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(perLane), count);
    for (const std::uint32_t c : perLane) {
        chars += c;
    }
    return allIn == 0xff && _mm256_movemask_ps(_mm256_castsi256_ps(outOfRange)) == 0;
}

// units / scale for eight units, bit for bit as the division: the product
// with the reciprocal, corrected once by the exact remainder (a fused
// multiply-add). A test checks it against the division for every 32-bit
// value at every precision.
POLYLINE_AVX512 inline __m512d quotientsAvx512(__m256i units, __m512d scale, __m512d inverse)
{
    const __m512d x = _mm512_cvtepi32_pd(units);
    const __m512d q = _mm512_mul_pd(x, inverse);
    return _mm512_fmadd_pd(_mm512_fnmadd_pd(q, scale, x), inverse, q);
}

POLYLINE_AVX512 inline void quotientsOfAvx512(const std::int32_t* units, std::size_t n,
                                              double scale, double* out)
{
    const __m512d s = _mm512_set1_pd(scale);
    const __m512d inverse = _mm512_set1_pd(1.0 / scale);
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + j));
        _mm512_storeu_pd(out + j, quotientsAvx512(eight, s, inverse));
    }
    for (; j < n; ++j) {
        out[j] = units[j] / scale;
    }
}

// As toDegreesSse2, with the quotients of eight values at once; the sums
// stay in order.
POLYLINE_AVX512 __attribute__((always_inline)) inline void
toDegreesAvx512(const std::int32_t* units, std::size_t points, double scale, double sums[2],
                double* out)
{
    const __m512d s = _mm512_set1_pd(scale);
    const __m512d inverse = _mm512_set1_pd(1.0 / scale);
    __m128d sum = _mm_loadu_pd(sums);
    std::size_t k = 0;
    for (; k + 4 <= points; k += 4) {
        const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + 2 * k));
        const __m512d offsets = quotientsAvx512(eight, s, inverse);
        const __m256d low = _mm512_castpd512_pd256(offsets);
        const __m256d high = _mm512_extractf64x4_pd(offsets, 1);
        sum = _mm_add_pd(sum, _mm256_castpd256_pd128(low));
        _mm_storeu_pd(out + 2 * k, sum);
        sum = _mm_add_pd(sum, _mm256_extractf128_pd(low, 1));
        _mm_storeu_pd(out + 2 * k + 2, sum);
        sum = _mm_add_pd(sum, _mm256_castpd256_pd128(high));
        _mm_storeu_pd(out + 2 * k + 4, sum);
        sum = _mm_add_pd(sum, _mm256_extractf128_pd(high, 1));
        _mm_storeu_pd(out + 2 * k + 6, sum);
    }
    _mm_storeu_pd(sums, sum);
    toDegreesSse2(units + 2 * k, points - k, scale, sums, out + 2 * k); // divides
}

// --- the paths ---

// Each path names its primitives (references to the functions above, called
// and inlined as those) and compiles the core with its target attribute.

// The parts of the paths that have no wide (AVX-512) reader and writer.
namespace narrow {
constexpr bool kWideFold = false;
constexpr auto& foldEights = foldNoEights;
constexpr std::size_t kWriteSlack = 7;
constexpr auto& writeEights = writeNoEights;
constexpr bool kWideReader = false;
constexpr auto& readEights = readNoEights;
constexpr auto& eighthBit = noEighthBit;
} // namespace narrow

namespace portable {
#define POLYLINE_TARGET
constexpr auto& spreadChunks = spreadChunksShifts;
constexpr auto& gatherChunks = gatherChunksShifts;
constexpr auto& classify64 = classify64Sse2;
constexpr auto& toUnits = toUnitsScalar;
constexpr auto& toDegrees = toDegreesSse2;
using namespace narrow;
#include "codec_core.h"
#undef POLYLINE_TARGET
} // namespace portable

namespace avx2 {
#define POLYLINE_TARGET POLYLINE_AVX2
constexpr auto& spreadChunks = spreadChunksShifts;
constexpr auto& gatherChunks = gatherChunksShifts;
constexpr auto& classify64 = classify64Avx2;
constexpr auto& toUnits = toUnitsAvx2;
constexpr auto& toDegrees = toDegreesAvx2;
using namespace narrow;
#include "codec_core.h"
#undef POLYLINE_TARGET
} // namespace avx2

namespace avx2Bmi2 {
#define POLYLINE_TARGET __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt")))
constexpr auto& spreadChunks = spreadChunksPdep;
constexpr auto& gatherChunks = gatherChunksPext;
constexpr auto& classify64 = classify64Avx2;
constexpr auto& toUnits = toUnitsAvx2;
constexpr auto& toDegrees = toDegreesAvx2;
using namespace narrow;
#include "codec_core.h"
#undef POLYLINE_TARGET
} // namespace avx2Bmi2

namespace avx512 {
#define POLYLINE_TARGET POLYLINE_AVX512
constexpr auto& spreadChunks = spreadChunksPdep;
constexpr auto& gatherChunks = gatherChunksPext;
constexpr auto& classify64 = classify64Avx512;
constexpr auto& toUnits = toUnitsAvx2; // unused: foldEights does it all
constexpr auto& toDegrees = toDegreesAvx512;
constexpr std::size_t kWriteSlack = 0;
constexpr bool kWideFold = true;
constexpr auto& foldEights = foldEightsAvx512;
constexpr auto& writeEights = writeEightsAvx512;
constexpr bool kWideReader = true;
constexpr auto& readEights = readEightsAvx512;
constexpr auto& eighthBit = eighthBitPdep;
#include "codec_core.h"
#undef POLYLINE_TARGET
} // namespace avx512

// --- the choice ---

struct Cpu {
    bool avx2 = false;     // AVX2, BMI1, LZCNT and POPCNT, with the OS saving ymm
    bool bmi2 = false;     // BMI2 present
    bool fastPdep = false; // pdep/pext are single fast instructions
    bool avx512 = false;   // AVX-512 F, BW, CD, VBMI, VBMI2 and FMA, with the OS saving zmm
};

std::uint64_t readXcr0()
{
    std::uint32_t eax = 0;
    std::uint32_t edx = 0;
    __asm__("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (std::uint64_t{edx} << 32) | eax;
}

Cpu readCpu()
{
    Cpu cpu;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d) == 0 || a < 7) {
        return cpu;
    }
    const bool intel = b == 0x756e6547u && d == 0x49656e69u && c == 0x6c65746eu; // GenuineIntel
    const bool amd = b == 0x68747541u && d == 0x69746e65u && c == 0x444d4163u;   // AuthenticAMD
    __get_cpuid(1, &a, &b, &c, &d);
    unsigned family = (a >> 8) & 0xfu;
    if (family == 0xfu) {
        family += (a >> 20) & 0xffu;
    }
    const bool fma = (c >> 12) & 1u;
    const bool popcnt = (c >> 23) & 1u;
    const bool osxsave = (c >> 27) & 1u;
    const std::uint64_t xcr0 = osxsave ? readXcr0() : 0;
    const bool ymmSaved = (xcr0 & 0x6u) == 0x6u;
    const bool zmmSaved = (xcr0 & 0xe6u) == 0xe6u;
    const bool lzcnt = __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && ((c >> 5) & 1u);
    __get_cpuid_count(7, 0, &a, &b, &c, &d);
    const bool bmi1 = (b >> 3) & 1u;
    cpu.avx2 = ((b >> 5) & 1u) && bmi1 && lzcnt && popcnt && ymmSaved;
    cpu.bmi2 = (b >> 8) & 1u;
    cpu.avx512 = cpu.avx2 && ((b >> 16) & 1u) && ((b >> 30) & 1u) && ((b >> 28) & 1u) &&
                 ((c >> 1) & 1u) && ((c >> 6) & 1u) && fma && zmmSaved;
    // Before Zen 3 (family 0x19), AMD runs pdep/pext as slow microcode.
    cpu.fastPdep = cpu.bmi2 && (intel || (amd && family >= 0x19u));
    return cpu;
}

const Cpu& thisCpu()
{
    static const Cpu cpu = readCpu();
    return cpu;
}

} // namespace

const char* pathName(Path path)
{
    switch (path) {
    case Path::portable:
        return "portable";
    case Path::avx2:
        return "avx2";
    case Path::avx2Bmi2:
        return "avx2Bmi2";
    case Path::avx512:
        return "avx512";
    }
    return "?";
}

bool supported(Path path)
{
    const Cpu& cpu = thisCpu();
    switch (path) {
    case Path::portable:
        return true;
    case Path::avx2:
        return cpu.avx2;
    case Path::avx2Bmi2:
        return cpu.avx2 && cpu.bmi2;
    case Path::avx512:
        return cpu.avx512 && cpu.bmi2;
    }
    return false;
}

Path fastestPath()
{
    static const Path chosen = [] {
        Path best = Path::portable;
        for (const Path path : allPaths) {
            const bool usesPdep = path == Path::avx2Bmi2 || path == Path::avx512;
            if (supported(path) && (!usesPdep || thisCpu().fastPdep)) {
                best = path;
            }
        }
        return best;
    }();
    return chosen;
}

std::string encodeList(Path path, const Polyline& points, double scale)
{
    switch (path) {
    case Path::avx2:
        return avx2::encodeList(points, scale);
    case Path::avx2Bmi2:
        return avx2Bmi2::encodeList(points, scale);
    case Path::avx512:
        return avx512::encodeList(points, scale);
    case Path::portable:
        break;
    }
    return portable::encodeList(points, scale);
}

Polyline decodeList(Path path, std::string_view coords, double scale)
{
    switch (path) {
    case Path::avx2:
        return avx2::decodeList(coords, scale);
    case Path::avx2Bmi2:
        return avx2Bmi2::decodeList(coords, scale);
    case Path::avx512:
        return avx512::decodeList(coords, scale);
    case Path::portable:
        break;
    }
    return portable::decodeList(coords, scale);
}

void validate(Path path, std::string_view coords)
{
    switch (path) {
    case Path::avx2:
        return avx2::validate(coords);
    case Path::avx2Bmi2:
        return avx2Bmi2::validate(coords);
    case Path::avx512:
        return avx512::validate(coords);
    case Path::portable:
        break;
    }
    portable::validate(coords);
}

bool dividesByReciprocal(Path path)
{
    return path == Path::avx512;
}

void quotients(Path path, const std::int32_t* units, std::size_t n, double scale, double* out)
{
    if (path == Path::avx512) {
        quotientsOfAvx512(units, n, scale, out);
        return;
    }
    for (std::size_t j = 0; j < n; ++j) {
        out[j] = units[j] / scale;
    }
}

} // namespace polylineencoder_detail

// The single-value operations of the class, here beside the portable
// primitives they share with the list codec: one call from the caller.

namespace detail = polylineencoder_detail;

namespace {
// The plain form's routines, kept out of line so that the fast cases below
// stay small.
[[gnu::noinline]] std::string encodeValueSlowly(double value)
{
    return plain::encodeValue(value);
}
[[gnu::noinline]] double decodeValueSlowly(const std::string& coords, std::size_t& i)
{
    return plain::decodeValue(coords, i);
}
} // namespace

std::string PolylineEncoder::encode(double value)
{
    std::int32_t units = 0;
    if (!detail::roundUnits(value * plain::s_presision, units)) {
        return encodeValueSlowly(value); // throws, as the plain form
    }
    const std::uint32_t z = detail::foldSign(static_cast<std::uint32_t>(units));
    const unsigned chars = detail::charsOf(z);
    const std::uint64_t word = detail::spreadChunksShifts(z) + detail::kCharAddend[chars];
    char bytes[8];
    std::memcpy(bytes, &word, 8);
    return std::string(bytes, chars);
}

double PolylineEncoder::decode(const std::string& coords, std::size_t& i)
{
    const std::size_t n = coords.size();
    if (i < n && n - i >= 16) {
        const auto* at = reinterpret_cast<const unsigned char*>(coords.data()) + i;
        const std::uint64_t ends =
            detail::endBits16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
        if (ends != 0) {
            const std::size_t chars = detail::countTrailingZeros64(ends) + 1;
            i += chars;
            return detail::portable::unitsAt(at, chars) / plain::s_presision;
        }
    }
    return decodeValueSlowly(coords, i); // near the end, or longer than 16 characters
}
