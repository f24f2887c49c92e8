// path_avx512.cpp - the AVX-512 path (F, DQ, BW, CD, VBMI, VBMI2 with FMA):
// sixteen values at a time through the fold and the writer (eight where they
// are long), the reader a 64-byte block at a time, the sums four and eight
// points at a time, strings of up to 64 bytes decoded in one block.

#if defined(__x86_64__)

#include "path_parts.h"
#include "x86_common.h"

namespace polylineencoder_detail {
namespace {

// --- AVX-512 ---

#define POLYLINE_PATH_TARGET                                                                       \
    "avx512f,avx512dq,avx512bw,avx512cd,avx512vbmi,avx512vbmi2,avx2,fma,bmi,bmi2,lzcnt,popcnt"
#include "path_begin.h"

// The masks of 64 bytes in a register.
inline Masks64 classifyAvx512(__m512i b)
{
    const __m512i more = _mm512_add_epi8(b, _mm512_set1_epi8(33));
    const __m512i shifted = _mm512_add_epi8(b, _mm512_set1_epi8(65));
    return {~_mm512_cmplt_epi8_mask(more, _mm512_set1_epi8(-32)),
            _mm512_cmpgt_epi8_mask(shifted, _mm512_set1_epi8(-65)),
            _mm512_cmplt_epi8_mask(shifted, _mm512_set1_epi8(-126))};
}

inline Masks64 classify64Avx512(const unsigned char* p)
{
    return classifyAvx512(_mm512_loadu_si512(p));
}

// The first min(left, 8) of eight lanes. (bzhi reads only the low 8 bits of
// its count, so a larger count is cut to 8 first.)
inline __mmask8 firstLanes8(std::size_t left)
{
    return static_cast<__mmask8>(_bzhi_u32(0xffu, left >= 8 ? 8u : static_cast<unsigned>(left)));
}

// The mask of the first min(left, 64) bytes.
inline __mmask64 firstBytes(std::size_t left)
{
    return left >= 64 ? ~std::uint64_t{0}
                      : _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(left));
}

// The addends of kCharAddend by a lane's count of leading zeros divided by
// 8, in the lanes' own width: the highest non-zero byte of a lane of `bytes`
// bytes is bytes - 1 - that index, and an index of `bytes` (the value 0) gives
// the addend of one character. Tables indexed past `bytes` are never read.
struct AddendTables {
    std::uint32_t short32[16]; // lanes of 4 bytes
    std::uint64_t long64[8];   // lanes of 8 bytes (at most 7 characters, index 1 ... 7 or 0)
};
constexpr AddendTables makeAddendTables()
{
    AddendTables t{};
    for (unsigned k = 0; k < 4; ++k) {
        t.short32[k] = static_cast<std::uint32_t>(kCharAddend[4 - k]);
    }
    t.short32[4] = static_cast<std::uint32_t>(kCharAddend[1]);
    t.long64[0] = kCharAddend[1];
    for (unsigned k = 1; k < 8; ++k) {
        t.long64[k] = kCharAddend[8 - k];
    }
    return t;
}
alignas(64) constexpr AddendTables kAddendTables = makeAddendTables();

// Eight coordinates to whole units, as roundUnits: x + copysign(h, x)
// rounded to nearest, truncated, where h = 0.49999999999999994 is the
// largest double below 0.5. For |x| < 2^52 that is std::round's rounding,
// halves away from zero: with x = k + f (k = floor(|x|), by symmetry x >= 0),
// f >= 0.5 gives k + f + h >= k + 1 - 2^-54, which rounds to k + 1 or more
// (k + 1 - 2^-54 is not a double above 1, and below 1 it ties to the even 1)
// and stays below k + 1.5; f < 0.5 means f <= 0.5 - ulp(x), so k + f + h <=
// k + 1 - ulp(x) - 2^-54, more than half the spacing of the doubles just
// below k + 1 (ulp(x) for k >= 1, 2^-53 for k = 0) below it, which rounds
// below k + 1. The rounding is fixed to nearest in the
// instruction, so a caller's rounding mode cannot change it. The truncation
// is to 64 bits: every result outside [-2^30, 2^30 - 1] (beyond 2^63, NaN and
// infinities give -2^63) is refused by the range check, exactly the values
// roundUnits refuses.
inline __m512i unitsOfAvx512(__m512d x)
{
    const __m512i sign = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000u));
    const __m512i nearHalf = _mm512_castpd_si512(_mm512_set1_pd(0.49999999999999994));
    // (x & sign) | h: 0xea is "a and b, or c".
    const __m512d bias = _mm512_castsi512_pd(
        _mm512_ternarylogic_epi64(_mm512_castpd_si512(x), sign, nearHalf, 0xea));
    const __m512d biased =
        _mm512_add_round_pd(x, bias, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    return _mm512_cvttpd_epi64(biased);
}

