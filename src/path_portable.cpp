// path_portable.cpp - the path for any x86-64 CPU, on its baseline (SSE2):
// 16-byte compares for the closing bytes, the fold two doubles and four
// values at a time, a window reader of four values at a time in qword
// lanes, chunks otherwise moved with shifts.

#if defined(__x86_64__)

#include "path_parts.h"
#include "x86_common.h"

namespace polylineencoder_detail {
namespace {

// The x86-64 baseline: no target of its own.
#include "path_begin.h"

// --- the encoder's fold ---

// std::round(x) to whole units for both lanes where they lie in range, as
// roundUnits: `in` gets the lanes in range (other lanes give some value the
// caller does not use). There the truncation t fits 32 bits, so cvttpd2dq
// gives it exactly and back to double it is exact too; the fraction
// f = x - t, 2 f in (-2, 2) and its truncation (1 where f >= 0.5, -1 where
// f <= -0.5, else 0) are exact, and that is added to t.
inline __m128i roundUnitsSse2(__m128d x, __m128d& in)
{
    in = _mm_and_pd(_mm_cmpgt_pd(x, _mm_set1_pd(kScaledAbove)),
                    _mm_cmplt_pd(x, _mm_set1_pd(kScaledBelow)));
    const __m128i t = _mm_cvttpd_epi32(x);
    const __m128d fraction = _mm_sub_pd(x, _mm_cvtepi32_pd(t));
    return _mm_add_epi32(t, _mm_cvttpd_epi32(_mm_add_pd(fraction, fraction)));
}

// The running state of foldEightsSse2.
struct FoldState {
    __m128i last;       // the previous point's units in dwords 2 and 3
    __m128i outOfRange; // bit 31 of each lane: an offset out of range
    __m128d allIn;      // all lanes set while every coordinate is in range
    __m128i count;      // characters per lane
};

// One group of foldEightsSse2 from v: two points, or with `two` false one
// (its own two doubles loaded only, the absent point's lanes zero).
template <bool two>
inline void foldGroupSse2(const double* v, __m128d s, bool lngLat, FoldState& state,
                          std::uint32_t* folded)
{
    __m128d first = _mm_loadu_pd(v);
    __m128d second = two ? _mm_loadu_pd(v + 2) : _mm_setzero_pd();
    if (lngLat) {
        first = _mm_shuffle_pd(first, first, 1); // (lng, lat) to (lat, lng)
        second = _mm_shuffle_pd(second, second, 1);
    }
    __m128d inFirst;
    __m128d inSecond;
    const __m128i unitsFirst = roundUnitsSse2(_mm_mul_pd(first, s), inFirst);
    const __m128i unitsSecond = roundUnitsSse2(_mm_mul_pd(second, s), inSecond);
    state.allIn = _mm_and_pd(state.allIn, _mm_and_pd(inFirst, inSecond));
    const __m128i units = _mm_unpacklo_epi64(unitsFirst, unitsSecond);
    // The previous point's units, then this group's first point's.
    const __m128i earlier =
        _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(state.last), _mm_castsi128_pd(units), 1));
    __m128i offset = _mm_sub_epi32(units, earlier);
    if (!two) {
        offset = _mm_and_si128(offset, _mm_setr_epi32(-1, -1, 0, 0)); // zero when absent
    }
    state.outOfRange =
        _mm_or_si128(state.outOfRange, _mm_add_epi32(offset, _mm_set1_epi32(kUnitBias)));
    const __m128i z = _mm_xor_si128(_mm_slli_epi32(offset, 1), _mm_srai_epi32(offset, 31));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), z);
    // One character, and one more past each limit (z < 2^31 when in
    // range, so the signed compares are the unsigned ones).
    __m128i c = two ? _mm_set1_epi32(1) : _mm_setr_epi32(1, 1, 0, 0);
    for (const int limit : {0x1f, 0x3ff, 0x7fff, 0xfffff, 0x1ffffff, 0x3fffffff}) {
        c = _mm_sub_epi32(c, _mm_cmpgt_epi32(z, _mm_set1_epi32(limit)));
    }
    state.count = _mm_add_epi32(state.count, c);
    state.last = two ? units : _mm_unpacklo_epi64(units, units); // the last point high
}

