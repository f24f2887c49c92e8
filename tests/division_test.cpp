// A path that replaces units / scale by a corrected product with the
// reciprocal must give the division's double for every 32-bit value at every
// precision. All 2^32 values, 7 scales, spread over all cores.

#include "codec_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

namespace detail = polylineencoder_detail;

#if defined(__SANITIZE_ADDRESS__)
const std::int64_t kStride = 256; // the sanitizer build checks every 256th chunk
#else
const std::int64_t kStride = 1;
#endif

// The number of values in [first, last) whose quotient differs from the
// division in any bit, and the first such value.
using Quotients = void (*)(const std::int32_t* units, std::size_t n, double scale, double* out);

// Compares only the chunks that kStride lands on. `example` is written at the first difference and
// keeps the caller's value if there is none. The buffers are local, so several threads can run
// this at once.
std::uint64_t mismatches(Quotients quotients, std::int64_t first, std::int64_t last, double scale,
                         std::int64_t& example)
{
    const std::int64_t chunk = 4096;
    std::vector<std::int32_t> units(chunk);
    std::vector<double> fast(chunk);
    std::vector<double> exact(chunk);
    std::uint64_t count = 0;
    for (std::int64_t u = first; u < last; u += chunk * kStride) {
        // The last chunk of a range may be shorter than 4096 values.
        const auto n = static_cast<std::size_t>(std::min(last - u, chunk));
        for (std::size_t j = 0; j < n; ++j) {
            units[j] = static_cast<std::int32_t>(u + static_cast<std::int64_t>(j));
            exact[j] = units[j] / scale;
        }
        quotients(units.data(), n, scale, fast.data());
        // Comparing bytes also tells 0.0 from -0.0, which == takes as equal. The loop below runs
        // only for a chunk that differs.
        if (std::memcmp(exact.data(), fast.data(), n * sizeof(double)) == 0) {
            continue;
        }
        for (std::size_t j = 0; j < n; ++j) {
            // count++ is reached only for a differing value, so an old count of 0 marks the first
            // one.
            if (std::memcmp(&exact[j], &fast[j], sizeof(double)) != 0 && count++ == 0) {
                example = units[j];
            }
        }
    }
    return count;
}

// `name` has to be one of the names in kPaths. The table holds pointers, hence the double
// dereference.
const detail::CodecPath& pathNamed(const char* name)
{
    const auto* const* found = std::find_if(
        detail::kPaths, detail::kPaths + detail::kPathCount,
        [&](const detail::CodecPath* path) { return std::strcmp(path->name, name) == 0; });
    return **found;
}

TEST(Division, TheCorrectedProductIsTheDivisionForEveryValue)
{
#if defined(__x86_64__)
    // The paths whose decoders replace the division (avx2Bmi2 shares avx2's).
    const struct {
        const detail::CodecPath& path;
        Quotients quotients;
    } paths[] = {{pathNamed("avx2"), detail::quotientsOfAvx2},
                 {pathNamed("avx512"), detail::quotientsOfAvx512}};
#else
    const struct {
        const detail::CodecPath& path;
        // The null function makes the loop pass over this entry, so the test ends as skipped.
        Quotients quotients;
    } paths[] = {{pathNamed("generic"), nullptr}};
#endif
    bool tested = false;
    for (const auto& entry : paths) {
        const detail::CodecPath& path = entry.path;
        const Quotients quotients = entry.quotients;
        if (quotients == nullptr) {
            continue; // divides
        }
        // Must come before the first call: instructions the CPU lacks would end the whole test
        // program.
        if (!detail::supported(path)) {
            std::cout << "path " << path.name << " not supported, skipped\n";
            continue;
        }
        tested = true;
        // hardware_concurrency() may return 0 when the count is unknown.
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        double scale = 1.0;
        for (int precision = 0; precision <= 6; ++precision, scale *= 10.0) {
            std::atomic<std::uint64_t> total{0};
            std::atomic<std::int64_t> example{0};
            std::vector<std::thread> workers;
            const std::int64_t low = -(std::int64_t{1} << 31);
            // The + 1 makes up for the division's remainder: 12 threads get 357913942 values each,
            // 8 more in total than 2^32, and the min below cuts the last range at 2^31.
            const std::int64_t span = (std::int64_t{1} << 32) / threads + 1;
            for (unsigned t = 0; t < threads; ++t) {
                workers.emplace_back([&, t] {
                    const std::int64_t first = low + t * span;
                    const std::int64_t last = std::min(first + span, -low);
                    std::int64_t bad = 0;
                    if (first < last && mismatches(quotients, first, last, scale, bad) != 0) {
                        // Counts ranges with a mismatch, not values; `example` keeps whichever
                        // worker stored last.
                        total += 1;
                        example = bad;
                    }
                });
            }
            // The workers hold references to this round's locals, so all must finish before the
            // totals are read and the locals go.
            for (std::thread& w : workers) {
                w.join();
            }
            EXPECT_EQ(total.load(), 0u)
                << path.name << ", precision " << precision << ": e.g. units " << example.load();
        }
    }
    // Reports a skip, not a pass, when nothing was compared.
    if (!tested) {
        GTEST_SKIP() << "no path of this CPU replaces the division";
    }
}

} // namespace