// The fold of eight values (four points) at a time in 64-bit lanes: the
// units, the offsets from the units two lanes before (the previous point),
// the sign folding and the range check of both (a unit is in [-2^30, 2^30 -
// 1] exactly when unit + 2^30 has bits 31 ... 63 clear), with no value going
// through memory between the steps. In range, each offset lies within 2^31
// and its fold is foldBlock's, below 2^31.
struct Folder {
    __m512d scale;
    __m512i last;  // the units of the previous group (lanes 6 and 7: the previous point)
    __m512i range; // a bit from 31 up set in a lane once a value there was out of range
    bool lngLat;

    Folder(double s, bool swapped, const std::int32_t previous[2])
        : scale(_mm512_set1_pd(s)),
          last(_mm512_mask_set1_epi64(_mm512_set1_epi64(previous[1]), 0x40, previous[0])),
          range(_mm512_setzero_si512()), lngLat(swapped)
    {
    }

    // The folded values of the `present` lanes of v[0 .. 7], 0 in the
    // others (which are not counted in the range check).
    __m512i next(const double* v, __mmask8 present)
    {
        const __m512i bias = _mm512_set1_epi64(kUnitBias);
        // The absent lanes load as 0.0, whose units are 0.
        __m512d x = _mm512_maskz_loadu_pd(present, v);
        if (lngLat) {
            x = _mm512_permute_pd(x, 0x55); // (lng, lat) pairs to (lat, lng)
        }
        const __m512i units = unitsOfAvx512(_mm512_mul_pd(x, scale));
        const __m512i offset = _mm512_sub_epi64(units, _mm512_alignr_epi64(units, last, 6));
        // offset << 1, inverted if negative, as |offset rotated left by 1|:
        // the rotation is 2 offset for offset >= 0 and 2 offset + 1 (a
        // negative number) otherwise, whose negation is ~(2 offset). Exact
        // for |offset| < 2^62, which every offset of units in range is.
        const __m512i z = _mm512_maskz_abs_epi64(present, _mm512_rol_epi64(offset, 1));
        // Between units in range, an offset is in range exactly when its fold
        // z < 2^31; a unit out of range fails its own check.
        range = _mm512_ternarylogic_epi64(range, _mm512_add_epi64(units, bias), z, 0xfe);
        last = units;
        return z;
    }

    // Moves `previous` on to the last point, lanes lanes - 2 and lanes - 1
    // of the last group; returns whether every value was in range.
    bool finish(unsigned lanes, std::int32_t previous[2]) const
    {
        // Each one's units compressed into lane 0, read as its low 32 bits.
        previous[0] = _mm512_cvtsi512_si32(
            _mm512_maskz_compress_epi64(static_cast<__mmask8>(1u << (lanes - 2)), last));
        previous[1] = _mm512_cvtsi512_si32(
            _mm512_maskz_compress_epi64(static_cast<__mmask8>(1u << (lanes - 1)), last));
        return _mm512_test_epi64_mask(
                   range, _mm512_set1_epi64(static_cast<long long>(0xffffffff80000000u))) == 0;
    }
};

// The first min(left, 16) of sixteen lanes.
inline unsigned lanesOf16(std::size_t left)
{
    return left >= 16 ? 16u : static_cast<unsigned>(left);
}

// Stores the characters of `word`, which are exactly its non-zero bytes
// among the first `span`, packed together from p on; returns their end. The
// store is of all 64 bytes (p has that room): the next one overwrites what
// lies beyond the characters, and, not being masked, it passes its bytes on
// to the loads that copy the text.
inline char* storeCharacters(char* p, __m512i word, unsigned span)
{
    const __mmask64 bytes = _mm512_test_epi8_mask(word, word) & firstBytes(span);
    _mm512_storeu_si512(p, _mm512_maskz_compress_epi8(bytes, word));
    return p + popcount64(bytes);
}

// The writers: multishift moves each 5-bit group of a value to its own byte,
// the addend for the value's length (found from its highest non-zero byte)
// adds 63 and the continuation flags, and compress packs the characters,
// which are exactly the non-zero bytes of the present lanes, together.

// Each value's 5-bit groups, one per byte: multishift by the lanes' bit
// offsets (0, 5, 10, ... within each lane), each byte's low 5 bits kept where
// `keep` has them.
inline __m512i groupsOf(__m512i values, std::uint64_t shifts, std::uint64_t keep)
{
    return _mm512_and_si512(
        _mm512_multishift_epi64_epi8(_mm512_set1_epi64(static_cast<long long>(shifts)), values),
        _mm512_set1_epi64(static_cast<long long>(keep)));
}

// Sixteen values of at most four characters (z < 2^20) in 32-bit lanes.
inline char* writeShortValues(__m512i z, unsigned lanes, char* p)
{
    const __m512i groups = groupsOf(z, 0x2f2a25200f0a0500, kChunkBits);
    const __m512i index = _mm512_srli_epi32(_mm512_lzcnt_epi32(groups), 3);
    const __m512i addend =
        _mm512_permutexvar_epi32(index, _mm512_load_si512(kAddendTables.short32));
    return storeCharacters(p, _mm512_add_epi64(groups, addend), 4 * lanes);
}

