// path_generic.cpp - the path in standard C++, for every architecture (the
// only one outside x86-64): the bytes classified eight at a time in 64-bit
// words, chunks moved with shifts, every value read and written as one 8-byte
// word.

#include "path_parts.h"

namespace polylineencoder_detail {
namespace {

// Any CPU of the architecture: no target of its own.
#include "path_begin.h"

// This path's parts (see path_parts.h); the core compiled for them below.
struct Parts {
    static constexpr auto& popcount = popcount64;
    static constexpr auto& classify64 = classify64Words;
    static constexpr Absent tailMasks{};
    static constexpr auto& gatherChunks = gatherChunksShifts;
    static constexpr auto& toDegrees = toDegreesScalar;
    static constexpr auto& toUnitSums = toUnitSumsScalar;
    static constexpr Absent foldWrite{};
    static constexpr Absent foldEights{};
    static constexpr auto& spreadChunks = spreadChunksShifts;
    static constexpr Absent writeEights{};
    static constexpr Absent writeMarked{};
    static constexpr Absent foldLines{};
    static constexpr Absent readWindow{};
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

extern const CodecPath kGenericPath = Codec<Parts>::entry("generic", runsAnywhere, Pdep::unused);

} // namespace polylineencoder_detail
