// path_avx512.cpp - the AVX-512 path (F, BW, CD, VBMI, VBMI2 with FMA): eight
// values at a time through the fold, the writer and the reader.

#include "x86_common.h"

namespace polylineencoder_detail {
namespace {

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
                                             bool lngLat, std::int32_t previous[2],
                                             std::uint32_t* folded, std::size_t& chars)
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
        __m512d loaded = _mm512_maskz_loadu_pd(laneMask, v + j);
        if (lngLat) {
            loaded = _mm512_permute_pd(loaded, 0x55); // (lng, lat) pairs to (lat, lng)
        }
        const __m512d x = _mm512_mul_pd(loaded, s);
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

namespace avx512 {
#define POLYLINE_TARGET POLYLINE_AVX512
using namespace narrow;
constexpr auto& spreadChunks = spreadChunksPdep;
constexpr auto& gatherChunks = gatherChunksPext;
constexpr auto& classify64 = classify64Avx512;
constexpr auto& toUnits = toUnitsScalar; // unused: foldEights does it all
constexpr auto& toDegrees = toDegreesAvx512;
constexpr bool kWideFold = true;
constexpr auto& foldEights = foldEightsAvx512;
constexpr auto& writeEights = writeEightsAvx512;
constexpr bool kWideReader = true;
constexpr auto& readEights = readEightsAvx512;
constexpr auto& eighthBit = eighthBitPdep;
#include "codec_core.h"
#undef POLYLINE_TARGET
} // namespace avx512

bool runsAvx512(const Cpu& cpu)
{
    return cpu.avx512 && cpu.bmi2;
}
} // namespace

extern const CodecPath kAvx512Path = {"avx512",         runsAvx512,       true,
                                      avx512::encodeTo, avx512::decodeTo, avx512::validate,
                                      quotientsOfAvx512};

} // namespace polylineencoder_detail