// Eight values of up to seven characters (z < 2^35; every byte but the
// eighth) in 64-bit lanes.
inline char* writeValues(__m512i z, unsigned lanes, char* p)
{
    const __m512i groups = groupsOf(z, 0x231e19140f0a0500, kChunkBits >> 8);
    const __m512i index = _mm512_srli_epi64(_mm512_lzcnt_epi64(groups), 3);
    const __m512i addend = _mm512_permutexvar_epi64(index, _mm512_load_si512(kAddendTables.long64));
    return storeCharacters(p, _mm512_add_epi64(groups, addend), 8 * lanes);
}

// The values of up to sixteen present lanes, `low` the first eight and
// `high` the next, absent lanes 0: at once in 32-bit lanes where all have
// at most four characters (the common case on tracks), else eight at a
// time.
inline char* writeSixteen(__m512i low, __m512i high, unsigned lanes, char* p)
{
    const __m512i beyond = _mm512_set1_epi64(static_cast<long long>(0xfffffffffff00000u));
    if (_mm512_test_epi64_mask(_mm512_or_si512(low, high), beyond) == 0) {
        const __m512i evens =
            _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
        return writeShortValues(_mm512_permutex2var_epi32(low, evens, high), lanes, p);
    }
    p = writeValues(low, lanes >= 8 ? 8u : lanes, p);
    if (lanes > 8) {
        p = writeValues(high, lanes - 8, p);
    }
    return p;
}

// How far ahead of the writer its text's cache lines are asked for.
constexpr std::uintptr_t kWriteAheadBytes = 2048;

// foldWrite for this path: each group of sixteen folded values is written
// from the registers it was folded in.
inline char* foldWriteAvx512(const double* v, std::size_t n, const double* end, double scale,
                             bool lngLat, std::int32_t previous[2], char* p, bool& ok)
{
    Folder folder(scale, lngLat, previous);
    // Read ahead only within the list (as an integer: a pointer there might
    // lie beyond it).
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end);
    std::size_t j = 0;
    for (; j + 16 <= n; j += 16) {
        const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(v + j) + kReadAheadBytes;
        if (ahead < last) {
            __builtin_prefetch(reinterpret_cast<const void*>(ahead), 0);
            __builtin_prefetch(reinterpret_cast<const void*>(ahead + 64), 0);
        }
        // The text's lines a little ahead, asked for with the intent to
        // write, so that the stores do not wait for them one by one (as an
        // integer: the address may lie beyond the room, and a prefetch of it
        // reads nothing).
        const std::uintptr_t text = reinterpret_cast<std::uintptr_t>(p) + kWriteAheadBytes;
        __builtin_prefetch(reinterpret_cast<const void*>(text), 1);
        __builtin_prefetch(reinterpret_cast<const void*>(text + 64), 1);
        const __m512i low = folder.next(v + j, 0xff);
        const __m512i high = folder.next(v + j + 8, 0xff);
        p = writeSixteen(low, high, 16, p);
    }
    // The last values of the block: an even number below sixteen.
    unsigned lanes = 8;
    if (j < n) {
        const auto left = static_cast<unsigned>(n - j);
        if (left > 8) {
            const __m512i low = folder.next(v + j, 0xff);
            lanes = left - 8;
            const __m512i high =
                folder.next(v + j + 8, static_cast<__mmask8>(_bzhi_u32(0xffu, lanes)));
            p = writeSixteen(low, high, left, p);
        } else {
            lanes = left;
            p = writeSixteen(folder.next(v + j, static_cast<__mmask8>(_bzhi_u32(0xffu, lanes))),
                             _mm512_setzero_si512(), left, p);
        }
    }
    ok = folder.finish(lanes, previous);
    return p;
}

// The units of eight coordinates, as unitsOfAvx512 rounds them, truncated
// to 32 bits: every result outside the int32 range (NaN and infinities too)
// gives -2^31, which the range check refuses.
inline __m256i units32Of(const double* v, __mmask8 present, __m512d scale, bool lngLat)
{
    __m512d x = _mm512_maskz_loadu_pd(present, v);
    if (lngLat) {
        x = _mm512_permute_pd(x, 0x55); // (lng, lat) pairs to (lat, lng)
    }
    x = _mm512_mul_pd(x, scale);
    const __m512i sign = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000u));
    const __m512i nearHalf = _mm512_castpd_si512(_mm512_set1_pd(0.49999999999999994));
    const __m512d half = _mm512_castsi512_pd(
        _mm512_ternarylogic_epi64(_mm512_castpd_si512(x), sign, nearHalf, 0xea));
    return _mm512_cvtt_roundpd_epi32(
        _mm512_add_round_pd(x, half, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC),
        _MM_FROUND_NO_EXC);
}

