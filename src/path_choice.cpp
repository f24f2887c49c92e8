// path_choice.cpp - the table of codec paths, this CPU's features and the
// choice of the path the library runs.

#include "codec_paths.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace polylineencoder_detail {

extern const CodecPath kGenericPath;
#if defined(__x86_64__)
extern const CodecPath kPortablePath;
extern const CodecPath kAvx2Path;
extern const CodecPath kAvx2Bmi2Path;
extern const CodecPath kAvx512Path;
#endif
#if defined(__wasm_simd128__)
extern const CodecPath kWasmSimd128Path;
#endif

const CodecPath* const kPaths[] = {
    &kGenericPath,
#if defined(__x86_64__)
    &kPortablePath,    &kAvx2Path, &kAvx2Bmi2Path, &kAvx512Path,
#endif
#if defined(__wasm_simd128__)
    &kWasmSimd128Path,
#endif
};
const std::size_t kPathCount = sizeof kPaths / sizeof kPaths[0];

namespace {

// Before Zen 3 (family 0x19), AMD runs pdep/pext as slow microcode.
bool hasFastPdep(const Cpu& cpu)
{
    return cpu.bmi2 && (cpu.vendor == Cpu::Vendor::intel ||
                        (cpu.vendor == Cpu::Vendor::amd && cpu.family >= 0x19u));
}

#if defined(__x86_64__)
std::uint64_t readXcr0()
{
    std::uint32_t eax = 0;
    std::uint32_t edx = 0;
    __asm__("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (std::uint64_t{edx} << 32) | eax;
}

Cpu readCpu()
{
    Cpu cpu;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d) == 0 || a < 7) {
        return cpu;
    }
    if (b == 0x756e6547u && d == 0x49656e69u && c == 0x6c65746eu) { // GenuineIntel
        cpu.vendor = Cpu::Vendor::intel;
    } else if (b == 0x68747541u && d == 0x69746e65u && c == 0x444d4163u) { // AuthenticAMD
        cpu.vendor = Cpu::Vendor::amd;
    }
    __get_cpuid(1, &a, &b, &c, &d);
    cpu.family = (a >> 8) & 0xfu;
    if (cpu.family == 0xfu) {
        cpu.family += (a >> 20) & 0xffu;
    }
    const bool fma = (c >> 12) & 1u;
    const bool popcnt = (c >> 23) & 1u;
    const bool osxsave = (c >> 27) & 1u;
    const std::uint64_t xcr0 = osxsave ? readXcr0() : 0;
    const bool ymmSaved = (xcr0 & 0x6u) == 0x6u;
    const bool zmmSaved = (xcr0 & 0xe6u) == 0xe6u;
    const bool lzcnt = __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && ((c >> 5) & 1u);
    __get_cpuid_count(7, 0, &a, &b, &c, &d);
    const bool bmi1 = (b >> 3) & 1u;
    cpu.avx2 = ((b >> 5) & 1u) && bmi1 && lzcnt && popcnt && fma && ymmSaved;
    cpu.bmi2 = (b >> 8) & 1u;
    cpu.avx512 = cpu.avx2 && ((b >> 16) & 1u) && ((b >> 17) & 1u) && ((b >> 30) & 1u) &&
                 ((b >> 28) & 1u) && ((c >> 1) & 1u) && ((c >> 6) & 1u) && fma && zmmSaved;
    return cpu;
}
#else
Cpu readCpu()
{
    return Cpu{};
}
#endif

} // namespace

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
    static const Cpu cpu = readCpu();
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
