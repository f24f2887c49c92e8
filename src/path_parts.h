// path_parts.h - internal: the contract between the list codec (codec_core.h)
// and a codec path. A path file defines a struct of its parts and compiles
// the core for it (Codec<Parts>); the core checks the parts (checkParts) and
// uses each one that is provided, by its own step where one is Absent.
//
// Every part is named by every path, as its own function (a reference to
// it), as a shared one (codec_shared.h, x86_common.h), or as Absent: a
// misspelt or missing part does not compile, and neither does a part of
// another signature. A part that the core would not use beside the others
// provided must be Absent.
//
// The parts, with their contracts:
//
//   unsigned popcount(std::uint64_t x)
//       the number of set bits (popcount64, unless the target has no popcnt
//       instruction and the builtin would call a library routine)
//   Masks64 classify64(const unsigned char* p)
//       the masks of the 64 bytes from p
//   Masks64 tailMasks(const unsigned char* p, std::size_t len)       or Absent
//       the masks of the len < 64 bytes from p, loading no byte beyond them;
//       Absent: classify64 of a copy padded with '?'
//   std::uint32_t gatherChunks(std::uint64_t payload)    Absent with readBlocks
//       the low 5 bits of bytes 0 .. 6 joined, truncated to 32 bits
//   void toDegrees(const std::int32_t* units, std::size_t points, double scale,
//                  double* sums, double* out)
//       units / scale (bit for bit the division), added in order to the
//       running sums, into out (with lngLat the units come swapped)
//   void toUnitSums(const std::int32_t* units, std::size_t points, double scale,
//                   std::uint64_t* sums, double* out)
//       the exact 64-bit unit sums (wrapping) / scale, as toUnitSumsScalar
//
// The encoder, one block of kBlock coordinates at a time:
//   char* foldWrite(const double* v, std::size_t n, const double* end, double scale,
//                   bool lngLat, std::int32_t* previous, char* p, bool& ok)   or Absent
//       the whole block: as foldBlock, then writeBlock (see codec_core.h); `end`
//       is the end of the list, up to where the path may ask for cache lines
//   Where foldWrite is Absent:
//   bool foldEights(const double* v, std::size_t n, double scale, bool lngLat,
//                   std::int32_t* previous, std::uint32_t* folded,
//                   std::size_t& chars)                                     or Absent
//       foldBlock, wider; Absent: one coordinate at a time (toUnitsScalar)
//   std::uint64_t spreadChunks(std::uint32_t folded)
//       the value's 5-bit groups to bytes 0 .. 6
//   char* writeEights(const std::uint32_t* folded, std::size_t n, char* p,
//                     std::size_t& done)                                     or Absent
//       writes a first part of the n values and says how many (`done`); the
//       core writes the next eight one at a time, then calls it again
//
// The column encoder's runs (encodeMany), where foldWrite fuses the fold and
// the writer (the other paths take runs by the core's own steps); both or
// neither (neither: line by line):
//   bool foldLines(const double* v, std::size_t n, const std::uint64_t* starts,
//                  double scale, bool lngLat, std::uint32_t* folded)       or Absent
//       a run of lines folded at once, as foldBlock folds a block: the n
//       values from v (an even number, lines one after another) into
//       `folded`, each line from (0, 0), where bit j of `starts` marks value j
//       as a coordinate of a line's first point; it may store zeros up to 16
//       values beyond them; false if a value is out of range
//   char* writeMarked(const std::uint32_t* folded, std::size_t n, std::size_t* marks,
//                     std::size_t count, char* p)                             or Absent
//       writes the n folded values as writeBlock writes them (any number;
//       folded 64-byte aligned, zero from folded[n] up to the next multiple of
//       16) from p on, which has room for 7 n + 64 bytes, and returns the end
//       of the last; each of the `count` marks (ascending value indices, none
//       above n) replaced by the characters written before that value
//
// The decoder:
//   std::size_t readWindow(const unsigned char* p, std::uint64_t ends,
//                          std::int32_t* units, std::size_t& bytes)         or Absent
//       reads the values that close at the bits of `ends` (the closing bytes
//       of the first 64 bytes from p, or of fewer; the first value starts at
//       p) into units, writing at most 64 values and up to kSinkSlack - 64
//       more lanes beyond them; sets `bytes` to the bytes they take and
//       returns their number (0 if none); may load the kWindowReach bytes
//       from p. Absent: one value at a time (gatherChunks)
//   std::size_t readColumnWindow(const unsigned char* p, std::uint64_t ends,
//                                std::int32_t* units, std::size_t& bytes)    or Absent
//       readWindow, on the column calls' blocks of lines (where long values
//       are few among short ones), with readWindow's contract. Absent:
//       readWindow
//   void readShort(const unsigned char* s, std::size_t n, std::uint64_t ends,
//                  std::int32_t* units)                                      or Absent
//       the values of a string of n <= 64 bytes, which close at the bits of
//       `ends` (the last byte's among them), into units (64-byte aligned,
//       with room for 64 + 16). Absent: readWindow on a padded copy, where
//       there is one
//   template <typename Sink>
//   void readBlocks(const unsigned char* s, std::size_t n, Sink& sink)       or Absent
//       every value of s into the sink (see UnitSink, which the reader tells
//       where it is before each take), the string's values all closed.
//       Absent: readWindow, then one value at a time
//   void quotients(const std::int32_t* units, std::size_t n, double scale,
//                  double* out)                                              or Absent
//       units[j] / scale for each of the n units (bit for bit the division),
//       into out, as toDegrees computes them. Absent: the division
//   void lineDegrees(const std::int32_t* units, const std::uint32_t* first,
//                    std::size_t lines, double scale, bool lngLat, double* out)  or Absent
//       the column calls' sums of a block of lines: line k is units first[k] ..
//       first[k + 1] - 1 (an even number), and out[j] the sum of the line's
//       quotients up to j of its coordinate, added from 0.0 in order as
//       toDegrees adds them (bit for bit), with lngLat each pair stored as
//       (second, first). Absent: quotients, then the core's sums

