// path_avx2.cpp - the AVX2 path (with FMA, BMI1, LZCNT, POPCNT), for CPUs
// where pdep/pext are slow microcode: the shared AVX2 kernels
// (avx2_kernels.h), a window reader that finds each group of eight values
// by clears of the lowest bit, and a writer of long values that spreads
// their chunks by shifts and packs two values per 16-byte store.

#if defined(__x86_64__)

#include "path_parts.h"
#include "x86_common.h"

namespace polylineencoder_detail {
namespace {

#define POLYLINE_PATH_TARGET "avx2,fma,bmi,lzcnt,popcnt"
#include "path_begin.h"

#include "avx2_kernels.h"

// --- the window reader ---

// For each 8-bit pattern of closing bytes whose first byte starts a value:
// a bit for each of its closing bytes, in order, set where that byte follows
// a continuation byte (closes a value of two characters, or more).
struct TwosTable {
    std::uint8_t bits[256];
};
constexpr TwosTable makeTwos()
{
    TwosTable t{};
    for (unsigned w = 0; w < 256; ++w) {
        unsigned out = 0;
        unsigned k = 0;
        for (unsigned b = 0; b < 8; ++b) {
            if ((w >> b) & 1u) {
                const bool second = b > 0 && ((w >> (b - 1)) & 1u) == 0;
                out |= (second ? 1u : 0u) << k++;
            }
        }
        t.bits[w] = static_cast<std::uint8_t>(out);
    }
    return t;
}
constexpr TwosTable kTwos = makeTwos();

// The window reader (see path_parts.h), eight values at a time by
// readGroup, without pdep and pext: eight clears of the lowest bit find each
// group's last closing byte; a group is short if no closing byte in it
// follows two continuation bytes, and its two-character values come from
// kTwos on the closing bytes of its first 8 bytes and of the next 8 (where
// one value crossing from the first into the second is one of them).
inline std::size_t readWindowClears(const unsigned char* p, std::uint64_t ends, std::int32_t* units,
                                    std::size_t& bytes)
{
    const std::size_t count = windowValues(ends, bytes);
    if (count == 0) {
        return 0;
    }
    const std::uint64_t more = ~ends;
    // The closing bytes of values of 3 characters or more, less those of
    // the groups already read: a group is short if none is left up to its
    // last closing byte.
    std::uint64_t third = ends & (more << 1) & (more << 2);
    std::uint64_t rest = ends;
    std::uint64_t start = 0; // of the group's first value
    for (std::size_t i = 0; i < count; i += 8) {
        std::uint64_t eighth = rest;
        for (unsigned j = 0; j < 7; ++j) {
            eighth = _blsr_u64(eighth);
        }
        const std::uint64_t lastEnd = _tzcnt_u64(eighth); // 64 past the last value
        // Bits 0 ... lastEnd (all 64 where eighth is 0).
        const std::uint64_t upToLast = _blsmsk_u64(eighth);
        if ((third & upToLast) == 0) {
            const std::uint64_t window = ends >> start;
            const unsigned low = window & 0xffu;
            const unsigned high = (window >> 8) & 0xffu;
            const unsigned crossing = ((low >> 7) & 1u) ^ 1u;
            const unsigned twos =
                (kTwos.bits[low] | ((kTwos.bits[high] | crossing) << popcount64(low))) & 0xffu;
            readPairs(p + start, twos, units + i);
        } else {
            std::uint64_t group = rest;
            readGroup(p, group, start, count - i, units + i);
            third &= ~upToLast;
        }
        rest = _blsr_u64(eighth);
        start = lastEnd + 1;
    }
    return count;
}

// --- the writer of long values ---

// The bits `move` of each dword of t moved up by `by`, onto bits that are
// clear: t - m + (m << by), m = t & move (one halving of spreadFour).
inline __m256i moveUp(__m256i t, int move, int by)
{
    const __m256i m = _mm256_and_si256(t, _mm256_set1_epi32(move));
    return _mm256_add_epi32(_mm256_sub_epi32(t, m), _mm256_slli_epi32(m, by));
}

// The 5-bit groups of t < 2^20 (in each dword) to bytes 0 .. 3, in two
// halvings as spreadChunksShifts.
inline __m256i spreadFour(__m256i t)
{
    return moveUp(moveUp(t, 0xffc00, 6), 0x03e003e0, 3);
}

// kCharAddend[c] for c = 0 .. 7, its low and its high dwords, each indexed
// by c in a dword lane (a permutation of eight dwords).
struct AddendDwords {
    std::uint32_t low[8];
    std::uint32_t high[8];
};
constexpr AddendDwords makeAddendDwords()
{
    AddendDwords t{};
    for (unsigned c = 0; c < 8; ++c) {
        t.low[c] = static_cast<std::uint32_t>(kCharAddend[c]);
        t.high[c] = static_cast<std::uint32_t>(kCharAddend[c] >> 32);
    }
    return t;
}
alignas(32) constexpr AddendDwords kAddendDwords = makeAddendDwords();

// For c = 0 .. 7, the shuffle of a 16-byte lane that holds two values'
// characters (as qwords) and moves the second to follow the first, of c
// characters: byte k from byte k below c, else from byte 8 + k - c.
struct PairMoves {
    std::uint8_t lanes[8][16];
};
constexpr PairMoves makePairMoves()
{
    PairMoves t{};
    for (unsigned c = 0; c < 8; ++c) {
        for (unsigned k = 0; k < 16; ++k) {
            t.lanes[c][k] = static_cast<std::uint8_t>((k < c ? k : 8 + k - c) & 15u);
        }
    }
    return t;
}
alignas(64) constexpr PairMoves kPairMoves = makePairMoves();

// The kPairMoves shuffles of the first values' characters c (low lane) and
// d (high lane).
inline __m256i pairMoves(std::uint64_t c, std::uint64_t d)
{
    const auto* moves = reinterpret_cast<const __m128i*>(kPairMoves.lanes);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(moves + c)),
                                   _mm_load_si128(moves + d), 1);
}

