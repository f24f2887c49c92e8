// avx2_kernels.h - internal: the AVX2 primitives that the avx2 and avx2Bmi2
// paths share (with FMA, BMI1, LZCNT and POPCNT): the masks of 64 bytes,
// quotients by the corrected reciprocal and unit sums in 64-bit lanes, the
// window reader's groups of eight values, the fold and writer of eight
// values at a time (the long values' writer left to each path) and the
// column encoder's runs (folded as one stream, their lines' ends marked).
// Included by path_avx2.cpp and path_avx2_bmi2.cpp inside their target
// regions (after path_begin.h, in their namespaces), so that each compiles
// it for its own instructions.

#ifndef POLYLINEENCODER_AVX2_KERNELS_H
#define POLYLINEENCODER_AVX2_KERNELS_H

#if !defined(POLYLINE_PATH_TARGET)
#error "include avx2_kernels.h in a path's target region"
#endif

inline std::uint64_t bits32(__m256i bytes)
{
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes)));
}

inline Masks64 classify64Avx2(const unsigned char* p)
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

// units / scale for four units, bit for bit as the division: the product
// with the reciprocal, corrected once by the exact remainder (a fused
// multiply-add). A test checks it against the division for every 32-bit
// value at every precision.
inline __m256d quotientsAvx2(__m128i units, __m256d scale, __m256d inverse)
{
    const __m256d x = _mm256_cvtepi32_pd(units);
    const __m256d q = _mm256_mul_pd(x, inverse);
    return _mm256_fmadd_pd(_mm256_fnmadd_pd(q, scale, x), inverse, q);
}

// The quotients of n units, eight and then four at a time, as
// quotientsAvx2 (the last ones by the division itself): the path's
// quotients part.
inline void quotientsManyAvx2(const std::int32_t* units, std::size_t n, double scale, double* out)
{
    const __m256d s = _mm256_set1_pd(scale);
    const __m256d inverse = _mm256_set1_pd(1.0 / scale);
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const auto* at = reinterpret_cast<const __m128i*>(units + j);
        _mm256_storeu_pd(out + j, quotientsAvx2(_mm_loadu_si128(at), s, inverse));
        _mm256_storeu_pd(out + j + 4, quotientsAvx2(_mm_loadu_si128(at + 1), s, inverse));
    }
    for (; j + 4 <= n; j += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + j));
        _mm256_storeu_pd(out + j, quotientsAvx2(four, s, inverse));
    }
    for (; j < n; ++j) {
        out[j] = units[j] / scale;
    }
}

// lineDegreesAvx2 for one order of the pairs: swapped, each is stored as
// (second, first).
template <bool kSwapped>
inline void lineDegreesOrdered(const std::int32_t* units, const std::uint32_t* first,
                               std::size_t lines, double scale, double* out)
{
    const __m256d s = _mm256_set1_pd(scale);
    const __m256d inverse = _mm256_set1_pd(1.0 / scale);
    const auto store = [out](std::size_t j, __m128d sum) {
        _mm_storeu_pd(out + j, kSwapped ? _mm_shuffle_pd(sum, sum, 1) : sum);
    };
    for (std::size_t k = 0; k < lines; ++k) {
        std::size_t j = first[k];
        const std::size_t end = first[k + 1];
        __m128d sum = _mm_setzero_pd();
        for (; j + 4 <= end; j += 4) {
            const __m256d q = quotientsAvx2(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + j)), s, inverse);
            sum = _mm_add_pd(sum, _mm256_castpd256_pd128(q));
            store(j, sum);
            sum = _mm_add_pd(sum, _mm256_extractf128_pd(q, 1));
            store(j + 2, sum);
        }
        if (j < end) {
            const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(units + j));
            sum = _mm_add_pd(sum, _mm256_castpd256_pd128(quotientsAvx2(two, s, inverse)));
            store(j, sum);
        }
    }
}

// The path's lineDegrees (see path_parts.h): each line's quotients
// (quotientsAvx2, two points at a time) summed as they are made, from 0.0
// and in order as toDegreesAvx2 sums them, in place of the quotients stored
// and summed from memory (fewer instructions a line). With lngLat the sums
// run on the units as they come, each pair stored swapped: each
// coordinate's sum is the one of the swapped units.
inline void lineDegreesAvx2(const std::int32_t* units, const std::uint32_t* first,
                            std::size_t lines, double scale, bool lngLat, double* out)
{
    if (lngLat) {
        lineDegreesOrdered<true>(units, first, lines, scale, out);
    } else {
        lineDegreesOrdered<false>(units, first, lines, scale, out);
    }
}

