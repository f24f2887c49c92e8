// path_generic.cpp - the path in standard C++, for every architecture (the
// only one outside x86-64): the bytes classified eight at a time in 64-bit
// words, chunks moved with shifts, every value read and written as one 8-byte
// word.

#include "codec_shared.h"

namespace polylineencoder_detail {
namespace {
namespace generic {
#define POLYLINE_TARGET
using namespace narrow;
constexpr auto& spreadChunks = spreadChunksShifts;
constexpr auto& gatherChunks = gatherChunksShifts;
constexpr auto& classify64 = classify64Words;
constexpr auto& toUnits = toUnitsScalar;
constexpr auto& toDegrees = toDegreesScalar;
#include "codec_core.h"
#undef POLYLINE_TARGET
} // namespace generic

bool runsAnywhere(const Cpu&)
{
    return true;
}
} // namespace

extern const CodecPath kGenericPath = {
    "generic",         runsAnywhere,      false,   generic::encodeTo,   generic::encode,
    generic::decodeTo, generic::validate, nullptr, generic::decodeMany, generic::encodeMany};

} // namespace polylineencoder_detail