// foldLines for this path: the run's values folded sixteen at a time as one
// stream, as the Folder folds a list but in 32-bit lanes after the rounding
// (sixteen to a register, where the Folder's 64-bit lanes take eight). The
// lanes of a line's first point keep their units, as a line is folded from
// (0, 0).
//   - A unit is in [-2^30, 2^30 - 1] exactly when unit + 2^30 has bit 31
//     clear, as in the Folder (-2^31 included: it fails).
//   - Between units in range an offset lies in (-2^31, 2^31), and its fold
//     (offset << 1) ^ (offset >> 31), unsigned, is the Folder's; it is in
//     range exactly when bit 31 is clear.
// The absent lanes of a last group store 0 and are not checked.
inline bool foldLinesAvx512(const double* v, std::size_t n, const std::uint64_t* starts,
                            double scale, bool lngLat, std::uint32_t* folded)
{
    const __m512d scaled = _mm512_set1_pd(scale);
    const __m512i bias = _mm512_set1_epi32(static_cast<int>(kUnitBias));
    __m512i last = _mm512_setzero_si512();
    __m512i range = _mm512_setzero_si512();
    for (std::size_t j = 0; j < n; j += 16) {
        const auto present = static_cast<__mmask16>(
            n - j >= 16 ? 0xffffu : _bzhi_u32(0xffffu, static_cast<unsigned>(n - j)));
        const auto first = static_cast<__mmask16>(starts[j / 64] >> (j % 64));
        const __m512i units = _mm512_inserti64x4(
            _mm512_castsi256_si512(
                units32Of(v + j, static_cast<__mmask8>(present), scaled, lngLat)),
            units32Of(v + j + 8, static_cast<__mmask8>(present >> 8), scaled, lngLat), 1);
        const __m512i offset =
            _mm512_mask_sub_epi32(units, ~first, units, _mm512_alignr_epi32(units, last, 14));
        const __m512i z = _mm512_maskz_xor_epi32(present, _mm512_slli_epi32(offset, 1),
                                                 _mm512_srai_epi32(offset, 31));
        range = _mm512_ternarylogic_epi32(range, _mm512_add_epi32(units, bias), z, 0xfe);
        last = units;
        _mm512_storeu_si512(folded + j, z);
    }
    return _mm512_test_epi32_mask(range, _mm512_set1_epi32(static_cast<int>(0x80000000u))) == 0;
}

// The characters stored by one call of writeSixteenMarked, to find the end
// of any of its values: the mask of the bytes kept from each register of
// lanes (`first`, then `second`), of `width` bytes a lane.
struct Stored {
    std::uint64_t first;
    std::uint64_t second;
    unsigned width;

    // The characters of the first r lanes (r <= 16).
    unsigned before(unsigned r) const
    {
        const unsigned perMask = 64 / width;
        if (r <= perMask) {
            return popcount64(_bzhi_u64(first, r * width)); // bzhi keeps all 64 from 64 on
        }
        return popcount64(first) + popcount64(_bzhi_u64(second, (r - perMask) * width));
    }
};

// storeCharacters, its mask of bytes kept given back.
inline char* storeCharactersMarked(char* p, __m512i word, unsigned span, std::uint64_t& kept)
{
    kept = _mm512_test_epi8_mask(word, word) & firstBytes(span);
    _mm512_storeu_si512(p, _mm512_maskz_compress_epi8(kept, word));
    return p + popcount64(kept);
}

// writeSixteen of sixteen values in 32-bit lanes (absent lanes 0), what it
// stored given back (see Stored). The values are tested as loaded, and widened
// to 64-bit lanes only where one has more than four characters.
inline char* writeSixteenMarked(__m512i z, unsigned lanes, char* p, Stored& stored)
{
    stored.second = 0;
    if (_mm512_test_epi32_mask(z, _mm512_set1_epi32(static_cast<int>(0xfff00000u))) == 0) {
        const __m512i groups = groupsOf(z, 0x2f2a25200f0a0500, kChunkBits);
        const __m512i index = _mm512_srli_epi32(_mm512_lzcnt_epi32(groups), 3);
        const __m512i addend =
            _mm512_permutexvar_epi32(index, _mm512_load_si512(kAddendTables.short32));
        stored.width = 4;
        return storeCharactersMarked(p, _mm512_add_epi64(groups, addend), 4 * lanes, stored.first);
    }
    stored.width = 8;
    const auto longValues = [](__m512i wide, unsigned count, char* q, std::uint64_t& kept) {
        const __m512i groups = groupsOf(wide, 0x231e19140f0a0500, kChunkBits >> 8);
        const __m512i index = _mm512_srli_epi64(_mm512_lzcnt_epi64(groups), 3);
        const __m512i addend =
            _mm512_permutexvar_epi64(index, _mm512_load_si512(kAddendTables.long64));
        return storeCharactersMarked(q, _mm512_add_epi64(groups, addend), 8 * count, kept);
    };
    p = longValues(_mm512_cvtepu32_epi64(_mm512_castsi512_si256(z)), lanes >= 8 ? 8u : lanes, p,
                   stored.first);
    if (lanes > 8) {
        p = longValues(_mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(z, 1)), lanes - 8, p,
                       stored.second);
    }
    return p;
}