// As toDegreesSse2, with the quotients of eight values at once; the sums
// stay in order, one addition per point.
inline void toDegreesAvx2(const std::int32_t* units, std::size_t points, double scale,
                          double sums[2], double* out)
{
    const __m256d s = _mm256_set1_pd(scale);
    const __m256d inverse = _mm256_set1_pd(1.0 / scale);
    __m128d sum = _mm_loadu_pd(sums);
    std::size_t k = 0;
    for (; k + 4 <= points; k += 4) {
        const __m128i* at = reinterpret_cast<const __m128i*>(units + 2 * k);
        const __m256d low = quotientsAvx2(_mm_loadu_si128(at), s, inverse);
        const __m256d high = quotientsAvx2(_mm_loadu_si128(at + 1), s, inverse);
        sum = _mm_add_pd(sum, _mm256_castpd256_pd128(low));
        _mm_storeu_pd(out + 2 * k, sum);
        sum = _mm_add_pd(sum, _mm256_extractf128_pd(low, 1));
        _mm_storeu_pd(out + 2 * k + 2, sum);
        sum = _mm_add_pd(sum, _mm256_castpd256_pd128(high));
        _mm_storeu_pd(out + 2 * k + 4, sum);
        sum = _mm_add_pd(sum, _mm256_extractf128_pd(high, 1));
        _mm_storeu_pd(out + 2 * k + 6, sum);
    }
    // The last (up to 3) points one at a time, with the same quotients in 16 bytes.
    for (; k < points; ++k) {
        const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(units + 2 * k));
        sum = _mm_add_pd(sum, _mm256_castpd256_pd128(quotientsAvx2(two, s, inverse)));
        _mm_storeu_pd(out + 2 * k, sum);
    }
    _mm_storeu_pd(sums, sum);
}

// Stores two points as two 16-byte halves: the list's storage is 16-byte
// aligned, so that no store splits across cache lines (a 32-byte one would,
// every other time).
inline void storePoints(double* out, __m256d two)
{
    _mm_storeu_pd(out, _mm256_castpd256_pd128(two));
    _mm_storeu_pd(out + 2, _mm256_extractf128_pd(two, 1));
}

// Exact unit sums, as toUnitSumsScalar: the 64-bit sums in one register,
// one (integer) addition per point, kept biased by 2^31 so that they lie
// in the 32-bit range exactly when their high halves are 0 (as they are
// for any list of coordinates); then the low halves, unbiased, are the sums,
// and their quotients are quotientsAvx2's. Should any leave that range, the
// whole call is redone by toUnitSumsScalar from the sums it started with.
inline void toUnitSumsAvx2(const std::int32_t* units, std::size_t points, double scale,
                           std::uint64_t sums[2], double* out)
{
    const __m256d s = _mm256_set1_pd(scale);
    const __m256d inverse = _mm256_set1_pd(1.0 / scale);
    const __m128i bias = _mm_set1_epi64x(0x80000000);
    const __m128i unbias = _mm_set1_epi32(static_cast<int>(0x80000000u));
    __m128i sum = _mm_add_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums)), bias);
    __m128i beyond = _mm_setzero_si128(); // the high halves: zero while in range
    std::size_t k = 0;
    for (; k + 4 <= points; k += 4) {
        // The units of point j, sign-extended: 64-bit lanes of these two.
        const __m256i low =
            _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * k)));
        const __m256i high = _mm256_cvtepi32_epi64(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * k + 4)));
        const __m128i s0 = _mm_add_epi64(sum, _mm256_castsi256_si128(low));
        const __m128i s1 = _mm_add_epi64(s0, _mm256_extracti128_si256(low, 1));
        const __m128i s2 = _mm_add_epi64(s1, _mm256_castsi256_si128(high));
        sum = _mm_add_epi64(s2, _mm256_extracti128_si256(high, 1));
        beyond = _mm_or_si128(beyond, _mm_or_si128(_mm_or_si128(s0, s1), _mm_or_si128(s2, sum)));
        const __m128i lows01 = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(s0), _mm_castsi128_ps(s1), _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i lows23 = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(s2), _mm_castsi128_ps(sum), _MM_SHUFFLE(2, 0, 2, 0)));
        storePoints(out + 2 * k, quotientsAvx2(_mm_xor_si128(lows01, unbias), s, inverse));
        storePoints(out + 2 * k + 4, quotientsAvx2(_mm_xor_si128(lows23, unbias), s, inverse));
    }
    for (; k + 2 <= points; k += 2) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * k));
        const __m128i first = _mm_add_epi64(sum, _mm_cvtepi32_epi64(four));
        sum = _mm_add_epi64(first, _mm_cvtepi32_epi64(_mm_unpackhi_epi64(four, four)));
        beyond = _mm_or_si128(beyond, _mm_or_si128(first, sum));
        const __m128i lows = _mm_castps_si128(_mm_shuffle_ps(
            _mm_castsi128_ps(first), _mm_castsi128_ps(sum), _MM_SHUFFLE(2, 0, 2, 0)));
        storePoints(out + 2 * k, quotientsAvx2(_mm_xor_si128(lows, unbias), s, inverse));
    }
    if (k < points) { // the last point
        sum = _mm_add_epi64(sum, _mm_cvtepi32_epi64(_mm_loadl_epi64(
                                     reinterpret_cast<const __m128i*>(units + 2 * k))));
        beyond = _mm_or_si128(beyond, sum);
        const __m128i lows = _mm_xor_si128(_mm_shuffle_epi32(sum, 0x08), unbias);
        _mm_storeu_pd(out + 2 * k, _mm256_castpd256_pd128(quotientsAvx2(lows, s, inverse)));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi64(beyond, 32), _mm_setzero_si128())) !=
        0xffff) {
        toUnitSumsScalar(units, points, scale, sums, out);
        return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), _mm_sub_epi64(sum, bias));
}