// foldBlock four lanes (two points) at a time, in registers from the doubles
// to the folded values: units as roundUnitsSse2 (lngLat pairs swapped in
// the register), offsets from the previous point's units, the range check,
// the sign folding and the count of characters, all as foldBlock's; the
// whole groups first, in a loop that tests and masks nothing per group,
// then a last group of one point.
inline bool foldEightsSse2(const double* v, std::size_t n, double scale, bool lngLat,
                           std::int32_t previous[2], std::uint32_t* folded, std::size_t& chars)
{
    const __m128d s = _mm_set1_pd(scale);
    FoldState state{_mm_setr_epi32(0, 0, previous[0], previous[1]), _mm_setzero_si128(),
                    _mm_cmpeq_pd(s, s), _mm_setzero_si128()};
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        foldGroupSse2<true>(v + j, s, lngLat, state, folded + j);
    }
    if (j < n) {
        foldGroupSse2<false>(v + j, s, lngLat, state, folded + j);
    }
    std::int32_t tail[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tail), state.last);
    previous[0] = tail[2];
    previous[1] = tail[3];
    std::uint32_t perLane[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(perLane), state.count);
    chars += std::size_t{perLane[0]} + perLane[1] + perLane[2] + perLane[3];
    return _mm_movemask_pd(state.allIn) == 0x3 &&
           _mm_movemask_ps(_mm_castsi128_ps(state.outOfRange)) == 0;
}

// (w & keep) | ((w & move) << by) in each qword lane: one halving of
// spreadChunksSse2.
inline __m128i halvingSse2(__m128i w, long long keep, long long move, int by)
{
    return _mm_or_si128(_mm_and_si128(w, _mm_set1_epi64x(keep)),
                        _mm_slli_epi64(_mm_and_si128(w, _mm_set1_epi64x(move)), by));
}

// Writes the two values folded[0 .. 1] from p as writeBlock writes each, 8
// bytes wide at its start (unaligned 8-byte stores): the chunks spread in
// both lanes at once, as spreadChunksShifts does, from `halves` (each
// value's qword lane with its low 20 bits in the low dword and the rest in
// the high one, the first halving done), and 63 added to each of a value's
// bytes and 32 to all but its last (kCharAddend).
inline char* writeTwoLong(__m128i halves, const std::uint32_t* folded, char* p)
{
    __m128i t = halvingSse2(halves, 0x000003ff000003ff, 0x000ffc00000ffc00, 6);
    t = halvingSse2(t, 0x001f001f001f001f, 0x03e003e003e003e0, 3);
    const unsigned first = charsOf(folded[0]);
    const unsigned second = charsOf(folded[1]);
    const __m128i addend =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kCharAddend[first])),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kCharAddend[second])));
    const __m128i words = _mm_add_epi64(t, addend);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), words);
    p += first;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_unpackhi_epi64(words, words));
    return p + second;
}

// Writes the eight values folded[0 .. 7] from p, storing up to 8 bytes past
// the last value's start. Where all eight have one or two characters
// (z < 1024), their 16-bit words of characters are made at once
// (pairCharacters) and stored one after the other, each 2 bytes wide at
// its value's start (the next one overwriting a second byte that is not its
// own); else each value as writeBlock writes it.
inline char* writeGroupSse2(const std::uint32_t* folded, char* p)
{
    const __m128i shortLimit = _mm_set1_epi32(0x3ff);
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(folded));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(folded + 4));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi32(low, shortLimit),
                                       _mm_cmpgt_epi32(high, shortLimit))) != 0) {
        // The first halving of four values at once: their low 20 bits
        // and the rest interleaved into qword lanes.
        const __m128i lowBits = _mm_set1_epi32(0xfffff);
        const __m128i lowLow = _mm_and_si128(low, lowBits);
        const __m128i lowRest = _mm_srli_epi32(low, 20);
        const __m128i highLow = _mm_and_si128(high, lowBits);
        const __m128i highRest = _mm_srli_epi32(high, 20);
        const __m128i halves[4] = {
            _mm_unpacklo_epi32(lowLow, lowRest), _mm_unpackhi_epi32(lowLow, lowRest),
            _mm_unpacklo_epi32(highLow, highRest), _mm_unpackhi_epi32(highLow, highRest)};
        for (unsigned k = 0; k < 4; ++k) {
            p = writeTwoLong(halves[k], folded + 2 * k, p);
        }
        return p;
    }
    __m128i two;
    const __m128i characters =
        pairCharacters(_mm_packs_epi32(low, high), two); // z < 1024: no saturation
    std::uint16_t words[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words), characters);
    auto twos = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(two, _mm_setzero_si128())));
    for (const std::uint16_t word : words) {
        std::memcpy(p, &word, 2);
        p += 1 + (twos & 1u);
        twos >>= 1;
    }
    return p;
}

