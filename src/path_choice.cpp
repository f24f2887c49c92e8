// path_choice.cpp - the table of codec paths, this CPU's features and the
// choice of the path the library runs.

#include "codec_paths.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace polylineencoder_detail {

// Every path, on every architecture: one built for another is an entry that
// no CPU runs (see unbuiltPath).
extern const CodecPath kGenericPath;
extern const CodecPath kPortablePath;
extern const CodecPath kAvx2Path;
extern const CodecPath kAvx2Bmi2Path;
extern const CodecPath kAvx512Path;
extern const CodecPath kWasmSimd128Path;

const CodecPath* const kPaths[] = {
    &kGenericPath, &kPortablePath, &kAvx2Path, &kAvx2Bmi2Path, &kAvx512Path, &kWasmSimd128Path,
};
const std::size_t kPathCount = sizeof kPaths / sizeof kPaths[0];

namespace {

// Before Zen 3 (family 0x19), AMD runs pdep/pext as slow microcode.
bool hasFastPdep(const Cpu& cpu)
{
    return cpu.bmi2 && (cpu.vendor == Cpu::Vendor::intel ||
                        (cpu.vendor == Cpu::Vendor::amd && cpu.family >= 0x19u));
}

// The CPUID bits the choice reads (Intel SDM vol. 2, CPUID; AMD APM vol. 3).
namespace bits {
// Leaf 1, ecx.
constexpr std::uint32_t kFma = 1u << 12;
constexpr std::uint32_t kPopcnt = 1u << 23;
constexpr std::uint32_t kOsxsave = 1u << 27; // the OS enabled XGETBV
// Leaf 7 subleaf 0, ebx.
constexpr std::uint32_t kBmi1 = 1u << 3;
constexpr std::uint32_t kAvx2 = 1u << 5;
constexpr std::uint32_t kBmi2 = 1u << 8;
constexpr std::uint32_t kAvx512F = 1u << 16;
constexpr std::uint32_t kAvx512Dq = 1u << 17;
constexpr std::uint32_t kAvx512Cd = 1u << 28;
constexpr std::uint32_t kAvx512Bw = 1u << 30;
// Leaf 7 subleaf 0, ecx.
constexpr std::uint32_t kAvx512Vbmi = 1u << 1;
constexpr std::uint32_t kAvx512Vbmi2 = 1u << 6;
// Leaf 0x80000001, ecx.
constexpr std::uint32_t kLzcnt = 1u << 5; // "ABM" on AMD
// XCR0: the register states the OS saves on a context switch.
constexpr std::uint64_t kXmmYmm = 0x6u; // SSE and AVX state
constexpr std::uint64_t kZmm = 0xe0u;   // opmask, upper halves of zmm0-15, zmm16-31
} // namespace bits

constexpr bool all(std::uint64_t word, std::uint64_t wanted)
{
    return (word & wanted) == wanted;
}

#if defined(__x86_64__)
CpuidWords readCpuidWords()
{
    CpuidWords w;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d) == 0) {
        return w;
    }
    w.maxLeaf = a;
    w.vendor[0] = b;
    w.vendor[1] = d;
    w.vendor[2] = c;
    if (w.maxLeaf < 7) {
        return w; // decodeCpu reads nothing more
    }
    __get_cpuid(1, &a, &b, &c, &d);
    w.leaf1Eax = a;
    w.leaf1Ecx = c;
    if ((c & bits::kOsxsave) != 0) {
        std::uint32_t eax = 0;
        std::uint32_t edx = 0;
        __asm__("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
        w.xcr0 = (std::uint64_t{edx} << 32) | eax;
    }
    __get_cpuid_count(7, 0, &a, &b, &c, &d);
    w.leaf7Ebx = b;
    w.leaf7Ecx = c;
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d) != 0) {
        w.extLeaf1Ecx = c;
    }
    return w;
}
#else
CpuidWords readCpuidWords()
{
    return CpuidWords{};
}
#endif

} // namespace

Cpu decodeCpu(const CpuidWords& w)
{
    Cpu cpu;
    if (w.maxLeaf < 7) {
        return cpu; // too old for any of the features: the baseline
    }
    // The vendor string's three words, in the order ebx, edx, ecx.
    if (w.vendor[0] == 0x756e6547u && w.vendor[1] == 0x49656e69u &&
        w.vendor[2] == 0x6c65746eu) { // "GenuineIntel"
        cpu.vendor = Cpu::Vendor::intel;
    } else if (w.vendor[0] == 0x68747541u && w.vendor[1] == 0x69746e65u &&
               w.vendor[2] == 0x444d4163u) { // "AuthenticAMD"
        cpu.vendor = Cpu::Vendor::amd;
    }
    // Family in bits 8 ... 11; where that reads 0xf, plus the extended
    // family in bits 20 ... 27.
    cpu.family = (w.leaf1Eax >> 8) & 0xfu;
    if (cpu.family == 0xfu) {
        cpu.family += (w.leaf1Eax >> 20) & 0xffu;
    }
    const std::uint64_t xcr0 = all(w.leaf1Ecx, bits::kOsxsave) ? w.xcr0 : 0;
    const bool ymmSaved = all(xcr0, bits::kXmmYmm);
    const bool zmmSaved = all(xcr0, bits::kXmmYmm | bits::kZmm);
    cpu.avx2 = all(w.leaf7Ebx, bits::kAvx2 | bits::kBmi1) && all(w.extLeaf1Ecx, bits::kLzcnt) &&
               all(w.leaf1Ecx, bits::kPopcnt | bits::kFma) && ymmSaved;
    cpu.bmi2 = all(w.leaf7Ebx, bits::kBmi2);
    cpu.avx512 =
        cpu.avx2 &&
        all(w.leaf7Ebx, bits::kAvx512F | bits::kAvx512Dq | bits::kAvx512Bw | bits::kAvx512Cd) &&
        all(w.leaf7Ecx, bits::kAvx512Vbmi | bits::kAvx512Vbmi2) && zmmSaved;
    return cpu;
}

const CodecPath& choosePath(const Cpu& cpu, const char* forced)
{
    const CodecPath* best = kPaths[0];
    for (const CodecPath* path : kPaths) {
        if (!path->runsOn(cpu)) {
            continue;
        }
        if (forced != nullptr && std::strcmp(forced, path->name) == 0) {
            return *path;
        }
        if (!path->usesPdep || hasFastPdep(cpu)) {
            best = path;
        }
    }
    return *best;
}

const Cpu& thisCpu()
{
    static const Cpu cpu = decodeCpu(readCpuidWords());
    return cpu;
}

bool supported(const CodecPath& path)
{
    return path.runsOn(thisCpu());
}

const CodecPath& activePath()
{
    // The library's only reading of its environment, once.
    static const CodecPath& chosen =
        choosePath(thisCpu(), std::getenv("POLYLINEENCODER_FORCE_PATH"));
    return chosen;
}

} // namespace polylineencoder_detail