// --- the window reader ---

// The first step of a window reader: the number of values that the closing
// bytes `ends` close, and in `bytes` the byte after the last one's closing
// byte.
inline std::size_t windowValues(std::uint64_t ends, std::size_t& bytes)
{
    bytes = static_cast<std::size_t>(64 - _lzcnt_u64(ends));
    return popcount64(ends);
}

// The shuffles that put eight values of one or two characters each, in a
// row, into 16-bit lanes (first character low, 0 for a missing second),
// indexed by the bits of the two-character ones.
struct PairShuffles {
    std::uint8_t lanes[256][16];
};
constexpr PairShuffles makePairShuffles()
{
    PairShuffles t{};
    for (unsigned index = 0; index < 256; ++index) {
        unsigned at = 0;
        for (unsigned j = 0; j < 8; ++j) {
            const bool two = (index >> j) & 1u;
            t.lanes[index][2 * j] = static_cast<std::uint8_t>(at);
            t.lanes[index][2 * j + 1] = static_cast<std::uint8_t>(two ? at + 1 : 0x80);
            at += two ? 2 : 1;
        }
    }
    return t;
}
alignas(64) constexpr PairShuffles kPairShuffles = makePairShuffles();

// Each byte's payload as readUnits takes it: (byte - 63) & 31, which is
// (byte + 1) & 31 (63 = 64 - 1), done on the low 5 bits so that no carry
// crosses bytes.
inline __m128i payload16(__m128i bytes)
{
    const __m128i chunkBits = _mm_set1_epi8(0x1f);
    return _mm_and_si128(_mm_add_epi8(_mm_and_si128(bytes, chunkBits), _mm_set1_epi8(1)),
                         chunkBits);
}

inline __m256i payload32(__m256i bytes)
{
    const __m256i chunkBits = _mm256_set1_epi8(0x1f);
    return _mm256_and_si256(
        _mm256_add_epi8(_mm256_and_si256(bytes, chunkBits), _mm256_set1_epi8(1)), chunkBits);
}

// Eight values of one or two characters each, the first at p; `twos` has a
// bit for each two-character one. The shuffle gathers each value's payloads
// into a 16-bit lane, one multiply-add joins them (c0 + 32 c1 < 1024), and
// the sign is unfolded in 16 bits as unfoldSign does: (v >> 1) ^ -(v & 1).
inline void readPairs(const unsigned char* p, unsigned twos, std::int32_t* units)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lanes = _mm_shuffle_epi8(
        payload16(bytes),
        _mm_load_si128(reinterpret_cast<const __m128i*>(kPairShuffles.lanes[twos])));
    const __m128i v = _mm_maddubs_epi16(lanes, _mm_set1_epi16(0x2001));
    const __m128i signed16 =
        _mm_xor_si128(_mm_srli_epi16(v, 1),
                      _mm_sub_epi16(_mm_setzero_si128(), _mm_and_si128(v, _mm_set1_epi16(1))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(units), _mm256_cvtepi16_epi32(signed16));
}