// Writes eight values of any length (z < 2^31) and returns the end of the
// last one. Each value's characters are made in a qword, as writeBlock's:
// chunks 0 .. 3 spread into the low dword, 4 .. 6 into the high one, plus
// kCharAddend[chars]; the bytes past its own are 0. Each 16-byte lane
// holds two values, the second moved by one shuffle to follow the first
// (byte k from k, or from 8 + k - chars of the first); the four lanes are
// stored one after the other, each 16 bytes wide at its first value's
// start, the next one overwriting what is not theirs. It may store up to
// 16 bytes past the last value's start.
inline char* writeLong(__m256i z, const std::uint32_t*, char* p)
{
    const __m256i chars = charsAvx2(z);
    const __m256i low = _mm256_add_epi32(
        spreadFour(_mm256_and_si256(z, _mm256_set1_epi32(0xfffff))),
        _mm256_permutevar8x32_epi32(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(kAddendDwords.low)), chars));
    const __m256i high = _mm256_add_epi32(
        spreadFour(_mm256_srli_epi32(z, 20)),
        _mm256_permutevar8x32_epi32(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(kAddendDwords.high)), chars));
    // Values 0, 1 | 4, 5 and 2, 3 | 6, 7 as qwords.
    const __m256i even = _mm256_unpacklo_epi32(low, high);
    const __m256i odd = _mm256_unpackhi_epi32(low, high);
    const __m128i chars8 = _mm_packus_epi16(
        _mm_packus_epi32(_mm256_castsi256_si128(chars), _mm256_extracti128_si256(chars, 1)),
        _mm_setzero_si128());
    const auto lengths = static_cast<std::uint64_t>(_mm_cvtsi128_si64(chars8));
    const __m256i packedEven =
        _mm256_shuffle_epi8(even, pairMoves(lengths & 0xffu, (lengths >> 32) & 0xffu));
    const __m256i packedOdd =
        _mm256_shuffle_epi8(odd, pairMoves((lengths >> 16) & 0xffu, (lengths >> 48) & 0xffu));
    const std::uint64_t pairs = lengths + (lengths >> 8); // bytes 0, 2, 4, 6: the pairs' lengths
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packedEven));
    p += pairs & 0xffu;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packedOdd));
    p += (pairs >> 16) & 0xffu;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_extracti128_si256(packedEven, 1));
    p += (pairs >> 32) & 0xffu;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_extracti128_si256(packedOdd, 1));
    return p + ((pairs >> 48) & 0xffu);
}

// This path's parts (see path_parts.h); the core compiled for them below.
struct Parts {
    static constexpr auto& popcount = popcount64;
    static constexpr auto& classify64 = classify64Avx2;
    static constexpr auto& tailMasks = tailMasksSse2;
    static constexpr auto& gatherChunks = gatherChunksShifts;
    static constexpr auto& toDegrees = toDegreesAvx2;
    static constexpr auto& toUnitSums = toUnitSumsAvx2;
    static constexpr auto& foldWrite = foldWriteAvx2<writeLong>;
    static constexpr Absent foldEights{};
    static constexpr Absent spreadChunks{};
    static constexpr Absent writeEights{};
    // The column's runs: folded as one stream, written eight at a time (a
    // group with long values by writeLong: one value at a time by shifts
    // cost more), each line's end found from what was written; a fold that
    // counts characters line by line cost more time than the line by line
    // form.
    static constexpr auto& writeMarked = writeMarkedAvx2<wholeGroup<writeLong>>;
    static constexpr auto& foldLines = foldLinesAvx2;
    static constexpr auto& readWindow = readWindowClears;
    static constexpr Absent readColumnWindow{};
    static constexpr Absent readShort{};
    static constexpr Absent readBlocks{};
    static constexpr auto& quotients = quotientsManyAvx2;
    static constexpr auto& lineDegrees = lineDegreesAvx2;
};

#include "codec_core.h"

// units / scale as the decoder computes it (see quotientsOfAvx2 in
// codec_paths.h).
void quotientsOf(const std::int32_t* units, std::size_t n, double scale, double* out)
{
    quotientsManyAvx2(units, n, scale, out);
}

#include "path_end.h"

bool runsAvx2(const Cpu& cpu)
{
    return cpu.avx2;
}
} // namespace

extern const CodecPath kAvx2Path = Codec<Parts>::entry("avx2", runsAvx2, Pdep::unused);

void quotientsOfAvx2(const std::int32_t* units, std::size_t n, double scale, double* out)
{
    quotientsOf(units, n, scale, out);
}

} // namespace polylineencoder_detail

#else

#include "codec_paths.h"

namespace polylineencoder_detail {
extern const CodecPath kAvx2Path = unbuiltPath("avx2");
}

#endif // __x86_64__
