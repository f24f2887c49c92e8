// codec_paths.h - internal: the list codec's CPU-specific paths.
//
// Every path gives exactly the results and the failures of the plain form in
// plain_codec.h. The library runs fastestPath(); the tests reach every path
// through this header to compare each one with the plain form.

#ifndef POLYLINEENCODER_CODEC_PATHS_H
#define POLYLINEENCODER_CODEC_PATHS_H

#include "polylineencoder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace polylineencoder_detail {

using Polyline = PolylineEncoder::Polyline;

enum class Path {
    portable, // any x86-64: SSE2, chunks moved with shifts
    avx2,     // AVX2, chunks moved with shifts (where pdep/pext are slow)
    avx2Bmi2, // AVX2, chunks moved with pdep/pext
    avx512,   // AVX-512 (F, BW, CD, VBMI, VBMI2) and FMA: eight values at a time
};

const Path allPaths[] = {Path::portable, Path::avx2, Path::avx2Bmi2, Path::avx512};

const char* pathName(Path path);

// Whether this CPU and its operating system can run `path`.
bool supported(Path path);

// The path the library uses: the last supported one of allPaths, except that
// the pdep/pext paths count as supported only where those instructions are
// fast (Intel, and AMD from family 0x19 on). Chosen once.
Path fastestPath();

// The list operations of PolylineEncoder on one path; `path` must be
// supported. `scale` is 10^precision for a valid precision.
std::string encodeList(Path path, const Polyline& points, double scale);
Polyline decodeList(Path path, std::string_view coords, double scale);
void validate(Path path, std::string_view coords);

// Whether `path` computes units / scale by a corrected product with the
// reciprocal rather than a division, and that computation itself, for the
// test that checks it against the division for every 32-bit value.
bool dividesByReciprocal(Path path);
void quotients(Path path, const std::int32_t* units, std::size_t n, double scale, double* out);

} // namespace polylineencoder_detail

#endif // POLYLINEENCODER_CODEC_PATHS_H