// Sixteen values of one or two characters each, as readPairs reads eight
// twice: values 0 .. 7 from 16 bytes at p, 8 .. 15 from 16 bytes where
// value 8 starts (8 bytes on, and one more for each two-character value
// before it), both in one register; `twos` has a bit for each
// two-character one.
inline void readPairsSixteen(const unsigned char* p, unsigned twos, std::int32_t* units)
{
    const unsigned low = twos & 0xffu;
    const unsigned char* second = p + 8 + popcount64(low);
    const auto shuffle = [](unsigned index) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(kPairShuffles.lanes[index]));
    };
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(second)), 1);
    const __m256i control = _mm256_inserti128_si256(_mm256_castsi128_si256(shuffle(low)),
                                                    shuffle((twos >> 8) & 0xffu), 1);
    const __m256i lanes = _mm256_shuffle_epi8(payload32(bytes), control);
    const __m256i v = _mm256_maddubs_epi16(lanes, _mm256_set1_epi16(0x2001));
    const __m256i signed16 = _mm256_xor_si256(
        _mm256_srli_epi16(v, 1),
        _mm256_sub_epi16(_mm256_setzero_si256(), _mm256_and_si256(v, _mm256_set1_epi16(1))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(units),
                        _mm256_cvtepi16_epi32(_mm256_castsi256_si128(signed16)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(units + 8),
                        _mm256_cvtepi16_epi32(_mm256_extracti128_si256(signed16, 1)));
}

// Each qword's payloads (the value's first chunk in its low byte, 0 past
// its own) joined by two multiply-adds and a shift into its low dword: the
// low 32 bits, as readUnits keeps them.
inline __m256i joinChunks(__m256i chunks)
{
    const __m256i pairs = _mm256_maddubs_epi16(chunks, _mm256_set1_epi16(0x2001)); // c0 + 32 c1
    const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x04000001)); // p0 + 1024 p1
    // q0 + (q1 << 20) in the low dword: q1 moved down from the high dword.
    return _mm256_add_epi32(
        quads, _mm256_and_si256(_mm256_srli_epi64(quads, 12),
                                _mm256_set1_epi64x(static_cast<long long>(0xfffffffffff00000u))));
}

// The low dwords of the four qwords, their signs unfolded as unfoldSign
// does (an arithmetic shift), stored at `units`.
inline void storeFour(__m256i joined, std::int32_t* units)
{
    const __m256i flipped =
        _mm256_xor_si256(joined, _mm256_sub_epi32(_mm256_setzero_si256(),
                                                  _mm256_and_si256(joined, _mm256_set1_epi32(1))));
    const __m256i values = _mm256_permutevar8x32_epi32(_mm256_srai_epi32(flipped, 1),
                                                       _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units), _mm256_castsi256_si128(values));
}

// Four values of any length: value j starts at p + byte j of `first`, and
// lane j of `chars` (bytes) has its length. Each value's 8 bytes are loaded
// into a qword, cut to its own (8 at most: readUnits keeps the low 32 bits
// of the first seven chunks, which the truncation of eight keeps too), their
// payloads joined by two multiply-adds and a shift (the low 32 bits, as
// readUnits), and the sign unfolded as unfoldSign.
inline void readFour(const unsigned char* p, std::uint64_t first, __m128i chars,
                     std::int32_t* units)
{
    const auto at = [&](unsigned j) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + ((first >> (8 * j)) & 0xffu)));
    };
    const __m128i w01 = _mm_unpacklo_epi64(at(0), at(1));
    const __m128i w23 = _mm_unpacklo_epi64(at(2), at(3));
    const __m256i words = payload32(_mm256_inserti128_si256(_mm256_castsi128_si256(w01), w23, 1));
    // The value's own bytes: those whose place in the qword is below its
    // length (each lane's length copied to its 8 bytes by the shuffle).
    const __m256i lengths = _mm256_shuffle_epi8(
        _mm256_broadcastq_epi64(chars),
        _mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303));
    const __m256i own = _mm256_cmpgt_epi8(lengths, _mm256_set1_epi64x(0x0706050403020100));
    storeFour(joinChunks(_mm256_and_si256(words, own)), units);
}

// Reads eight values of any length whose closing bytes are the lowest eight
// bits of `ends` (which it clears), the first starting at `start` (the byte
// after the previous one's end), and returns where the next starts. Their positions come from a
// chain of one-cycle bit clears, packed a byte each into a word, so that their starts and lengths
// follow eight at a time in that word, with no round trip through memory.
// Where all have one or two characters, readPairs reads them, else two
// readFour (one, where the second four would be past `count`). Past the last
// value the positions are 64 (the count of trailing zeros of 0) and the
// lengths 0 or more, so that the extra lanes load within the 80 bytes from
// p; their units land past the window's values, in the room the core leaves.
inline std::uint64_t readGroup(const unsigned char* p, std::uint64_t& ends, std::uint64_t start,
                               std::size_t count, std::int32_t* units)
{
    std::uint64_t last = 0; // byte j: the closing byte of value j
    for (unsigned j = 0; j < 8; ++j) {
        last |= _tzcnt_u64(ends) << (8 * j);
        ends = _blsr_u64(ends);
    }
    // Byte j: where value j starts (at most 65) and its length; no byte
    // carries or borrows.
    const std::uint64_t first = ((last << 8) | start) + (kByteOnes << 8);
    const std::uint64_t chars = last + kByteOnes - first;
    const std::uint64_t present =
        count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
    // A length of 3 or more (at most 65) sets its byte's top bit.
    if (((chars + 0x7d * kByteOnes) & present & (0x80 * kByteOnes)) == 0) {
        // Bit 1 of each length (1 or 2; 0 past the last value), gathered
        // into the byte at the top by the multiplication.
        const auto twos =
            static_cast<unsigned>((((chars >> 1) & kByteOnes) * 0x0102040810204080u) >> 56);
        readPairs(p + (first & 0xffu), twos, units);
    } else {
        const __m128i lengths = _mm_cvtsi64_si128(static_cast<long long>(chars));
        readFour(p, first, lengths, units);
        if (count > 4) {
            readFour(p, first >> 32, _mm_srli_epi64(lengths, 32), units + 4);
        }
    }
    return (last >> 56) + 1; // where the next group starts
}

