// codec_paths.h - internal: the list codec's paths and the choice among them.
//
// A path is the list codec (codec_core.h) compiled for one instruction set,
// in a file of its own (path_<name>.cpp), behind the table entry below. Every
// path gives exactly the results and the failures of the plain form in
// plain_codec.h. The library runs activePath(); the tests reach every path
// through this header to compare each one with the plain form.

#ifndef POLYLINEENCODER_CODEC_PATHS_H
#define POLYLINEENCODER_CODEC_PATHS_H

#include "polylineencoder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace polylineencoder_detail {

using Polyline = PolylineEncoder::Polyline;

// The list operations read and write a pair as two consecutive doubles.
static_assert(sizeof(std::pair<double, double>) == 2 * sizeof(double) &&
                  alignof(std::pair<double, double>) == alignof(double),
              "a point must be two doubles with nothing between or after them");

// What the caller asked for, checked: the scale is 10^precision for a valid
// precision.
struct Layout {
    double scale = 100000.0;
    bool lngLat = false;    // pairs are (longitude, latitude)
    bool unitSums = false;  // decoding: exact sums of whole units, divided once
    bool newResult = false; // decoding: `out` is a new, empty result, which
                            // may keep spare room (see UnitSink)
};

// The CPU facts the choice depends on (x86-64; empty elsewhere).
struct Cpu {
    enum class Vendor { other, intel, amd };
    Vendor vendor = Vendor::other;
    unsigned family = 0; // cpuid's family, extended family included
    bool avx2 = false;   // AVX2, BMI1, LZCNT, POPCNT and FMA, with the OS saving ymm
    bool bmi2 = false;   // BMI2
    bool avx512 = false; // AVX-512 F, DQ, BW, CD, VBMI, VBMI2 and FMA, with the OS saving zmm
};

// The words of CPUID and XGETBV that the features are read from, as the CPU
// reports them (a leaf the CPU lacks reads as zeros).
struct CpuidWords {
    std::uint32_t maxLeaf = 0;     // leaf 0: eax
    std::uint32_t vendor[3] = {};  // leaf 0: ebx, edx, ecx ("Genu", "ineI", "ntel")
    std::uint32_t leaf1Eax = 0;    // family and model
    std::uint32_t leaf1Ecx = 0;    // FMA, POPCNT, OSXSAVE
    std::uint32_t leaf7Ebx = 0;    // subleaf 0: BMI1, AVX2, BMI2, AVX-512 F/DQ/CD/BW
    std::uint32_t leaf7Ecx = 0;    // subleaf 0: AVX-512 VBMI, VBMI2
    std::uint32_t extLeaf1Ecx = 0; // leaf 0x80000001: LZCNT
    std::uint64_t xcr0 = 0;        // the register states the OS saves (read only with OSXSAVE)
};

// The features of a CPU that reports `words`: a pure function, for the
// tests' table of CPUs.
Cpu decodeCpu(const CpuidWords& words);

// Whether a path relies on pdep/pext (see CodecPath::usesPdep).
enum class Pdep { unused, used };

// One codec path. Each operation appends to `out` or throws, leaving `out`
// as it was (see the class's encodeTo and decodeTo); with layout.newResult
// (`out` new and empty, the caller's result), a std::bad_alloc may leave it
// partly filled, for the caller to drop. encode returns a new string.
struct CodecPath {
    const char* name;
    // Whether the CPU can run it, and whether it relies on pdep/pext (taken
    // only where those are fast, unless forced).
    bool (*runsOn)(const Cpu& cpu);
    bool usesPdep;
    void (*encodeTo)(std::string& out, const double* coords, std::size_t points,
                     const Layout& layout);
    // encode(): the text as a new string, which may keep spare room (a
    // quarter of its size at most).
    std::string (*encode)(const double* coords, std::size_t points, const Layout& layout);
    void (*decodeTo)(Polyline& out, std::string_view coords, const Layout& layout);
    void (*validate)(std::string_view coords);
    // The column calls' loops over their lines (see codec_core.h): they set
    // `line` to each line's index before reading it, and on an exception
    // leave the outputs as they were.
    void (*decodeMany)(std::vector<double>& coords, std::vector<std::size_t>& ends,
                       const std::string_view* strings, std::size_t count, const Layout& layout,
                       std::size_t& line);
    void (*encodeMany)(std::string& text, std::vector<std::size_t>& ends, const double* coords,
                       const std::size_t* bounds, std::size_t lines, const Layout& layout,
                       std::size_t& line);
};

// The entry of a path that this build holds no code for (one for another
// architecture): no CPU runs it, and it has no operations.
inline bool runsNowhere(const Cpu&)
{
    return false;
}
constexpr CodecPath unbuiltPath(const char* name)
{
    CodecPath path{};
    path.name = name;
    path.runsOn = runsNowhere;
    return path;
}

// Every path, in order of preference (the least preferred first), and their
// number; those for other architectures are unbuilt.
extern const CodecPath* const kPaths[];
extern const std::size_t kPathCount;

// The path for a CPU with `cpu`'s features: `forced`, if it names a path the
// CPU runs, otherwise the last path in kPaths that it runs, where the pdep
// paths count only on CPUs with fast pdep/pext (Intel, and AMD from family
// 0x19). A pure function, for the tests' table of CPUs.
const CodecPath& choosePath(const Cpu& cpu, const char* forced);

// This CPU's features (read once), whether it runs `path`, and the path the
// library uses: choosePath(thisCpu(), POLYLINEENCODER_FORCE_PATH), chosen once.
const Cpu& thisCpu();
bool supported(const CodecPath& path);
const CodecPath& activePath();

#if defined(__x86_64__)
// units / scale for n values as the decoders of the AVX2 paths and of the
// AVX-512 path compute it, by the corrected product with the reciprocal
// (for the test that checks it against the division for every value).
void quotientsOfAvx2(const std::int32_t* units, std::size_t n, double scale, double* out);
void quotientsOfAvx512(const std::int32_t* units, std::size_t n, double scale, double* out);
#endif

} // namespace polylineencoder_detail

#endif // POLYLINEENCODER_CODEC_PATHS_H
