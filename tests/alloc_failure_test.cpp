// Allocation failure. This binary replaces every form of the global operator
// new so that, while a call runs, its N-th allocation throws std::bad_alloc
// (or returns null, for the nothrow forms). Each call is run for N = 1, 2, ...
// until it makes fewer than N allocations. Whenever the failure struck, the
// call must throw std::bad_alloc and nothing else, release every allocation
// it made, and change nothing: a collector keeps its points exactly, a read
// position moves only as documented, an appending call's output keeps its
// size, contents and capacity. When it did not strike, the call gives its
// usual result or its documented exception.

#include "support.h"
#include "test_points.h"

#include <polylineencoder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The test is single-threaded; the counters are only touched while armed.
bool g_armed = false;
std::size_t g_allocations = 0; // made since arming
std::size_t g_largest = 0;     // the largest size asked for since arming
std::size_t g_failAt = 0;      // the allocation to fail, counted from 1
const std::size_t kTracked = 4096;
void* g_live[kTracked]; // allocations made while armed and not yet released
std::size_t g_liveCount = 0;
bool g_overflow = false;

void track(void* p)
{
    if (g_liveCount == kTracked) {
        g_overflow = true;
        return;
    }
    g_live[g_liveCount++] = p;
}

void untrack(void* p)
{
    for (std::size_t k = g_liveCount; k-- > 0;) {
        if (g_live[k] == p) {
            g_live[k] = g_live[--g_liveCount];
            return;
        }
    }
}

// Null when the armed failure strikes or memory is out.
void* allocate(std::size_t size, std::size_t alignment)
{
    if (g_armed) {
        g_largest = size > g_largest ? size : g_largest;
        if (++g_allocations == g_failAt) {
            return nullptr;
        }
    }
    size = size == 0 ? 1 : size;
    void* p = alignment <= alignof(std::max_align_t)
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p != nullptr && g_armed) {
        track(p);
    }
    return p;
}

void release(void* p)
{
    if (p != nullptr) {
        untrack(p);
        std::free(p);
    }
}

void* allocateOrThrow(std::size_t size, std::size_t alignment)
{
    void* p = allocate(size, alignment);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

} // namespace