// writeMarked for this path: the run's values sixteen at a time
// (writeSixteen's forms), each mark's characters before it found from the
// bytes each group stored.
inline char* writeMarkedAvx512(const std::uint32_t* folded, std::size_t n, std::size_t* marks,
                               std::size_t count, char* p)
{
    char* const start = p;
    std::size_t m = 0;
    for (std::size_t k = 0; k < n; k += 16) {
        const auto here = static_cast<std::size_t>(p - start);
        Stored stored;
        p = writeSixteenMarked(_mm512_load_si512(folded + k), lanesOf16(n - k), p, stored);
        for (; m < count && marks[m] <= k + 16; ++m) {
            marks[m] = here + stored.before(static_cast<unsigned>(marks[m] - k));
        }
    }
    for (; m < count; ++m) {
        marks[m] = static_cast<std::size_t>(p - start); // at n: only where n is 0
    }
    return p;
}

// The masks of the k < 64 bytes at p, by a masked load: nothing beyond them
// is read.
inline Masks64 tailMasksAvx512(const unsigned char* p, std::size_t k)
{
    const __mmask64 present = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(k));
    const Masks64 m = classifyAvx512(_mm512_maskz_loadu_epi8(present, p));
    return {m.ends & present, m.outside & present, m.lowSeventh & present};
}

// Byte tables for the block reader.
struct ByteTables {
    std::uint8_t upper[64];    // 64, 65, ..., 127: positions in the upper half of the window
    std::uint8_t previous[64]; // 0, 0, 1, 2, ..., 62: each lane's predecessor
    std::uint8_t toDword[64];  // 0 x 4, 1 x 4, ..., 15 x 4: lane j to the 4 bytes of dword j
    std::uint8_t inDword[64];  // 0, 1, 2, 3 in each dword
};
constexpr ByteTables makeByteTables()
{
    ByteTables t{};
    for (unsigned k = 0; k < 64; ++k) {
        t.upper[k] = static_cast<std::uint8_t>(64 + k);
        t.previous[k] = static_cast<std::uint8_t>(k == 0 ? 0 : k - 1);
        t.toDword[k] = static_cast<std::uint8_t>(k / 4);
        t.inDword[k] = static_cast<std::uint8_t>(k % 4);
    }
    return t;
}
alignas(64) constexpr ByteTables kByteTables = makeByteTables();

// The payload of each byte, (byte - 63) & 31, that is (byte + 1) & 31: the
// window holds these, so that a gather needs only to drop the bytes that
// are not the value's.
inline __m512i payloadOf(__m512i bytes)
{
    return _mm512_and_si512(_mm512_add_epi8(bytes, _mm512_set1_epi8(1)), _mm512_set1_epi8(31));
}

// The payload of each value's bytes, gathered from the 128-byte window
// (`low`, then `high`, payloads): `index` gives a window position per output
// byte and `lastByte` the position of that value's last byte; bytes beyond
// the value (positions past the window among them) are 0.
inline __m512i gatherPayload(__m512i low, __m512i high, __m512i index, __m512i lastByte)
{
    const __mmask64 own = _mm512_cmple_epu8_mask(index, lastByte);
    const __m512i chunks = _mm512_maskz_permutex2var_epi8(own, low, index, high);
    const __m512i pairs = _mm512_maddubs_epi16(chunks, _mm512_set1_epi16(0x2001)); // c0 + 32 c1
    return _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x04000001));                // p0 + 1024 p1
}

// unfoldSign in each 32-bit lane: all bits flipped where the lowest is set,
// then an arithmetic shift right.
inline __m512i unfoldSignAvx512(__m512i r)
{
    const __mmask16 odd = _mm512_test_epi32_mask(r, _mm512_set1_epi32(1));
    return _mm512_srai_epi32(_mm512_mask_xor_epi32(r, odd, r, _mm512_set1_epi32(-1)), 1);
}

// The window of the block reader: the payloads of the previous 64-byte block
// at positions 0 ... 63, of the current one at 64 ... 127, and per lane j (the j-th value
// that closes in the current block) the positions of its first and last
// bytes.
struct Window {
    __m512i low;
    __m512i high;
    __m512i first;
    __m512i last;
};

// The positions, per output byte, of the values in lanes g ... g + 15 (the
// 32-bit lane of each output byte's value, from toDword): each value's
// first byte plus the byte's place in its lane, and its last byte.
struct LanePositions {
    __m512i index;
    __m512i last;
};
inline LanePositions positionsOf(const Window& w, unsigned g)
{
    const __m512i select = _mm512_add_epi8(_mm512_load_si512(kByteTables.toDword),
                                           _mm512_set1_epi8(static_cast<char>(g)));
    return {_mm512_add_epi8(_mm512_permutexvar_epi8(select, w.first),
                            _mm512_load_si512(kByteTables.inDword)),
            _mm512_permutexvar_epi8(select, w.last)};
}

