// path_portable.cpp - the path for any x86-64 CPU: SSE2 compares for the
// closing bytes, chunks moved with shifts.

#include "x86_common.h"

namespace polylineencoder_detail {
namespace {
namespace portable {
#define POLYLINE_TARGET
using namespace narrow;
constexpr auto& spreadChunks = spreadChunksShifts;
constexpr auto& gatherChunks = gatherChunksShifts;
constexpr auto& classify64 = classify64Sse2;
constexpr auto& toUnits = toUnitsScalar;
constexpr auto& toDegrees = toDegreesSse2;
#include "codec_core.h"
#undef POLYLINE_TARGET
} // namespace portable

bool runsAnywhere(const Cpu&)
{
    return true;
}
} // namespace

extern const CodecPath kPortablePath = {
    "portable",         runsAnywhere,       false,  portable::encodeTo,
    portable::decodeTo, portable::validate, nullptr};

} // namespace polylineencoder_detail