// writeEights for this path: writeGroupSse2 while 16 or more values remain,
// so that every store lies within the values' bytes; the last ones into a
// buffer, whose bytes of theirs are then copied (the absent lanes, z = 0
// and so '?' each, cut off the end). The room holds a whole number of
// groups of 8, so the loads stay in it; the fold writes 0 past the last
// value in its group, and the group after it is set to 0 here.
inline char* writeEightsSse2(const std::uint32_t* folded, std::size_t n, char* p, std::size_t& done)
{
    std::size_t j = 0;
    for (; j + 16 <= n; j += 8) {
        p = writeGroupSse2(folded + j, p);
    }
    done = n;
    if (j == n) {
        return p;
    }
    const std::size_t left = n - j;
    std::uint32_t last[16] = {};
    std::memcpy(last, folded + j, left * sizeof last[0]);
    char buffer[2 * 8 * 8 + 8];
    char* q = writeGroupSse2(last, buffer);
    if (left > 8) {
        q = writeGroupSse2(last + 8, q);
    }
    const auto bytes = static_cast<std::size_t>(q - buffer) - ((8 - left % 8) % 8);
    copyFew(reinterpret_cast<unsigned char*>(p), reinterpret_cast<unsigned char*>(buffer), bytes);
    return p + bytes;
}

// --- the decoder's window reader and unit sums ---

// The number of set bits, by adding them in ever wider fields: the baseline
// has no popcnt instruction, and __builtin_popcountll would call a library
// routine (one call per 64 bytes of text, twice).
constexpr unsigned popcountShifts(std::uint64_t x)
{
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}
static_assert(popcountShifts(0) == 0 && popcountShifts(~std::uint64_t{0}) == 64 &&
                  popcountShifts(0x8000000000000001u) == 2,
              "popcountShifts counts bits");

// The chunks of two values in the qword lanes of `words` (8 bytes from each
// one's start), `chars` bytes of each lane set to that lane's value's number
// of characters (at most 64, so the signed compare is the unsigned one):
// each byte's payload as readUnits takes it, (byte - 63) & 31, which is
// (byte + 1) & 31 (63 = 64 - 1; a byte add carries into no other byte), kept
// where the byte is the value's own (its index below the number: readUnits
// keeps the low 32 bits of the first seven chunks, which the truncation of
// eight keeps too); then joined in pairs by shifts and in fours by a
// multiply-add: q0 = chunks 0 .. 3 in dword 0 and q1 = chunks 4 .. 7 in
// dword 1 of each lane.
inline __m128i quadsOfTwo(__m128i words, __m128i chars)
{
    const __m128i index = _mm_set1_epi64x(0x0706050403020100);
    const __m128i own = _mm_cmpgt_epi8(chars, index);
    const __m128i chunks = _mm_and_si128(
        _mm_and_si128(_mm_add_epi8(words, _mm_set1_epi8(1)), _mm_set1_epi8(0x1f)), own);
    const __m128i pairs =
        _mm_or_si128(_mm_and_si128(chunks, _mm_set1_epi16(0x1f)),
                     _mm_and_si128(_mm_srli_epi16(chunks, 3), _mm_set1_epi16(0x3e0))); // c0 + 32 c1
    return _mm_madd_epi16(pairs, _mm_set1_epi32(0x04000001)); // p0 + 1024 p1
}

// The units of four values from the quads of two pairs (quadsOfTwo):
// q0 + (q1 << 20) in 32 bits (the low 32 bits, as readUnits), the sign
// unfolded as unfoldSign.
inline __m128i unitsOfFour(__m128i quadsLow, __m128i quadsHigh)
{
    const __m128 a = _mm_castsi128_ps(quadsLow);
    const __m128 b = _mm_castsi128_ps(quadsHigh);
    const __m128i q0 = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i q1 = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i result = _mm_add_epi32(q0, _mm_slli_epi32(q1, 20));
    const __m128i flipped = _mm_xor_si128(result, _mm_srai_epi32(_mm_slli_epi32(result, 31), 31));
    return _mm_srai_epi32(flipped, 1);
}

inline __m128i loadWord(const unsigned char* at)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
}