// --- the encoder's fold and writer ---

// std::round(x) to whole units, as roundUnits where x lies in range: the
// truncation of x + h, h = 0.5 - 2^-54 with the sign of x. Exact there:
// with n = trunc(x) and f = x - n (a multiple of ulp(x) where |x| >= 1),
// |f| >= 0.5 gives a sum of at least |n| + 1 - 2^-54, which rounds to |n| + 1
// or beyond (a tie, at 1 - 2^-54, goes to the even 1.0), and |f| < 0.5 a sum
// of at most |n| + 1 - ulp(x) - 2^-54, which rounds to |n| + 1 - ulp(x) or
// below; and no sum reaches |n| + 2. Elsewhere the units fall out of range,
// which the caller finds: NaN, infinities and any x beyond 32 bits convert
// to 0x80000000, and the other x out of range round to units out of range.
inline __m128i roundUnitsAvx2(__m256d x)
{
    const __m256d h =
        _mm256_or_pd(_mm256_and_pd(x, _mm256_set1_pd(-0.0)), _mm256_set1_pd(0.49999999999999994));
    return _mm256_cvttpd_epi32(_mm256_add_pd(x, h));
}

// The characters of eight folded values z < 2^31 (as foldBlock counts them):
// 1 + floor(t / 5), t the index of the top bit of x = z | 1. t is the
// exponent of the float of x & ~(x >> 1), which keeps the top bit of x and
// clears the one below it, so that the number, below 1.5 * 2^t, converts
// to a float below 2^(t + 1) whatever its rounding. With the exponent field
// e = t + 127, 1 + floor(t / 5) = 1 + ((13 t) >> 6) = (13 e - 1587) >> 6
// for every t from 0 to 30.
inline __m256i charsAvx2(__m256i z)
{
    const __m256i x = _mm256_or_si256(z, _mm256_set1_epi32(1));
    const __m256i top = _mm256_andnot_si256(_mm256_srli_epi32(x, 1), x);
    const __m256i e = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(top)), 23);
    // 13 e < 2^16: a 16-bit product (the high halves are 0).
    return _mm256_srli_epi32(
        _mm256_sub_epi32(_mm256_mullo_epi16(e, _mm256_set1_epi32(13)), _mm256_set1_epi32(1587)), 6);
}

// The running state of foldWriteAvx2.
struct FoldState {
    __m256i last;        // the previous group's units
    __m256i lastRotated; // the same, lane k holding lane k - 2
    __m256i outOfRange;  // bit 31 set where a unit count or offset is out of range
};

// Folds eight coordinates (low, high) and returns their folded values, as
// foldBlock: units as roundUnitsAvx2 (lngLat pairs swapped in the
// register), offsets from the units two lanes before (the previous point's,
// wrapping as foldBlock's), the range checks (both in [-2^30, 2^30 - 1]
// exactly when adding 2^30 leaves bit 31 clear) and the sign folding.
// `present` has the lanes that hold coordinates; the others load as 0.0 and
// fold to 0.
inline __m256i foldGroup(FoldState& f, __m256d low, __m256d high, __m256d scale, bool lngLat,
                         __m256i present)
{
    const __m256i before = _mm256_setr_epi32(6, 7, 0, 1, 2, 3, 4, 5); // lane k - 2
    const __m256i bias = _mm256_set1_epi32(kUnitBias);
    if (lngLat) {
        low = _mm256_permute_pd(low, 0x5); // (lng, lat) pairs to (lat, lng)
        high = _mm256_permute_pd(high, 0x5);
    }
    const __m128i unitsLow = roundUnitsAvx2(_mm256_mul_pd(low, scale));
    const __m128i unitsHigh = roundUnitsAvx2(_mm256_mul_pd(high, scale));
    const __m256i units = _mm256_inserti128_si256(_mm256_castsi128_si256(unitsLow), unitsHigh, 1);
    const __m256i rotated = _mm256_permutevar8x32_epi32(units, before);
    const __m256i earlier = _mm256_blend_epi32(rotated, f.lastRotated, 0x03);
    const __m256i offset = _mm256_and_si256(_mm256_sub_epi32(units, earlier), present);
    f.outOfRange = _mm256_or_si256(f.outOfRange, _mm256_or_si256(_mm256_add_epi32(units, bias),
                                                                 _mm256_add_epi32(offset, bias)));
    f.last = units;
    f.lastRotated = rotated;
    return _mm256_xor_si256(_mm256_slli_epi32(offset, 1), _mm256_srai_epi32(offset, 31));
}

