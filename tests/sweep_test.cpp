// Every value of whole units in the valid range, -2^30 ... 2^30 - 1: u /
// 100000.0 encodes to the canonical characters of the expected length (every
// character but the last continues the value, the last closes it, all within
// '?' ... '~'), and the per-value decoder reads them back as exactly that
// double, ending at the end of the string. The range is split into blocks
// that all hardware threads take in turn (POLYLINEENCODER_SWEEP_THREADS
// overrides their number). POLYLINEENCODER_TEST_SCALE_DOWN=N sweeps every
// Nth block and the blocks where a value's length changes.

#include "scale_down.h"

#include <polylineencoder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::int64_t kFirst = -1073741824; // -2^30
const std::int64_t kEnd = 1073741824;    //  2^30, one past the last value
const std::int64_t kBlock = 1 << 20;

// Characters of a value: 2u for u >= 0 and -2u - 1 below zero, five bits each.
std::size_t expectedLength(std::int64_t units)
{
    const std::int64_t zigzag = units >= 0 ? 2 * units : -2 * units - 1;
    std::size_t length = 1;
    for (std::int64_t limit = 32; zigzag >= limit; limit *= 32) {
        ++length;
    }
    return length;
}

bool canonical(const std::string& text)
{
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char low = k + 1 < text.size() ? '_' : '?';
        const char high = k + 1 < text.size() ? '~' : '^';
        if (text[k] < low || text[k] > high) {
            return false;
        }
    }
    return true;
}

// Whether the value round-trips; `fault` says how it did not.
bool roundTrips(std::int64_t units, std::string& fault)
{
    const double value = static_cast<double>(units) / 100000.0;
    const std::string text = PolylineEncoder::encodeValue(value);
    if (text.size() != expectedLength(units) || !canonical(text)) {
        fault = "encoded as \"" + text + "\"";
        return false;
    }
    std::size_t i = 0;
    const double back = PolylineEncoder::decodeValue(text, i);
    if (std::memcmp(&back, &value, sizeof(double)) != 0 || i != text.size()) {
        fault = "\"" + text + "\" decoded to a different value or position";
        return false;
    }
    return true;
}

// Whether the block of values from `begin` is swept when 1/`scaleDown` of
// the blocks are: every scaleDown-th block, and each block that holds the
// last value of a length or the first of the next (u = half - 1 and half,
// and -half and -half - 1, where 2 * half is a power of 32), or an end of
// the range.
bool swept(std::int64_t begin, long scaleDown)
{
    if (((begin - kFirst) / kBlock) % scaleDown == 0) {
        return true;
    }
    const auto holds = [&](std::int64_t u) { return u >= begin && u < begin + kBlock; };
    bool edge = holds(kEnd - 1);
    for (std::int64_t half = 16; half < kEnd; half *= 32) {
        edge = edge || holds(half - 1) || holds(half) || holds(-half) || holds(-half - 1);
    }
    return edge;
}

unsigned threadCount()
{
    if (const char* requested = std::getenv("POLYLINEENCODER_SWEEP_THREADS")) {
        return static_cast<unsigned>(std::max(1, std::atoi(requested)));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

TEST(Sweep, EveryUnitValueRoundTripsExactly)
{
    std::atomic<std::int64_t> next{kFirst};
    std::atomic<std::int64_t> checked{0};
    std::mutex mutex;
    std::int64_t firstBad = kEnd;
    std::string fault;
    const long scaleDown = testScaleDown();
    std::int64_t expected = 0;
    for (std::int64_t begin = kFirst; begin < kEnd; begin += kBlock) {
        expected += swept(begin, scaleDown) ? kBlock : 0;
    }

    auto work = [&] {
        for (;;) {
            const std::int64_t begin = next.fetch_add(kBlock);
            if (begin >= kEnd) {
                return;
            }
            if (!swept(begin, scaleDown)) {
                continue;
            }
            const std::int64_t end = std::min(begin + kBlock, kEnd);
            for (std::int64_t u = begin; u < end; ++u) {
                std::string what;
                bool ok = false;
                try {
                    ok = roundTrips(u, what);
                } catch (const std::exception& e) {
                    what = std::string("threw ") + e.what();
                }
                if (!ok) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    if (u < firstBad) {
                        firstBad = u;
                        fault = what;
                    }
                    break; // the rest of this block adds nothing
                }
            }
            checked += end - begin;
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < threadCount(); ++t) {
        threads.emplace_back(work);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(firstBad, kEnd) << "first failing unit value " << firstBad << ": " << fault;
    EXPECT_EQ(checked.load(), expected);
    std::printf("swept %lld of the %lld unit values on %u threads\n",
                static_cast<long long>(checked.load()), static_cast<long long>(kEnd - kFirst),
                threadCount());
}

TEST(Sweep, OneUnitBeyondEitherEndIsRefused)
{
    for (const std::int64_t units : {kFirst - 1, kEnd}) {
        EXPECT_THROW(PolylineEncoder::encodeValue(static_cast<double>(units) / 100000.0),
                     std::invalid_argument)
            << units;
    }
}

} // namespace