// The window reader (see path_parts.h): the positions of the closing bytes
// come from a chain of bit clears, a byte each in a 32-bit word (a sentinel
// bit 63 makes every position past the last value 63, whose loads stay
// within the 80 bytes from p), from which the starts and lengths of four
// values follow at once (no byte carries or borrows); the lengths are spread
// to the bytes of each value's lane by unpacks, the values read two at a
// time by quadsOfTwo and four at a time by unitsOfFour, and their units land
// in units[0 .. 3] per group (those past the window's values in the room the
// core leaves). Groups of four, not eight: a window of values of five or
// six characters holds ten to fourteen, and groups of eight would take
// about two more positions past the last value in each window.
inline std::size_t readWindowSse2(const unsigned char* p, std::uint64_t ends, std::int32_t* units,
                                  std::size_t& bytes)
{
    if (ends == 0) {
        bytes = 0;
        return 0;
    }
    const std::size_t count = popcountShifts(ends);
    bytes = 64 - static_cast<std::size_t>(__builtin_clzll(ends));
    constexpr std::uint64_t kSentinel = std::uint64_t{1} << 63;
    std::uint32_t start = 0; // of the group's first value
    for (std::size_t i = 0; i < count; i += 4) {
        std::uint32_t last = 0; // byte j: the closing byte of value j
        for (unsigned j = 0; j < 4; ++j) {
            last |= countTrailingZeros64(ends | kSentinel) << (8 * j);
            ends &= ends - 1;
        }
        std::uint32_t first = ((last << 8) | start) + (kByteOnes32 << 8);
        const std::uint32_t chars = last + kByteOnes32 - first;
        start = (last >> 24) + 1;
        // Each value's number of characters in all 8 bytes of its lane.
        const __m128i doubled = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(chars)),
                                                  _mm_cvtsi32_si128(static_cast<int>(chars)));
        const __m128i fours = _mm_unpacklo_epi16(doubled, doubled);
        __m128i quads[2];
        for (unsigned k = 0; k < 2; ++k) {
            const __m128i words = _mm_unpacklo_epi64(loadWord(p + (first & 0xffu)),
                                                     loadWord(p + ((first >> 8) & 0xffu)));
            const __m128i lengths =
                k == 0 ? _mm_unpacklo_epi32(fours, fours) : _mm_unpackhi_epi32(fours, fours);
            quads[k] = quadsOfTwo(words, lengths);
            first >>= 16;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(units + i), unitsOfFour(quads[0], quads[1]));
    }
    return count;
}

// Exact unit sums, as toUnitSumsScalar: the two 64-bit sums in one register
// (sign-extended units added), the conversion of their low halves while
// they lie in the 32-bit range (as they do for any list of coordinates),
// and a true division. Should any sum leave that range, the whole call is
// redone by toUnitSumsScalar from the sums it started with.
inline void toUnitSumsSse2(const std::int32_t* units, std::size_t points, double scale,
                           std::uint64_t sums[2], double* out)
{
    const __m128d s = _mm_set1_pd(scale);
    const __m128i half = _mm_set_epi64x(0x80000000, 0x80000000);
    __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums));
    __m128i beyond = _mm_setzero_si128(); // high halves of sum + 2^31: zero while in range
    for (std::size_t k = 0; k < points; ++k) {
        const __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(units + 2 * k));
        sum = _mm_add_epi64(sum, _mm_unpacklo_epi32(pair, _mm_srai_epi32(pair, 31)));
        beyond = _mm_or_si128(beyond, _mm_add_epi64(sum, half));
        const __m128d lows = _mm_cvtepi32_pd(_mm_shuffle_epi32(sum, 0x08));
        _mm_storeu_pd(out + 2 * k, _mm_div_pd(lows, s));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi64(beyond, 32), _mm_setzero_si128())) !=
        0xffff) {
        toUnitSumsScalar(units, points, scale, sums, out);
        return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), sum);
}

// This path's parts (see path_parts.h); the core compiled for them below.
struct Parts {
    static constexpr auto& popcount = popcountShifts; // in place of the library call
    static constexpr auto& classify64 = classify64Sse2;
    static constexpr auto& tailMasks = tailMasksSse2;
    static constexpr auto& gatherChunks = gatherChunksShifts;
    static constexpr auto& toDegrees = toDegreesSse2;
    static constexpr auto& toUnitSums = toUnitSumsSse2;
    static constexpr Absent foldWrite{};
    static constexpr auto& foldEights = foldEightsSse2;
    static constexpr auto& spreadChunks = spreadChunksShifts;
    static constexpr auto& writeEights = writeEightsSse2;
    static constexpr Absent writeMarked{};
    static constexpr Absent foldLines{};
    static constexpr auto& readWindow = readWindowSse2;
    static constexpr Absent readColumnWindow{};
    static constexpr Absent readShort{};
    static constexpr Absent readBlocks{};
    static constexpr Absent quotients{};
    static constexpr Absent lineDegrees{};
};

#include "codec_core.h"

#include "path_end.h"

bool runsAnywhere(const Cpu&)
{
    return true;
}
} // namespace

extern const CodecPath kPortablePath = Codec<Parts>::entry("portable", runsAnywhere, Pdep::unused);

} // namespace polylineencoder_detail

#else

#include "codec_paths.h"

namespace polylineencoder_detail {
extern const CodecPath kPortablePath = unbuiltPath("portable");
}

#endif // __x86_64__