// The inverse of kPairShuffles: output byte k of eight values of one or two
// characters each (their bytes in 16-bit lanes) from its lane's byte,
// indexed by the bits of the two-character ones; 0x80 (zero) past them.
constexpr PairShuffles makePairPackings()
{
    PairShuffles t{};
    for (unsigned index = 0; index < 256; ++index) {
        unsigned at = 0;
        for (unsigned j = 0; j < 8; ++j) {
            t.lanes[index][at++] = static_cast<std::uint8_t>(2 * j);
            if ((index >> j) & 1u) {
                t.lanes[index][at++] = static_cast<std::uint8_t>(2 * j + 1);
            }
        }
        for (; at < 16; ++at) {
            t.lanes[index][at] = 0x80;
        }
    }
    return t;
}
alignas(64) constexpr PairShuffles kPairPackings = makePairPackings();

// Writes eight values of one or two characters each (z < 1024) by one
// shuffle of their 16-bit lanes (kPairPackings) and one 16-byte store, and
// returns the end of the last one.
inline char* writePairs(__m256i z, char* p)
{
    __m128i two;
    const __m128i characters = pairCharacters(
        _mm_packus_epi32(_mm256_castsi256_si128(z), _mm256_extracti128_si256(z, 1)), two);
    const auto twos =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(two, _mm_setzero_si128())));
    const __m128i packed = _mm_shuffle_epi8(
        characters, _mm_load_si128(reinterpret_cast<const __m128i*>(kPairPackings.lanes[twos])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packed);
    return p + 8 + popcount64(twos);
}

// A path's writer of eight values of any length (z = folded[0 .. 7] <
// 2^31): returns the end of the last one, storing up to 16 bytes past its
// start.
using LongWriter = char* (*)(__m256i z, const std::uint32_t* folded, char* p);

// Writes the eight values z = folded[0 .. 7]: writePairs where all eight
// are short, else the path's writer of long values. It may store up to 16
// bytes past the last value's start.
template <LongWriter writeLong> inline char* writeGroup(const std::uint32_t* folded, char* p)
{
    const __m256i z = _mm256_load_si256(reinterpret_cast<const __m256i*>(folded));
    if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(z, _mm256_set1_epi32(0x3ff))) == 0) {
        return writePairs(z, p);
    }
    return writeLong(z, folded, p);
}

// foldWrite for the AVX2 paths, with their writer of eight long values: the block folded eight
// values at a time by foldGroup (a last group of fewer lanes loads only its own doubles, by a
// masked load, and folds its absent lanes to 0), then written eight at a
// time by writeGroup (the absent lanes, '?' each, cut off the end) if all
// were in range. Two loops, not one: each keeps its constants in registers.
template <LongWriter writeLong>
inline char* foldWriteAvx2(const double* v, std::size_t n, const double* end, double scale,
                           bool lngLat, std::int32_t previous[2], char* p, bool& ok)
{
    // The coordinates' cache lines a few blocks ahead, asked for one per
    // group (within the list: computed as integers, as a pointer there might
    // lie beyond it).
    const std::uintptr_t listEnd = reinterpret_cast<std::uintptr_t>(end);
    const __m256i last = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, previous[0], previous[1]);
    FoldState f{last, _mm256_permutevar8x32_epi32(last, _mm256_setr_epi32(6, 7, 0, 1, 2, 3, 4, 5)),
                _mm256_setzero_si256()};
    const __m256d s = _mm256_set1_pd(scale);
    const __m256i all = _mm256_set1_epi32(-1);
    alignas(32) std::uint32_t folded[kBlock];
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(v + j) + kReadAheadBytes;
        if (ahead < listEnd) {
            __builtin_prefetch(reinterpret_cast<const void*>(ahead), 0);
        }
        _mm256_store_si256(
            reinterpret_cast<__m256i*>(folded + j),
            foldGroup(f, _mm256_loadu_pd(v + j), _mm256_loadu_pd(v + j + 4), s, lngLat, all));
    }
    std::size_t lanes = 8;
    if (j < n) {
        lanes = n - j;
        const __m256i present = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(lanes)),
                                                   _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256d low =
            _mm256_maskload_pd(v + j, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(present)));
        const __m256d high = _mm256_maskload_pd(
            v + j + 4, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(present, 1)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(folded + j),
                           foldGroup(f, low, high, s, lngLat, present));
    }
    std::int32_t units[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(units), f.last);
    previous[0] = units[lanes - 2];
    previous[1] = units[lanes - 1];
    ok = _mm256_movemask_ps(_mm256_castsi256_ps(f.outOfRange)) == 0;
    if (!ok) {
        return p; // the folded values may lie beyond 2^31: nothing to write
    }
    for (std::size_t k = 0; k < n; k += 8) {
        p = writeGroup<writeLong>(folded + k, p);
    }
    return p - (8 - lanes);
}

