// path_avx2_bmi2.cpp - the AVX2 path with BMI2, for CPUs where pdep/pext
// are fast: the shared AVX2 kernels (avx2_kernels.h), a window reader that
// places groups of short values by pext and pdep, and reads the values of
// 3 to 6 characters by their lengths (as between spread points) without a
// chain of bit clears, chunks moved by pdep/pext.

#if defined(__x86_64__)

#include "path_parts.h"
#include "x86_common.h"

namespace polylineencoder_detail {
namespace {

#define POLYLINE_PATH_TARGET "avx2,fma,bmi,bmi2,lzcnt,popcnt"
#include "path_begin.h"

#include "avx2_kernels.h"

// --- the window reader ---

// The shuffles that put two values of 3 to 6 characters each, in a row,
// into the two qwords of 16 bytes (payloads past a value's own cut to 0),
// indexed by a + 4 b for lengths 3 + a and 3 + b.
struct NearShuffles {
    std::uint8_t lanes[16][16];
};
constexpr NearShuffles makeNearShuffles()
{
    NearShuffles t{};
    for (unsigned index = 0; index < 16; ++index) {
        const unsigned a = 3 + (index & 3u);
        const unsigned b = 3 + (index >> 2);
        for (unsigned k = 0; k < 8; ++k) {
            t.lanes[index][k] = static_cast<std::uint8_t>(k < a ? k : 0x80);
            t.lanes[index][8 + k] = static_cast<std::uint8_t>(k < b ? a + k : 0x80);
        }
    }
    return t;
}
alignas(64) constexpr NearShuffles kNearShuffles = makeNearShuffles();

// Four values of 3 to 6 characters: values 0 and 1 from 16 bytes at byte 0
// of `first`, 2 and 3 from 16 at byte 2, shuffled by kNearShuffles at bytes
// 0 and 2 of `index`, then joined as joinChunks.
inline __m256i joinNearFour(const unsigned char* p, std::uint64_t first, std::uint64_t index)
{
    const auto at = [&](std::uint64_t offset) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset));
    };
    const auto shuffle = [&](std::uint64_t i) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(kNearShuffles.lanes[i]));
    };
    const __m256i words = payload32(_mm256_inserti128_si256(
        _mm256_castsi128_si256(at(first & 0xffu)), at((first >> 16) & 0xffu), 1));
    const __m256i control = _mm256_inserti128_si256(_mm256_castsi128_si256(shuffle(index & 0xffu)),
                                                    shuffle((index >> 16) & 0xffu), 1);
    return joinChunks(_mm256_shuffle_epi8(words, control));
}

// Reads two values of 3 to 6 characters each in a row, the first at p, as
// joinNearFour reads values 0 and 1 (`index` as its bytes 0), into units[0]
// and units[1].
inline void readNearTwo(const unsigned char* p, std::uint64_t index, std::int32_t* units)
{
    const __m128i chunks = _mm_shuffle_epi8(
        payload16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(kNearShuffles.lanes[index])));
    // joinChunks and storeFour on the two qwords.
    const __m128i pairs = _mm_maddubs_epi16(chunks, _mm_set1_epi16(0x2001));
    const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x04000001));
    const __m128i joined = _mm_add_epi32(
        quads, _mm_and_si128(_mm_srli_epi64(quads, 12),
                             _mm_set1_epi64x(static_cast<long long>(0xfffffffffff00000u))));
    const __m128i flipped = _mm_xor_si128(
        joined, _mm_sub_epi32(_mm_setzero_si128(), _mm_and_si128(joined, _mm_set1_epi32(1))));
    const __m128i values = _mm_shuffle_epi32(_mm_srai_epi32(flipped, 1), _MM_SHUFFLE(2, 0, 2, 0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(units), values);
}