// Lanes g ... g + 15, values of at most four bytes each, into 32-bit lanes.
inline void readShortValues(const Window& w, unsigned g, std::int32_t* units)
{
    const LanePositions at = positionsOf(w, g);
    const __m512i value = gatherPayload(w.low, w.high, at.index, at.last);
    _mm512_storeu_si512(units + g, unfoldSignAvx512(value));
}

// Lanes g ... g + 15, values of any length (their first eight bytes, as
// unitsAt reads them), into 32-bit lanes: the first four bytes and the next
// four gathered apart, then joined as q0 + (q1 << 20), of which 32 bits are
// kept as readUnits keeps them.
inline void readValues(const Window& w, unsigned g, std::int32_t* units)
{
    const LanePositions at = positionsOf(w, g);
    const __m512i low = gatherPayload(w.low, w.high, at.index, at.last);
    const __m512i high =
        gatherPayload(w.low, w.high, _mm512_add_epi8(at.index, _mm512_set1_epi8(4)), at.last);
    const __m512i value = _mm512_add_epi32(low, _mm512_slli_epi32(high, 20));
    _mm512_storeu_si512(units + g, unfoldSignAvx512(value));
}

// Values the block reader gives the sink at a time: a few blocks' worth, so
// that the sums of one batch overlap the reading of the next, and always as
// many, so that the loops of the sums run the same number of times. Unit
// sums have no chain of additions to overlap, and run faster in larger
// batches (fewer set-ups per value); the sink's room bounds the batch: up to
// 64 values per block, plus the stores beyond them, read before a take.
constexpr std::size_t kTakeAt = 64;
constexpr std::size_t kTakeAtUnits = 128;
static_assert(kSinkUnits - kBlock - kSinkSlack + kTakeAtUnits + 2 * 64 + 16 <= kSinkUnits,
              "a batch of unit sums fits the sink's room");

// Reads the `count` values that close in the window's current block, their
// closing bytes' bits `ends`, into units[0 ... count - 1] (storing up to 16
// lanes beyond); `firstStart` is the window position where the first one
// starts (64 + its position in the current block if it starts there).
// The closing bytes' positions, compressed into lanes, give each value's
// last byte, and the one before it (or firstStart) its first. Each value's
// bytes are then gathered from the window, sixteen values into 32-bit lanes
// (their first four bytes, and where one of the sixteen is longer the next
// four apart), and their chunks summed in pairs (madd). Where every value
// of the block is short (the common case on tracks) all of its lanes are
// read without a branch per group.
inline void readBlockValues(Window& w, std::uint64_t ends, unsigned count, unsigned firstStart,
                            std::int32_t* units)
{
    w.last = _mm512_maskz_compress_epi8(ends, _mm512_load_si512(kByteTables.upper));
    w.first = _mm512_mask_set1_epi8(
        _mm512_add_epi8(_mm512_permutexvar_epi8(_mm512_load_si512(kByteTables.previous), w.last),
                        _mm512_set1_epi8(1)),
        1, static_cast<char>(firstStart));
    // The lanes beyond `count` count as short.
    const __mmask64 shortValues =
        _mm512_cmple_epu8_mask(_mm512_sub_epi8(w.last, w.first), _mm512_set1_epi8(3)) |
        ~_bzhi_u64(~std::uint64_t{0}, count);
    if (shortValues == ~std::uint64_t{0}) {
        readShortValues(w, 0, units);
        readShortValues(w, 16, units);
        if (count > 32) {
            readShortValues(w, 32, units);
            readShortValues(w, 48, units);
        }
        return;
    }
    for (unsigned g = 0; g < count; g += 16) {
        if (((shortValues >> g) & 0xffffu) == 0xffffu) {
            readShortValues(w, g, units);
        } else {
            readValues(w, g, units);
        }
    }
}