#ifndef POLYLINEENCODER_PATH_PARTS_H
#define POLYLINEENCODER_PATH_PARTS_H

#include "codec_shared.h"

#include <type_traits>

namespace polylineencoder_detail {

// A part that a path does not provide: `static constexpr Absent name{};`.
struct Absent {};

// The bytes a window reader may load from where it reads.
constexpr std::size_t kWindowReach = 80;

// Whether a part (its declared type) is provided.
template <typename Part>
constexpr bool kProvided = !std::is_same_v<std::remove_cv_t<std::remove_reference_t<Part>>, Absent>;

// Whether a provided part is a function of that signature.
template <typename Part, typename Signature>
constexpr bool kIs = std::is_same_v<std::remove_cv_t<std::remove_reference_t<Part>>, Signature>;

// readBlocks is a template (of the core's sink), whose type is not read: any
// readBlocks but Absent is provided, and the core's call checks it.
template <typename Parts, typename = void> struct ProvidesBlocks : std::true_type {
};
template <typename Parts>
struct ProvidesBlocks<Parts, std::enable_if_t<!kProvided<decltype(Parts::readBlocks)>>>
    : std::false_type {
};

namespace signatures {
using Popcount = unsigned(std::uint64_t);
using Classify64 = Masks64(const unsigned char*);
using TailMasks = Masks64(const unsigned char*, std::size_t);
using GatherChunks = std::uint32_t(std::uint64_t);
using SpreadChunks = std::uint64_t(std::uint32_t);
using ToDegrees = void(const std::int32_t*, std::size_t, double, double*, double*);
using ToUnitSums = void(const std::int32_t*, std::size_t, double, std::uint64_t*, double*);
using FoldWrite = char*(const double*, std::size_t, const double*, double, bool, std::int32_t*,
                        char*, bool&);
using FoldEights = bool(const double*, std::size_t, double, bool, std::int32_t*, std::uint32_t*,
                        std::size_t&);
using WriteEights = char*(const std::uint32_t*, std::size_t, char*, std::size_t&);
using WriteMarked = char*(const std::uint32_t*, std::size_t, std::size_t*, std::size_t, char*);
using FoldLines = bool(const double*, std::size_t, const std::uint64_t*, double, bool,
                       std::uint32_t*);
using ReadWindow = std::size_t(const unsigned char*, std::uint64_t, std::int32_t*, std::size_t&);
using ReadShort = void(const unsigned char*, std::size_t, std::uint64_t, std::int32_t*);
using Quotients = void(const std::int32_t*, std::size_t, double, double*);
using LineDegrees = void(const std::int32_t*, const std::uint32_t*, std::size_t, double, bool,
                         double*);
} // namespace signatures

// Checks a path's parts against the contract above; the core asserts it.
template <typename P> constexpr bool checkParts()
{
    using namespace signatures;
    static_assert(kIs<decltype(P::popcount), Popcount>, "popcount: unsigned(std::uint64_t)");
    static_assert(kIs<decltype(P::classify64), Classify64>,
                  "classify64: Masks64(const unsigned char*)");
    static_assert(!kProvided<decltype(P::tailMasks)> || kIs<decltype(P::tailMasks), TailMasks>,
                  "tailMasks: Masks64(const unsigned char*, std::size_t), or Absent");
    static_assert(kIs<decltype(P::toDegrees), ToDegrees>, "toDegrees: see path_parts.h");
    static_assert(kIs<decltype(P::toUnitSums), ToUnitSums>, "toUnitSums: see path_parts.h");

    constexpr bool foldWrite = kProvided<decltype(P::foldWrite)>;
    static_assert(!foldWrite || kIs<decltype(P::foldWrite), FoldWrite>,
                  "foldWrite: see path_parts.h");
    static_assert(foldWrite ? !kProvided<decltype(P::spreadChunks)>
                            : kIs<decltype(P::spreadChunks), SpreadChunks>,
                  "spreadChunks: std::uint64_t(std::uint32_t); Absent with foldWrite");
    static_assert(!kProvided<decltype(P::foldEights)> ||
                      (!foldWrite && kIs<decltype(P::foldEights), FoldEights>),
                  "foldEights: see path_parts.h; Absent with foldWrite");
    static_assert(!kProvided<decltype(P::writeEights)> ||
                      (!foldWrite && kIs<decltype(P::writeEights), WriteEights>),
                  "writeEights: see path_parts.h; Absent with foldWrite");

    static_assert(!kProvided<decltype(P::foldLines)> ||
                      (foldWrite && kIs<decltype(P::foldLines), FoldLines>),
                  "foldLines: see path_parts.h; Absent without foldWrite");
    static_assert(!kProvided<decltype(P::writeMarked)> ||
                      kIs<decltype(P::writeMarked), WriteMarked>,
                  "writeMarked: see path_parts.h");
    static_assert(kProvided<decltype(P::foldLines)> == kProvided<decltype(P::writeMarked)>,
                  "foldLines and writeMarked: both or neither");

    constexpr bool blocks = ProvidesBlocks<P>::value;
    static_assert(!kProvided<decltype(P::readWindow)> ||
                      (!blocks && kIs<decltype(P::readWindow), ReadWindow>),
                  "readWindow: see path_parts.h; Absent with readBlocks");
    static_assert(
        !kProvided<decltype(P::readColumnWindow)> ||
            (kProvided<decltype(P::readWindow)> && kIs<decltype(P::readColumnWindow), ReadWindow>),
        "readColumnWindow: see path_parts.h; Absent without readWindow");
    static_assert(blocks ? !kProvided<decltype(P::gatherChunks)>
                         : kIs<decltype(P::gatherChunks), GatherChunks>,
                  "gatherChunks: std::uint32_t(std::uint64_t); Absent with readBlocks");
    static_assert(!kProvided<decltype(P::readShort)> || kIs<decltype(P::readShort), ReadShort>,
                  "readShort: see path_parts.h");
    static_assert(!kProvided<decltype(P::quotients)> || kIs<decltype(P::quotients), Quotients>,
                  "quotients: see path_parts.h");
    static_assert(
        !kProvided<decltype(P::lineDegrees)> ||
            (kProvided<decltype(P::quotients)> && kIs<decltype(P::lineDegrees), LineDegrees>),
        "lineDegrees: see path_parts.h; Absent without quotients");
    return true;
}

} // namespace polylineencoder_detail

#endif // POLYLINEENCODER_PATH_PARTS_H