// Reads eight values of 3 to 6 characters each, the first starting at
// `start`, where byte j of `extra` is value j's length less 3: its start is
// 3 j plus the running sum of `extra` before it (one multiplication). Past
// the last of the `count` values the starts are cut to 0, so that every
// 16-byte load stays within the 80 bytes from p (a value in the window
// starts at 63 at most); their units land past the window's values, in the
// room the core leaves. Returns where the next eight start (when all eight
// are values).
inline std::uint64_t readNear(const unsigned char* p, std::uint64_t start, std::uint64_t extra,
                              std::size_t count, std::int32_t* units)
{
    const std::uint64_t present =
        count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
    const std::uint64_t starts =
        start * kByteOnes + 3 * 0x0706050403020100u + ((extra * kByteOnes) << 8);
    const std::uint64_t first = starts & present;
    // Byte 2 m: the index of values 2 m and 2 m + 1 (at most 15, no carry).
    const std::uint64_t index = extra + ((extra >> 8) << 2);
    storeFour(joinNearFour(p, first, index), units);
    if (count > 4) {
        storeFour(joinNearFour(p, first >> 32, index >> 32), units + 4);
    }
    return (starts >> 56) + 3 + (extra >> 56); // where the next group starts
}

// The closing bytes of a window's values of at least 3, 4, 5 and 6
// characters (each a subset of the one before), and of 7 or more.
struct LengthPlanes {
    std::uint64_t third, fourth, fifth, sixth, seventh;
};

inline LengthPlanes lengthPlanes(std::uint64_t ends)
{
    const std::uint64_t more = ~ends;
    LengthPlanes planes{};
    planes.third = ends & (more << 1) & (more << 2);
    planes.fourth = planes.third & (more << 3);
    planes.fifth = planes.fourth & (more << 4);
    planes.sixth = planes.fifth & (more << 5);
    planes.seventh = planes.sixth & (more << 6);
    return planes;
}

// Byte j: the length less 3 of the window's value i + j, where those have 3
// to 6 characters. The planes nest, so that it has bit 0 in the exclusive or
// of the planes of 4, 5 and 6 and bit 1 in that of 5, gathered a bit per
// value by pext (`odd`, `twice`) and spread a bit per byte by pdep.
inline std::uint64_t nearLengths(std::uint64_t odd, std::uint64_t twice, std::size_t i)
{
    return _pdep_u64((odd >> i) & 0xffu, kByteOnes) |
           _pdep_u64((twice >> i) & 0xffu, kByteOnes << 1);
}

// Reads the eight values from the window's value i (as readGroup), where
// one has 3 characters or more; `longer` marks the values of 3 or more.
// Where every length is 3 to 6 (offsets from 0.005 degrees up at 1e5, as
// between spread points), readNear places them by their lengths from the
// planes: a few operations in place of readGroup's chain of bit clears.
// Else readGroup.
inline void readLonger(const unsigned char* p, std::uint64_t ends, const LengthPlanes& planes,
                       std::uint64_t longer, std::size_t i, std::uint64_t start, std::size_t count,
                       std::int32_t* units)
{
    const std::uint64_t in = count >= 8 ? 0xffu : (std::uint64_t{1} << count) - 1;
    if (((longer >> i) & in) == in && ((_pext_u64(planes.seventh, ends) >> i) & 0xffu) == 0) {
        const std::uint64_t extra =
            nearLengths(_pext_u64(planes.fourth ^ planes.fifth ^ planes.sixth, ends),
                        _pext_u64(planes.fifth, ends), i);
        readNear(p, start, extra, count, units);
    } else {
        std::uint64_t rest = ends & (~std::uint64_t{0} << start);
        readGroup(p, rest, start, count, units);
    }
}

