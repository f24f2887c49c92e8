// x86_common.h - internal: the x86-64 intrinsics and the primitives that the
// x86 paths share, on the x86-64 baseline (SSE2) unless their target says
// otherwise. Each path file's target region (path_begin.h), not global -m
// flags, gives it its instructions, so that every other function of the
// library runs on any x86-64 CPU.

#ifndef POLYLINEENCODER_X86_COMMON_H
#define POLYLINEENCODER_X86_COMMON_H

#include "codec_shared.h"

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

namespace polylineencoder_detail {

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

// Adds the masks of the bytes of b that `valid` has, which are bytes at,
// at + 1, ...
inline void classify16Sse2(__m128i b, unsigned at, Masks64& m, std::uint64_t valid = 0xffff)
{
    const __m128i shifted = _mm_add_epi8(b, _mm_set1_epi8(65));
    m.ends |= (endBits16(b) & valid) << at;
    m.outside |= (bits16(_mm_cmpgt_epi8(shifted, _mm_set1_epi8(-65))) & valid) << at;
    m.lowSeventh |= (bits16(_mm_cmplt_epi8(shifted, _mm_set1_epi8(-126))) & valid) << at;
}

inline Masks64 classify64Sse2(const unsigned char* p)
{
    Masks64 m{0, 0, 0};
    for (unsigned k = 0; k < 4; ++k) {
        classify16Sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)), 16 * k, m);
    }
    return m;
}

// The masks of the len < 64 bytes from p without a copy: whole 16-byte
// loads, the last one ending at the last byte (overlapping the one before,
// whose bits it gives again), or for fewer than 16 bytes two overlapping
// loads of 8 or 4 bytes (the bits of the zero bytes above them dropped), or
// the bytes one by one; the bits from len on are cleared.
__attribute__((always_inline)) inline Masks64 tailMasksSse2(const unsigned char* p, std::size_t len)
{
    Masks64 m{0, 0, 0};
    const auto at = static_cast<unsigned>(len);
    if (len >= 16) {
        unsigned k = 0;
        for (; k + 16 <= at; k += 16) {
            classify16Sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), k, m);
        }
        if (k < at) {
            classify16Sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at - 16)), at - 16,
                           m);
        }
    } else if (len >= 8) {
        classify16Sse2(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), 0, m, 0xff);
        classify16Sse2(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + at - 8)), at - 8, m,
                       0xff);
    } else if (len >= 4) {
        std::int32_t first;
        std::int32_t last;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + at - 4, 4);
        classify16Sse2(_mm_cvtsi32_si128(first), 0, m, 0xf);
        classify16Sse2(_mm_cvtsi32_si128(last), at - 4, m, 0xf);
    } else if (len > 0) {
        const std::uint32_t word = p[0] | (std::uint32_t{p[at / 2]} << (8 * (at / 2))) |
                                   (std::uint32_t{p[at - 1]} << (8 * (at - 1)));
        classify16Sse2(_mm_cvtsi32_si128(static_cast<int>(word)), 0, m);
    }
    const std::uint64_t present = (std::uint64_t{1} << len) - 1;
    m.ends &= present;
    m.outside &= present;
    m.lowSeventh &= present;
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

// The characters of eight values of one or two characters each (z < 1024),
// in 16-bit lanes: chunk 0 + 63 in byte 0, and for two characters the
// continuation flag 32 on it and chunk 1 + 63 in byte 1; `two` gets the
// lanes of two characters.
inline __m128i pairCharacters(__m128i z16, __m128i& two)
{
    two = _mm_cmpgt_epi16(z16, _mm_set1_epi16(0x1f));
    const __m128i spread =
        _mm_or_si128(_mm_and_si128(z16, _mm_set1_epi16(0x1f)),
                     _mm_and_si128(_mm_slli_epi16(z16, 3), _mm_set1_epi16(0x1f00)));
    return _mm_add_epi16(_mm_add_epi16(spread, _mm_set1_epi16(63)),
                         _mm_and_si128(two, _mm_set1_epi16(32 + (63 << 8))));
}

// --- chunks gathered with pext (in the regions of the paths with BMI2) ---

__attribute__((target("bmi2"))) inline std::uint32_t gatherChunksPext(std::uint64_t w)
{
    return static_cast<std::uint32_t>(_pext_u64(w, kChunkBits));
}

} // namespace polylineencoder_detail

#endif // POLYLINEENCODER_X86_COMMON_H
