// path_avx2.cpp - the AVX2 paths: 32-byte compares for the closing bytes and
// four roundings and divisions at once; chunks moved with shifts (avx2, for
// CPUs where pdep/pext are slow microcode) or with pdep/pext (avx2Bmi2).

#include "x86_common.h"

namespace polylineencoder_detail {
namespace {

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

namespace avx2 {
#define POLYLINE_TARGET POLYLINE_AVX2
using namespace narrow;
constexpr auto& spreadChunks = spreadChunksShifts;
constexpr auto& gatherChunks = gatherChunksShifts;
constexpr auto& classify64 = classify64Avx2;
constexpr auto& toUnits = toUnitsAvx2;
constexpr auto& toDegrees = toDegreesAvx2;
#include "codec_core.h"
#undef POLYLINE_TARGET
} // namespace avx2

namespace avx2Bmi2 {
#define POLYLINE_TARGET __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt")))
using namespace narrow;
constexpr auto& spreadChunks = spreadChunksPdep;
constexpr auto& gatherChunks = gatherChunksPext;
constexpr auto& classify64 = classify64Avx2;
constexpr auto& toUnits = toUnitsAvx2;
constexpr auto& toDegrees = toDegreesAvx2;
#include "codec_core.h"
#undef POLYLINE_TARGET
} // namespace avx2Bmi2

bool runsAvx2(const Cpu& cpu)
{
    return cpu.avx2;
}

bool runsAvx2Bmi2(const Cpu& cpu)
{
    return cpu.avx2 && cpu.bmi2;
}
} // namespace

extern const CodecPath kAvx2Path = {"avx2",         runsAvx2,       false,  avx2::encodeTo,
                                    avx2::decodeTo, avx2::validate, nullptr};

extern const CodecPath kAvx2Bmi2Path = {
    "avx2Bmi2",         runsAvx2Bmi2,       true,   avx2Bmi2::encodeTo,
    avx2Bmi2::decodeTo, avx2Bmi2::validate, nullptr};

} // namespace polylineencoder_detail