// The window reader (see path_parts.h), eight values at a time: pext
// gathers, for each value, whether its closing byte follows a continuation
// byte (two characters or more) and two (three or more), and pdep finds
// where each group starts, so that the groups of short values need no
// positions (readPairs); readLonger takes the others.
inline std::size_t readWindowPdep(const unsigned char* p, std::uint64_t ends, std::int32_t* units,
                                  std::size_t& bytes)
{
    const std::size_t count = windowValues(ends, bytes);
    if (count == 0) {
        return 0;
    }
    const std::uint64_t second = ends & (~ends << 1);
    const LengthPlanes planes = lengthPlanes(ends);
    // A window of values of 3 to 6 characters only (as of spread
    // points): their lengths are gathered once for all its groups, and
    // each group starts where the one before it ends.
    if (planes.third == ends && planes.seventh == 0) {
        const std::uint64_t odd = _pext_u64(planes.fourth ^ planes.fifth ^ planes.sixth, ends);
        const std::uint64_t twice = _pext_u64(planes.fifth, ends);
        std::uint64_t start = 0;
        for (std::size_t i = 0; i < count; i += 8) {
            start = readNear(p, start, nearLengths(odd, twice, i), count - i, units + i);
        }
        return count;
    }
    const std::uint64_t twos = _pext_u64(second, ends);
    const std::uint64_t longer = _pext_u64(planes.third, ends);
    for (std::size_t i = 0; i < count; i += 8) {
        const std::uint64_t start =
            i == 0 ? 0 : _tzcnt_u64(_pdep_u64(std::uint64_t{1} << (i - 1), ends)) + 1;
        if (((longer >> i) & 0xffu) == 0) {
            readPairs(p + start, static_cast<unsigned>((twos >> i) & 0xffu), units + i);
        } else {
            readLonger(p, ends, planes, longer, i, start, count - i, units + i);
        }
    }
    return count;
}

// The window reader of the column calls (see path_parts.h), for windows of
// short values with a few long ones among them, as a column's lines are:
// each starts with a point of 5 or 6 characters a value, the offsets after
// it take one or two. The values of one or two characters before the next
// longer one are read sixteen or eight at a time (readPairsSixteen,
// readPairs, their lengths gathered by pext), a line's first point as one
// pair (readNearTwo), and any other value of three or more on its own (its
// chunks gathered by pext), so that a long value costs one gather, not the
// group of eight around it the slower way (readLonger).
// Every value the window's closing bytes close is read, in order; each
// 16-byte load starts at a value of the window (before byte 64: within the
// 80 bytes from p), a value's 8 bytes too, and the lanes past a run land
// where the next values go, or in the room the core leaves (up to 7 beyond
// the last: sixteen are read only where nine or more are short).
inline std::size_t readWindowRuns(const unsigned char* p, std::uint64_t ends, std::int32_t* units,
                                  std::size_t& bytes)
{
    const std::size_t count = windowValues(ends, bytes);
    if (count == 0) {
        return 0;
    }
    const std::uint64_t more = ~ends;
    // A bit per value: two characters or more, three or more.
    const std::uint64_t twos = _pext_u64(ends & (more << 1), ends);
    const std::uint64_t longer = _pext_u64(ends & (more << 1) & (more << 2), ends);
    std::size_t j = 0;  // values read
    std::size_t at = 0; // where value j starts
    while (j < count) {
        // The short values from j on: the run before the next long one
        // (tzcnt of 0 is 64), sixteen at a time where more than eight are
        // left, the last step's lanes past the run not counted.
        for (std::size_t run = std::min<std::size_t>(_tzcnt_u64(longer >> j), count - j);
             run > 0;) {
            const auto pairs = static_cast<unsigned>((twos >> j) & 0xffffu);
            std::size_t step = 0;
            if (run > 8) {
                step = std::min<std::size_t>(run, 16);
                readPairsSixteen(p + at, pairs, units + j);
            } else {
                step = run;
                readPairs(p + at, pairs & 0xffu, units + j);
            }
            at += step + popcount64(pairs & ((1u << step) - 1));
            j += step;
            run -= step;
        }
        if (j < count) {
            // Value j, of three characters or more, closes at the next
            // closing byte (at < 64: a value closes at or after it).
            const std::size_t chars = _tzcnt_u64(ends >> at) + 1;
            const std::size_t after = at + chars;
            // Two such values in a row (a line's first point), of 3 to 6
            // characters each: from one 16-byte load, as readNear reads them.
            if (((longer >> j) & 3u) == 3u && chars <= 6) {
                const std::size_t next = _tzcnt_u64(ends >> after) + 1;
                if (next <= 6) {
                    readNearTwo(p + at, (chars - 3) + 4 * (next - 3), units + j);
                    at = after + next;
                    j += 2;
                    continue;
                }
            }
            units[j] = plain::unfoldSign(gatherChunksPext(chunksAt(p + at, chars)));
            at = after;
            ++j;
        }
    }
    return count;
}