// --- the column encoder's runs ---

// foldLines for the AVX2 paths: the run's values folded eight at a time as
// one stream, as foldGroup folds a list, where the lanes of a line's first
// point (their bits of `starts`) take no offset and keep their units, as a
// line is folded from (0, 0). A group of eight starts at a multiple of 8,
// so that its eight bits lie in one word of `starts`. The range checks are
// foldGroup's, the offset's on its fold: for an offset o (32 bits, wrapped)
// the fold (o << 1) ^ (o >> 31) has bit 31 clear exactly when o is in
// [-2^30, 2^30 - 1], as o + 2^30 does. A last group of fewer lanes loads
// only its own doubles and stores zeros in the others.
inline bool foldLinesAvx2(const double* v, std::size_t n, const std::uint64_t* starts, double scale,
                          bool lngLat, std::uint32_t* folded)
{
    const __m256d s = _mm256_set1_pd(scale);
    const __m256i before = _mm256_setr_epi32(6, 7, 0, 1, 2, 3, 4, 5); // lane k - 2
    const __m256i bias = _mm256_set1_epi32(kUnitBias);
    const __m256i laneBits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    // The bits of the group from j, as a byte of `starts` (little endian).
    const auto* startBytes = reinterpret_cast<const unsigned char*>(starts);
    __m256i lastRotated = _mm256_setzero_si256();
    __m256i outOfRange = _mm256_setzero_si256();
    const auto group = [&](std::size_t j, __m256d low, __m256d high, __m256i present) {
        if (lngLat) {
            low = _mm256_permute_pd(low, 0x5); // (lng, lat) pairs to (lat, lng)
            high = _mm256_permute_pd(high, 0x5);
        }
        const __m256i units =
            _mm256_inserti128_si256(_mm256_castsi128_si256(roundUnitsAvx2(_mm256_mul_pd(low, s))),
                                    roundUnitsAvx2(_mm256_mul_pd(high, s)), 1);
        const __m256i rotated = _mm256_permutevar8x32_epi32(units, before);
        // The lanes that start a line, all ones: lane k has bit k of the
        // byte, broadcast to every byte.
        const __m256i first = _mm256_cmpeq_epi32(
            _mm256_and_si256(_mm256_set1_epi8(static_cast<char>(startBytes[j / 8])), laneBits),
            laneBits);
        const __m256i earlier =
            _mm256_andnot_si256(first, _mm256_blend_epi32(rotated, lastRotated, 0x03));
        const __m256i offset = _mm256_and_si256(_mm256_sub_epi32(units, earlier), present);
        const __m256i z =
            _mm256_xor_si256(_mm256_slli_epi32(offset, 1), _mm256_srai_epi32(offset, 31));
        // The offset is in range exactly when its fold has bit 31 clear.
        outOfRange = _mm256_or_si256(outOfRange, _mm256_or_si256(_mm256_add_epi32(units, bias), z));
        lastRotated = rotated;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(folded + j), z);
    };
    const __m256i all = _mm256_set1_epi32(-1);
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        group(j, _mm256_loadu_pd(v + j), _mm256_loadu_pd(v + j + 4), all);
    }
    if (j < n) {
        const __m256i present = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n - j)),
                                                   _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        group(j, _mm256_maskload_pd(v + j, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(present))),
              _mm256_maskload_pd(v + j + 4,
                                 _mm256_cvtepi32_epi64(_mm256_extracti128_si256(present, 1))),
              present);
    }
    return _mm256_movemask_ps(_mm256_castsi256_ps(outOfRange)) == 0;
}

// The characters of the first r < 8 of eight folded values z, from their
// lengths (charsAvx2) a byte each, summed by one multiplication.
inline std::size_t charsBefore(__m256i z, std::size_t r)
{
    const __m256i chars = charsAvx2(z);
    const auto lengths = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(
        _mm_packus_epi32(_mm256_castsi256_si128(chars), _mm256_extracti128_si256(chars, 1)),
        _mm_setzero_si128())));
    // Byte j of the product: the characters of values 0 .. j (at most 56).
    return static_cast<std::size_t>((((lengths * kByteOnes) << 8) >> (8 * r)) & 0xffu);
}

// The constants of the run writer's pair shuffles, made once a run and kept
// in registers: an empty asm statement hides their values, so that the
// compiler does not build each again from an immediate at every group (as
// it does for constants of repeated lanes).
struct PairConstants {
    __m128i low5;     // 0x1f in each 16-bit lane
    __m128i high5;    // 0x1f00
    __m128i base;     // 63
    __m128i second;   // 32 + (63 << 8): the first character's continuation, the second's 63
    __m256i shortMax; // 0x3ff in each 32-bit lane: the largest short value
};