// Reads every value of s into the sink, 64 bytes at a time, each block's
// values from the window of that block and the previous one. A value that
// starts before the window (longer than 64 bytes, never in a valid string)
// is read on its own. Every value in s is closed.
template <typename Sink>
inline void readBlocksAvx512(const unsigned char* s, std::size_t n, Sink& sink)
{
    Window w{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
             _mm512_setzero_si512()};
    std::size_t valueStart = 0; // where the first value not yet read starts
    const std::size_t takeAt = sink.unitSums ? kTakeAtUnits : kTakeAt;
    for (std::size_t b = 0; b < n; b += 64) {
        const __m512i bytes = _mm512_maskz_loadu_epi8(firstBytes(n - b), s + b);
        const __mmask64 ends = classifyAvx512(bytes).ends & firstBytes(n - b);
        w.high = payloadOf(bytes);
        if (ends == 0) {
            w.low = w.high; // inside a value longer than 64 bytes
            continue;
        }
        const unsigned count = popcount64(ends);
        const bool inWindow = valueStart + 64 >= b;
        const std::size_t before = sink.count;
        std::int32_t* units = sink.units + before;
        readBlockValues(w, ends, count, inWindow ? static_cast<unsigned>(valueStart + 64 - b) : 0,
                        units);
        if (!inWindow) {
            units[0] = plain::unfoldSign(gatherChunksPext(chunksAt(s + valueStart, 8)));
        }
        valueStart = b + 64 - _lzcnt_u64(ends);
        w.low = w.high;
        sink.count += count;
        if (before - sink.taken >= takeAt) {
            sink.read = valueStart;
            sink.take(sink.taken + takeAt);
        }
    }
    sink.read = n;
    sink.take(sink.count);
}

// units / scale for eight units, bit for bit as the division: the product
// with the reciprocal, corrected once by the exact remainder (a fused
// multiply-add). A test checks it against the division for every 32-bit
// value at every precision.
inline __m512d quotientsAvx512(__m256i units, __m512d scale, __m512d inverse)
{
    const __m512d x = _mm512_cvtepi32_pd(units);
    const __m512d q = _mm512_mul_pd(x, inverse);
    return _mm512_fmadd_pd(_mm512_fnmadd_pd(q, scale, x), inverse, q);
}

// Lane k (0 ... 3) of four points' coordinates: a point.
template <int k> inline __m128d pointOf(__m512d four)
{
    return _mm_castps_pd(_mm512_extractf32x4_ps(_mm512_castpd_ps(four), k));
}

// The quotients of four points at a time, then the running sums over them in
// order, in registers: lat = offset + previous lat, so every double is the
// plain form's bit for bit, with one addition per point on the chain (the
// two coordinates side by side).
inline void toDegreesAvx512(const std::int32_t* units, std::size_t points, double scale,
                            double sums[2], double* out)
{
    const __m512d s = _mm512_set1_pd(scale);
    const __m512d inverse = _mm512_set1_pd(1.0 / scale);
    __m128d sum = _mm_loadu_pd(sums);
    std::size_t k = 0;
    for (; k + 4 <= points; k += 4) {
        const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + 2 * k));
        const __m512d offsets = quotientsAvx512(eight, s, inverse);
        sum = _mm_add_pd(sum, _mm512_castpd512_pd128(offsets));
        _mm_storeu_pd(out + 2 * k, sum);
        sum = _mm_add_pd(sum, pointOf<1>(offsets));
        _mm_storeu_pd(out + 2 * k + 2, sum);
        sum = _mm_add_pd(sum, pointOf<2>(offsets));
        _mm_storeu_pd(out + 2 * k + 4, sum);
        sum = _mm_add_pd(sum, pointOf<3>(offsets));
        _mm_storeu_pd(out + 2 * k + 6, sum);
    }
    if (k < points) {
        alignas(64) double offsets[8];
        _mm512_store_pd(offsets, quotientsAvx512(_mm512_castsi512_si256(_mm512_maskz_loadu_epi32(
                                                     firstLanes8(2 * (points - k)), units + 2 * k)),
                                                 s, inverse));
        for (std::size_t j = 0; k + j < points; ++j) {
            sum = _mm_add_pd(sum, _mm_load_pd(offsets + 2 * j));
            _mm_storeu_pd(out + 2 * (k + j), sum);
        }
    }
    _mm_storeu_pd(sums, sum);
}

// Whether a unit sum lies in [-2^30, 2^30 - 1].
inline bool fits30(std::uint64_t sum)
{
    return sum + kUnitBias < 0x80000000u;
}