// --- the writer of long values ---

// Writes eight values of any length (z = folded[0 .. 7] < 2^31) one at a
// time, each as writeBlock writes it (pdep spreads its chunks), stored 8
// bytes wide at its start.
inline char* writeLongPdep(__m256i z, const std::uint32_t* folded, char* p)
{
    const __m256i chars = charsAvx2(z);
    auto lengths = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(
        _mm_packus_epi32(_mm256_castsi256_si128(chars), _mm256_extracti128_si256(chars, 1)),
        _mm_setzero_si128())));
    for (unsigned k = 0; k < 8; ++k) {
        const unsigned c = lengths & 0xffu;
        const std::uint64_t word = _pdep_u64(folded[k], kChunkBits) + kCharAddend[c];
        std::memcpy(p, &word, 8);
        p += c;
        lengths >>= 8;
    }
    return p;
}

// One value z < 2^31 of any length, as writeBlock writes it (pdep spreads
// its chunks), stored 8 bytes wide at its start.
inline char* writeOnePdep(std::uint32_t z, char* p)
{
    const unsigned c = charsOf(z);
    const std::uint64_t word = _pdep_u64(z, kChunkBits) + kCharAddend[c];
    std::memcpy(p, &word, 8);
    return p + c;
}

// This path's parts (see path_parts.h); the core compiled for them below.
struct Parts {
    static constexpr auto& popcount = popcount64;
    static constexpr auto& classify64 = classify64Avx2;
    static constexpr auto& tailMasks = tailMasksSse2;
    static constexpr auto& gatherChunks = gatherChunksPext;
    static constexpr auto& toDegrees = toDegreesAvx2;
    static constexpr auto& toUnitSums = toUnitSumsAvx2;
    static constexpr auto& foldWrite = foldWriteAvx2<writeLongPdep>;
    static constexpr Absent foldEights{};
    static constexpr Absent spreadChunks{};
    static constexpr Absent writeEights{};
    // The column's runs: folded as one stream, written eight at a time (a
    // group with long values a half at a time, writeHalves), each line's end
    // found from what was written; a fold that counts characters line by
    // line cost more time than the line by line form.
    static constexpr auto& writeMarked = writeMarkedAvx2<writeHalves<writeOnePdep>>;
    static constexpr auto& foldLines = foldLinesAvx2;
    static constexpr auto& readWindow = readWindowPdep;
    static constexpr auto& readColumnWindow = readWindowRuns;
    static constexpr Absent readShort{};
    static constexpr Absent readBlocks{};
    static constexpr auto& quotients = quotientsManyAvx2;
    static constexpr auto& lineDegrees = lineDegreesAvx2;
};

#include "codec_core.h"

#include "path_end.h"

bool runsAvx2Bmi2(const Cpu& cpu)
{
    return cpu.avx2 && cpu.bmi2;
}
} // namespace

extern const CodecPath kAvx2Bmi2Path = Codec<Parts>::entry("avx2Bmi2", runsAvx2Bmi2, Pdep::used);

} // namespace polylineencoder_detail

#else

#include "codec_paths.h"

namespace polylineencoder_detail {
extern const CodecPath kAvx2Bmi2Path = unbuiltPath("avx2Bmi2");
}

#endif // __x86_64__
