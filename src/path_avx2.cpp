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
    const std::size_t count = popcount64(ends);
    // The byte after the last value's closing byte.
    bytes = static_cast<std::size_t>(64 - _lzcnt_u64(ends));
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
    // The column's runs: folded as one stream, written eight at a time,
    // each line's end found from what was written (a fold that counts
    // characters line by line cost more time than the line by line form).
    static constexpr Absent foldCounted{};
    static constexpr auto& writeFolded = writeFoldedAvx2<writeLong>;
    static constexpr auto& writeMarked = writeMarkedAvx2<wholeGroup<writeLong>>;
    static constexpr auto& foldLines = foldLinesAvx2;
    static constexpr auto& readWindow = readWindowClears;
    static constexpr Absent readColumnWindow{};
    static constexpr Absent readShort{};
    static constexpr Absent readBlocks{};
    static constexpr auto& quotients = quotientsManyAvx2;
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