// Exact unit sums (64-bit, wrapping as the plain form's), divided once.
// Eight points at a time in 32-bit lanes: a prefix sum over the lanes two
// apart (latitudes and longitudes), plus the sums before them, then the
// quotients the division test checks for every 32-bit value. That is exact
// while the sums before each group lie within 2^30 and its units within
// 2^27 (no partial sum reaches 2^31), and the sums after it within 2^30
// again; the bounds are gathered without a branch, and where one fails (only
// for sums beyond the coordinates' range) the call is redone by the scalar
// form from the sums it started with.
inline void toUnitSumsAvx512(const std::int32_t* units, std::size_t points, double scale,
                             std::uint64_t sums[2], double* out)
{
    const std::size_t n = 2 * points;
    if (!fits30(sums[0]) || !fits30(sums[1])) {
        toUnitSumsScalar(units, points, scale, sums, out);
        return;
    }
    const __m512d s = _mm512_set1_pd(scale);
    const __m512d inverse = _mm512_set1_pd(1.0 / scale);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i lastPoint =
        _mm512_set_epi32(15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14);
    __m512i carry = _mm512_mask_set1_epi32(_mm512_set1_epi32(static_cast<int>(sums[0])), 0xaaaa,
                                           static_cast<int>(sums[1]));
    // Bit 28 or above of (unit + 2^27), bit 31 of (sum + 2^30): out of bounds.
    __m512i beyond = zero;
    for (std::size_t j = 0; j < n; j += 16) {
        const unsigned lanes = lanesOf16(n - j);
        const auto present = static_cast<__mmask16>(_bzhi_u32(0xffffu, lanes));
        // Absent lanes add 0, so lanes 14 and 15 end with the last point's sums.
        const __m512i u = lanes == 16 ? _mm512_loadu_si512(units + j)
                                      : _mm512_maskz_loadu_epi32(present, units + j);
        __m512i x = _mm512_add_epi32(u, _mm512_alignr_epi32(u, zero, 14));
        x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 12));
        x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 8));
        x = _mm512_add_epi32(x, carry);
        carry = _mm512_permutexvar_epi32(lastPoint, x);
        beyond = _mm512_ternarylogic_epi32(
            beyond, _mm512_add_epi32(u, _mm512_set1_epi32(1 << 27)),
            _mm512_srli_epi32(_mm512_add_epi32(x, _mm512_set1_epi32(1 << 30)), 3), 0xfe);
        const __m512d low = quotientsAvx512(_mm512_castsi512_si256(x), s, inverse);
        const __m512d high = quotientsAvx512(_mm512_extracti64x4_epi64(x, 1), s, inverse);
        if (lanes == 16) {
            _mm512_storeu_pd(out + j, low);
            _mm512_storeu_pd(out + j + 8, high);
        } else {
            _mm512_mask_storeu_pd(out + j, static_cast<__mmask8>(present), low);
            _mm512_mask_storeu_pd(out + j + 8, static_cast<__mmask8>(present >> 8), high);
        }
    }
    if (_mm512_test_epi32_mask(beyond, _mm512_set1_epi32(static_cast<int>(0xf0000000u))) != 0) {
        toUnitSumsScalar(units, points, scale, sums, out);
        return;
    }
    std::int32_t tail[16];
    _mm512_storeu_si512(tail, carry);
    sums[0] = static_cast<std::uint64_t>(static_cast<std::int64_t>(tail[0]));
    sums[1] = static_cast<std::uint64_t>(static_cast<std::int64_t>(tail[1]));
}

// readShort for this path: a string of at most 64 bytes in one block.
inline void readShortAvx512(const unsigned char* s, std::size_t n, std::uint64_t ends,
                            std::int32_t* units)
{
    const __m512i bytes = _mm512_maskz_loadu_epi8(firstBytes(n), s);
    Window w{_mm512_setzero_si512(), payloadOf(bytes), _mm512_setzero_si512(),
             _mm512_setzero_si512()};
    readBlockValues(w, ends, popcount64(ends), 64, units);
}

// units / scale as the decoder computes it, eight at a time (the last ones
// by the division itself): the path's quotients part (and quotientsOfAvx512
// in codec_paths.h).
void quotientsOf(const std::int32_t* units, std::size_t n, double scale, double* out)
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

// This path's parts (see path_parts.h); the core compiled for them below.
struct Parts {
    static constexpr auto& popcount = popcount64;
    static constexpr auto& classify64 = classify64Avx512;
    static constexpr auto& tailMasks = tailMasksAvx512;
    static constexpr Absent gatherChunks{};
    static constexpr auto& toDegrees = toDegreesAvx512;
    static constexpr auto& toUnitSums = toUnitSumsAvx512;
    static constexpr auto& foldWrite = foldWriteAvx512;
    static constexpr Absent foldEights{};
    static constexpr Absent spreadChunks{};
    static constexpr Absent writeEights{};
    static constexpr auto& writeMarked = writeMarkedAvx512;
    static constexpr auto& foldLines = foldLinesAvx512;
    static constexpr Absent readWindow{};
    static constexpr Absent readColumnWindow{};
    static constexpr auto& readShort = readShortAvx512;
    static constexpr auto& quotients = quotientsOf;
    static constexpr Absent lineDegrees{};
    template <typename Sink>
    static void readBlocks(const unsigned char* s, std::size_t n, Sink& sink)
    {
        readBlocksAvx512(s, n, sink);
    }
};

#include "codec_core.h"

#include "path_end.h"

bool runsAvx512(const Cpu& cpu)
{
    return cpu.avx512 && cpu.bmi2;
}
} // namespace

extern const CodecPath kAvx512Path = Codec<Parts>::entry("avx512", runsAvx512, Pdep::used);

void quotientsOfAvx512(const std::int32_t* units, std::size_t n, double scale, double* out)
{
    quotientsOf(units, n, scale, out);
}

} // namespace polylineencoder_detail

#else

#include "codec_paths.h"

namespace polylineencoder_detail {
extern const CodecPath kAvx512Path = unbuiltPath("avx512");
}

#endif // __x86_64__