inline PairConstants pairConstants()
{
    PairConstants c{_mm_set1_epi16(0x1f), _mm_set1_epi16(0x1f00), _mm_set1_epi16(63),
                    _mm_set1_epi16(32 + (63 << 8)), _mm256_set1_epi32(0x3ff)};
    __asm__("" : "+x"(c.low5), "+x"(c.high5), "+x"(c.base), "+x"(c.second), "+x"(c.shortMax));
    return c;
}

// Writes the first `count` (1 to 8) of eight values z of which those are
// short (< 1024), as writePairs (their characters as pairCharacters makes
// them), and returns the end of the last of them; the lanes past them may
// hold anything (their bytes, stored past that end, are not the text's).
inline char* writeShortFirst(__m256i z, unsigned count, char* p, const PairConstants& c)
{
    const __m128i z16 = _mm_packus_epi32(_mm256_castsi256_si128(z), _mm256_extracti128_si256(z, 1));
    const __m128i two = _mm_cmpgt_epi16(z16, c.low5);
    const __m128i spread =
        _mm_or_si128(_mm_and_si128(z16, c.low5), _mm_and_si128(_mm_slli_epi16(z16, 3), c.high5));
    const __m128i characters =
        _mm_add_epi16(_mm_add_epi16(spread, c.base), _mm_and_si128(two, c.second));
    const auto twos =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(two, _mm_setzero_si128())));
    const __m128i packed = _mm_shuffle_epi8(
        characters, _mm_load_si128(reinterpret_cast<const __m128i*>(kPairPackings.lanes[twos])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packed);
    return p + count + popcount64(twos & ((1u << count) - 1));
}

// The run writer's writer of a group of eight values z = folded[0 .. 7]
// with long values among them: returns the end of the last one, storing up
// to 16 bytes past its start.
using RunLongWriter = char* (*)(__m256i z, const std::uint32_t* folded, char* p,
                                const PairConstants& c);

// A path's LongWriter as a RunLongWriter.
template <LongWriter writeLong>
inline char* wholeGroup(__m256i z, const std::uint32_t* folded, char* p, const PairConstants&)
{
    return writeLong(z, folded, p);
}

// A path's writer of one value z < 2^31 of any length: returns its end,
// storing 8 bytes at its start.
using OneWriter = char* (*)(std::uint32_t z, char* p);

// A RunLongWriter for runs where a group's long values are few (a line's
// first point among the offsets of the line before): each half of four
// values written on its own, one of short values only by writeShortFirst,
// else one value at a time by the path's writeOne.
template <OneWriter writeOne>
inline char* writeHalves(__m256i z, const std::uint32_t* folded, char* p, const PairConstants& c)
{
    const auto longs = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(z, c.shortMax))));
    for (unsigned h = 0; h < 2; ++h) {
        if (((longs >> (4 * h)) & 0xfu) == 0) {
            p = writeShortFirst(h == 0 ? z : _mm256_permute4x64_epi64(z, 0x4e), 4, p, c);
        } else {
            for (unsigned k = 4 * h; k < 4 * h + 4; ++k) {
                p = writeOne(folded[k], p);
            }
        }
    }
    return p;
}

// writeMarked for the AVX2 paths: the run's values eight at a time, as
// writeGroup writes them (a group with long values by writeLong; the absent
// lanes of a last group, '?' each, cut off the end), each mark's characters
// before it found where its group was written: that group's start, plus
// the characters of the group's values before the mark (none for a mark at
// a group's first value).
template <RunLongWriter writeLong>
inline char* writeMarkedAvx2(const std::uint32_t* folded, std::size_t n, std::size_t* marks,
                             std::size_t count, char* p)
{
    char* const start = p;
    std::size_t m = 0;
    // The next mark's value index (none: beyond every group).
    std::size_t next = count > 0 ? marks[0] : ~std::size_t{0};
    const PairConstants c = pairConstants();
    std::size_t k = 0;
    for (; k < n; k += 8) {
        const auto here = static_cast<std::size_t>(p - start);
        // As writeGroup.
        const __m256i z = _mm256_load_si256(reinterpret_cast<const __m256i*>(folded + k));
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(z, c.shortMax)) == 0) {
            p = writeShortFirst(z, 8, p, c);
        } else {
            p = writeLong(z, folded + k, p, c);
        }
        if (next < k + 8) {
            do {
                marks[m] = here + (next == k ? 0 : charsBefore(z, next - k));
                ++m;
                next = m < count ? marks[m] : ~std::size_t{0};
            } while (next < k + 8);
        }
    }
    p -= k - n;
    for (; m < count; ++m) {
        marks[m] = static_cast<std::size_t>(p - start); // at n, a multiple of 8
    }
    return p;
}

#endif // POLYLINEENCODER_AVX2_KERNELS_H