void* operator new(std::size_t size)
{
    return allocateOrThrow(size, 0);
}
void* operator new[](std::size_t size)
{
    return allocateOrThrow(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a)
{
    return allocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a)
{
    return allocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
}

namespace {

using Polyline = PolylineEncoder::Polyline;
using test_points::kList;
using test_points::kText;
using test_points::sameBits;
using test_points::track;

enum class Outcome { returned, badAlloc, outOfRange, invalidArgument, other };

struct Run {
    Outcome outcome;
    std::size_t allocations; // the allocations the call asked for
    std::size_t largest;     // the size of the largest one
    bool struck;             // the failure hit one of them
    bool released;           // everything it allocated was freed again
};

// Runs `call` with the `failAt`-th allocation failing (0: none). The call
// keeps its result inside the armed region, so what it allocated must all be
// freed by the time it returns.
Run runFailing(std::size_t failAt, const std::function<void()>& call)
{
    g_allocations = 0;
    g_largest = 0;
    g_failAt = failAt;
    g_liveCount = 0;
    g_overflow = false;
    // Disarmed as the call returns or throws, before what it threw is read.
    struct Disarm {
        ~Disarm() { g_armed = false; }
    };
    const support::Thrown thrown = support::thrownBy([&] {
        const Disarm disarm;
        g_armed = true;
        call();
    });
    const Outcome outcome =
        thrown.type.empty()                                        ? Outcome::returned
        : thrown.type == support::kTypeName<std::bad_alloc>        ? Outcome::badAlloc
        : thrown.type == support::kTypeName<std::out_of_range>     ? Outcome::outOfRange
        : thrown.type == support::kTypeName<std::invalid_argument> ? Outcome::invalidArgument
                                                                   : Outcome::other;
    const std::size_t allocations = g_allocations;
    return {outcome, allocations, g_largest, failAt != 0 && allocations >= failAt,
            g_liveCount == 0 && !g_overflow};
}

// What a call changes: an object, or a read position.
struct Subject {
    std::function<void()> reset;     // restores it before each run
    std::function<bool()> unchanged; // whether a failed run left it as reset() made it
};

// Fails each allocation of `call` in turn. `expected` is its outcome when no
// allocation fails. A call with a subject is run on a fresh one each time and
// may keep what a clean run allocated in it; any other call must release all.
// Returns the allocations of a clean run.
std::size_t failEachAllocation(const std::function<void()>& call, Outcome expected,
                               const Subject* subject = nullptr)
{
    const auto run = [&](std::size_t failAt) {
        if (subject != nullptr) {
            subject->reset();
        }
        return runFailing(failAt, call);
    };
    const Run clean = run(0);
    EXPECT_EQ(clean.outcome, expected);
    EXPECT_TRUE(clean.released || (subject != nullptr && clean.outcome == Outcome::returned));
    for (std::size_t n = 1; n <= clean.allocations; ++n) {
        const Run failed = run(n);
        EXPECT_TRUE(failed.struck) << "allocation " << n;
        EXPECT_EQ(failed.outcome, Outcome::badAlloc) << "allocation " << n;
        EXPECT_TRUE(failed.released) << "allocation " << n;
        EXPECT_TRUE(subject == nullptr || subject->unchanged()) << "allocation " << n;
    }
    // One past the last allocation: the failure never strikes.
    const Run past = run(clean.allocations + 1);
    EXPECT_FALSE(past.struck);
    EXPECT_EQ(past.outcome, expected);
    return clean.allocations;
}

TEST(AllocationFailure, TheReplacementSeesTheLibrarysAllocations)
{
    const std::string coords = PolylineEncoder::encode(track(1000));
    const std::size_t allocations =
        failEachAllocation([&] { PolylineEncoder::decode(coords); }, Outcome::returned);
    EXPECT_GT(allocations, 0u); // else this binary would prove nothing
}

TEST(AllocationFailure, AddPointKeepsTheStoredListExactly)
{
    // Empty, so that the point allocates for the first time, or full to
    // capacity, so that the list must grow; and a refused point, whose
    // message allocates.
    for (const std::size_t n : {0u, 1u, 2u, 16u, 1000u}) {
        PolylineEncoder collector;
        Polyline before;
        const auto reset = [&] {
            collector = PolylineEncoder();
            for (const auto& p : track(n)) {
                collector.addPoint(p.first, p.second);
            }
            while (n > 0 && collector.polyline().size() < collector.polyline().capacity()) {
                collector.addPoint(1.0, 2.0);
            }
            before = collector.polyline();
        };
        const Subject subject{reset, [&] { return sameBits(collector.polyline(), before); }};
        EXPECT_GT(failEachAllocation([&] { collector.addPoint(-90.0, 180.0); }, Outcome::returned,
                                     &subject),
                  0u);
        before.emplace_back(-90.0, 180.0);
        EXPECT_TRUE(subject.unchanged()) << n; // the last, clean run added the point

        failEachAllocation([&] { collector.addPoint(90.5, 0.0); }, Outcome::invalidArgument,
                           &subject);
        EXPECT_TRUE(subject.unchanged()) << n;
    }
}

// A call whose every allocation is failed in turn, and its clean outcome.
struct FailedCall {
    const char* what;
    std::function<void()> call;
    Outcome outcome;
};

void failEachAllocationOfEach(const std::vector<FailedCall>& calls)
{
    for (const FailedCall& c : calls) {
        SCOPED_TRACE(c.what);
        failEachAllocation(c.call, c.outcome);
    }
}

TEST(AllocationFailure, EncodersThrowBadAllocAndReleaseEverything)
{
    const Polyline points = track(1000);
    PolylineEncoder collector;
    for (const auto& p : points) {
        collector.addPoint(p.first, p.second);
    }
    const std::string expected = PolylineEncoder::encode(points);
    const Polyline held = collector.polyline();
    // A point that cannot be encoded, after a long prefix: the partial string
    // and the message are released.
    Polyline bad = points;
    bad[900].second = std::numeric_limits<double>::quiet_NaN();
    const auto returns = [](const std::string& s) { EXPECT_FALSE(s.empty()); };
    failEachAllocationOfEach({
        {"collector.encode()", [&] { EXPECT_EQ(collector.encode(), expected); }, Outcome::returned},
        {"encode(points)", [&] { EXPECT_EQ(PolylineEncoder::encode(points), expected); },
         Outcome::returned},
        {"encode(points, 0)", [&] { returns(PolylineEncoder::encode(points, 0)); },
         Outcome::returned},
        {"encode(points, 5)", [&] { returns(PolylineEncoder::encode(points, 5)); },
         Outcome::returned},
        {"encode(points, 6)", [&] { returns(PolylineEncoder::encode(points, 6)); },
         Outcome::returned},
        {"encode(points, 7)", [&] { PolylineEncoder::encode(points, 7); },
         Outcome::invalidArgument},
        {"encode(bad)", [&] { PolylineEncoder::encode(bad); }, Outcome::invalidArgument},
        {"encode(bad, 6)", [&] { PolylineEncoder::encode(bad, 6); }, Outcome::invalidArgument},
        {"encodeValue(0.0)", [&] { returns(PolylineEncoder::encodeValue(0.0)); },
         Outcome::returned},
        {"encodeValue(-10737.41824)", [&] { returns(PolylineEncoder::encodeValue(-10737.41824)); },
         Outcome::returned},
        {"encodeValue(38.5)", [&] { returns(PolylineEncoder::encodeValue(38.5)); },
         Outcome::returned},
        {"encodeValue(1e300)", [&] { PolylineEncoder::encodeValue(1e300); },
         Outcome::invalidArgument},
    });
    EXPECT_TRUE(sameBits(collector.polyline(), held));
}

TEST(AllocationFailure, DecodersThrowBadAllocAndReleaseEverything)
{
    const Polyline points = track(1000);
    const std::string coords = PolylineEncoder::encode(points);
    const std::string coords6 = PolylineEncoder::encode(points, 6);
    // The failures come after a long prefix: cut inside a value, and an odd count.
    failEachAllocationOfEach({
        {"decode(coords)", [&] { EXPECT_EQ(PolylineEncoder::decode(coords).size(), 1000u); },
         Outcome::returned},
        {"decode(coords6, 6)",
         [&] { EXPECT_EQ(PolylineEncoder::decode(coords6, 6).size(), 1000u); }, Outcome::returned},
        {"decode(coords, -1)", [&] { PolylineEncoder::decode(coords, -1); },
         Outcome::invalidArgument},
        {"decode(coords + '_')", [&] { PolylineEncoder::decode(coords + "_"); },
         Outcome::outOfRange},
        {"decode(coords + '?')", [&] { PolylineEncoder::decode(coords + "?"); },
         Outcome::outOfRange},
        {"decode(coords + '_', 6)", [&] { PolylineEncoder::decode(coords + "_", 6); },
         Outcome::outOfRange},
    });
}

TEST(AllocationFailure, PerValueDecodeMovesThePositionOnlyAsDocumented)
{
    struct Case {
        std::string coords;
        std::size_t start;
        Outcome outcome;
        std::size_t end; // also when an allocation failed
    };
    const Case cases[] = {
        {"_p~iF~ps|U", 5, Outcome::returned, 10},
        {"_p~iF", 5, Outcome::outOfRange, 5}, // at the end: refused before reading
        {"??__", 2, Outcome::outOfRange, 2},  // cut: unchanged
    };
    for (const auto& c : cases) {
        std::size_t i = c.start;
        const Subject position{[&] { i = c.start; }, [&] { return i == c.end; }};
        failEachAllocation([&] { PolylineEncoder::decodeValue(c.coords, i); }, c.outcome,
                           &position);
        EXPECT_EQ(i, c.end) << c.coords;
    }
}

TEST(AllocationFailure, ValidateAllocatesNothingUnlessItThrows)
{
    const std::string coords = PolylineEncoder::encode(track(1000));
    EXPECT_EQ(failEachAllocation([&] { PolylineEncoder::validate(coords); }, Outcome::returned),
              0u);
    EXPECT_EQ(failEachAllocation([&] { PolylineEncoder::validate(""); }, Outcome::returned), 0u);
    for (const std::string& bad :
         {coords + "_", coords + "?", coords + " ", std::string("______A?")}) {
        failEachAllocation([&] { PolylineEncoder::validate(bad); }, Outcome::invalidArgument);
    }
}

// --- Appending calls ----------------------------------------------------

using Format = PolylineEncoder::Format;
using Order = PolylineEncoder::Order;
using Sums = PolylineEncoder::Sums;

// The caller's string or list, in one of three states before each run:
// empty, holding something at full capacity, or holding something with room
// for all that a call appends.
enum class State { empty, full, roomy };
const State kStates[] = {State::empty, State::full, State::roomy};

template <typename T> struct Output {
    T prefix;
    State state;
    T out{};
    T before{};
    std::size_t capacity = 0;

    void reset()
    {
        T fresh; // assigning an empty string would keep the storage
        out.swap(fresh);
        if (state != State::empty) {
            out = prefix;
            out.shrink_to_fit();
            if (state == State::roomy) {
                out.reserve(prefix.size() + 100000);
            }
        }
        before = out;
        capacity = out.capacity();
    }
    bool unchanged() const { return same(out, before) && out.capacity() == capacity; }
    Subject subject()
    {
        return {[this] { reset(); }, [this] { return unchanged(); }};
    }

    static bool same(const std::string& a, const std::string& b) { return a == b; }
    static bool same(const Polyline& a, const Polyline& b) { return sameBits(a, b); }
};

const Format kFormats[] = {
    Format{},
    Format{0, Order::lngLat, Sums::units},
    Format{6, Order::latLng, Sums::units},
    Format{6, Order::lngLat, Sums::degrees},
};

// The allocations of one clean run of `call` on `output`, and their largest.
template <typename T, typename F> Run cleanRun(Output<T>& output, F call)
{
    output.reset();
    return runFailing(0, call);
}

TEST(AllocationFailure, AppendingCallsAllocateOnlyTheOutputsGrowth)
{
    // Short lists (a stack buffer's worth: 128 points) allocate nothing but
    // the growth of the output, exactly once, and nothing at all when it has
    // the room. An empty output grows to exactly its new size; one that holds
    // something to at least twice its capacity, so that many appends to one
    // output stay linear. A long list's encoding may add one scratch buffer;
    // decoding needs none at any length.
    for (const std::size_t n : {1u, 2u, 10u, 64u, 128u, 1000u}) {
        const bool shortList = n <= 128;
        const Polyline points = track(n);
        for (const Format& format : kFormats) {
            for (const State state : kStates) {
                Output<std::string> text{kText, state};
                const auto encoded = cleanRun(text, [&] {
                    PolylineEncoder::encodeTo(text.out, &points[0].first, points.size(), format);
                });
                ASSERT_EQ(encoded.outcome, Outcome::returned);
                const std::size_t chars = text.out.size() - text.before.size();
                const bool grows = text.out.size() > text.capacity;
                const std::size_t growth = grows ? 1 : 0;
                if (shortList) {
                    EXPECT_EQ(encoded.allocations, growth) << n;
                } else {
                    EXPECT_LE(encoded.allocations, growth + 1) << n;
                }
                if (grows && text.before.empty()) {
                    // As a new string reserved to the size (libstdc++ gives a
                    // first heap buffer 30 characters at least, libc++ rounds up).
                    std::string exact;
                    exact.reserve(text.out.size());
                    EXPECT_EQ(text.out.capacity(), exact.capacity()) << n;
                } else if (grows) {
                    EXPECT_GE(text.out.capacity(), std::max(text.out.size(), 2 * text.capacity))
                        << n;
                } else {
                    EXPECT_EQ(text.out.capacity(), text.capacity) << n;
                }

                const std::string coords = text.out.substr(text.before.size(), chars);
                Output<Polyline> list{kList, state};
                const auto decoded =
                    cleanRun(list, [&] { PolylineEncoder::decodeTo(list.out, coords, format); });
                ASSERT_EQ(decoded.outcome, Outcome::returned);
                ASSERT_EQ(list.out.size(), list.before.size() + n);
                const bool listGrows = list.out.size() > list.capacity;
                EXPECT_EQ(decoded.allocations, listGrows ? 1u : 0u) << n;
                const std::size_t grown = list.before.empty()
                                              ? list.out.size()
                                              : std::max(list.out.size(), 2 * list.capacity);
                EXPECT_EQ(list.out.capacity(), listGrows ? grown : list.capacity) << n;
                if (listGrows) {
                    EXPECT_EQ(decoded.largest, grown * sizeof(list.out[0])) << n;
                }
            }
        }
        // A reused output: cleared, then appended to again, allocates nothing.
        std::string text;
        Polyline list;
        PolylineEncoder::encodeTo(text, points);
        PolylineEncoder::decodeTo(list, text);
        const std::string coords = text;
        const auto again = runFailing(0, [&] {
            text.clear();
            list.clear();
            PolylineEncoder::encodeTo(text, points);
            PolylineEncoder::decodeTo(list, coords, Format{5, Order::lngLat, Sums::units});
        });
        EXPECT_LE(again.allocations, shortList ? 0u : 1u) << n;
        EXPECT_EQ(text, coords);
    }
}

TEST(AllocationFailure, AppendingCallsChangeNothingWhenAnAllocationFails)
{
    Polyline bad = track(1000);
    bad[900].second = std::numeric_limits<double>::quiet_NaN();
    const Polyline shortBad{{1.0, 2.0}, {std::numeric_limits<double>::infinity(), 0.0}};
    for (const Format& format : kFormats) {
        for (const State state : kStates) {
            for (const std::size_t n : {10u, 1000u}) {
                SCOPED_TRACE("precision " + std::to_string(format.precision) + ", state " +
                             std::to_string(static_cast<int>(state)) + ", " + std::to_string(n) +
                             " points");
                const Polyline points = track(n);
                Output<std::string> text{kText, state};
                const Subject textSubject = text.subject();
                failEachAllocation([&] { PolylineEncoder::encodeTo(text.out, points, format); },
                                   Outcome::returned, &textSubject);
                failEachAllocation(
                    [&] {
                        PolylineEncoder::encodeTo(text.out, &points[0].first, points.size(),
                                                  format);
                    },
                    Outcome::returned, &textSubject);

                const std::string coords = PolylineEncoder::encode(points, format.precision);
                Output<Polyline> list{kList, state};
                const Subject listSubject = list.subject();
                failEachAllocation([&] { PolylineEncoder::decodeTo(list.out, coords, format); },
                                   Outcome::returned, &listSubject);
                // Failures, whose messages allocate: a cut value, an odd count.
                for (const std::string& cut : {coords + "_", coords + "?"}) {
                    failEachAllocation([&] { PolylineEncoder::decodeTo(list.out, cut, format); },
                                       Outcome::outOfRange, &listSubject);
                    EXPECT_TRUE(list.unchanged());
                }
                failEachAllocation(
                    [&] {
                        PolylineEncoder::decodeTo(list.out, coords,
                                                  Format{7, format.order, format.sums});
                    },
                    Outcome::invalidArgument, &listSubject);
                EXPECT_TRUE(list.unchanged());
            }
            Output<std::string> text{kText, state};
            const Subject textSubject = text.subject();
            for (const Polyline& refused : {bad, shortBad}) {
                failEachAllocation([&] { PolylineEncoder::encodeTo(text.out, refused, format); },
                                   Outcome::invalidArgument, &textSubject);
                EXPECT_TRUE(text.unchanged());
            }
            failEachAllocation(
                [&] {
                    PolylineEncoder::encodeTo(text.out, shortBad,
                                              Format{-1, format.order, format.sums});
                },
                Outcome::invalidArgument, &textSubject);
            EXPECT_TRUE(text.unchanged());
        }
    }
}

} // namespace

namespace {

// The column calls: a failed allocation anywhere leaves each output exactly
// as it was, capacity included, and releases the rest.
TEST(AllocationFailure, ColumnCallsKeepTheOutputsWhenAnAllocationFails)
{
    std::vector<Polyline> lines;
    for (const std::size_t n : {10u, 0u, 3u, 1000u, 10u}) {
        lines.push_back(track(n));
    }
    std::vector<double> coords;
    std::vector<std::size_t> bounds{0};
    for (const Polyline& line : lines) {
        for (const auto& point : line) {
            coords.push_back(point.first);
            coords.push_back(point.second);
        }
        bounds.push_back(bounds.back() + line.size());
    }
    for (const Format& format : kFormats) {
        SCOPED_TRACE("precision " + std::to_string(format.precision));
        std::vector<std::string> strings;
        for (const Polyline& line : lines) {
            strings.push_back(PolylineEncoder::encode(line, format.precision));
        }
        std::vector<std::string_view> views(strings.begin(), strings.end());

        std::vector<double> decoded;
        std::vector<std::size_t> ends;
        const Subject columns{[&] {
                                  // New ones: the clean run's growth not kept.
                                  std::vector<double>{1.0, 2.0}.swap(decoded);
                                  std::vector<std::size_t>{1}.swap(ends);
                              },
                              [&] {
                                  return decoded == std::vector<double>{1.0, 2.0} &&
                                         ends == std::vector<std::size_t>{1};
                              }};
        failEachAllocation(
            [&] { PolylineEncoder::decodeMany(decoded, ends, views.data(), views.size(), format); },
            Outcome::returned, &columns);
        const std::string cut = strings[3] + "_";
        views[3] = cut; // a long line that ends inside a value
        failEachAllocation(
            [&] { PolylineEncoder::decodeMany(decoded, ends, views.data(), views.size(), format); },
            Outcome::outOfRange, &columns);

        std::string text;
        const Subject textColumns{
            [&] {
                std::string("abc").swap(text);
                std::vector<std::size_t>{3}.swap(ends);
            },
            [&] { return text == "abc" && ends == std::vector<std::size_t>{3}; }};
        failEachAllocation(
            [&] {
                PolylineEncoder::encodeMany(text, ends, coords.data(), bounds.data(), lines.size(),
                                            format);
            },
            Outcome::returned, &textColumns);
        std::vector<double> bad = coords;
        bad[2 * bounds[3] + 1] = std::numeric_limits<double>::quiet_NaN();
        failEachAllocation(
            [&] {
                PolylineEncoder::encodeMany(text, ends, bad.data(), bounds.data(), lines.size(),
                                            format);
            },
            Outcome::invalidArgument, &textColumns);
    }
}

} // namespace
