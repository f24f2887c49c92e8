// polylineencoder_bench - the library against the plain form, side by side.
//
// Every benchmark runs twice, as "<name>/library" and "<name>/plain", on the
// same data generated from fixed seeds. After the run a summary gives, per
// pair, both speeds and the library's ratio to the plain form (from the
// medians when --benchmark_repetitions is given), and its floor where one
// is set. The floors are figures, not checks: a ratio below its floor is
// marked in the summary, and the run still succeeds. The per-path benchmark
// is paths_bench.cpp.
//
// Reproduce: cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
//   -DPOLYLINEENCODER_BUILD_BENCHMARKS=ON && cmake --build build-bench &&
//   ./build-bench/bench/polylineencoder_bench --benchmark_repetitions=5

#include "bench_common.h"
#include "plain_codec.h"

#include <polylineencoder.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using bench::dataset;
using bench::Dataset;
using bench::setCounters;
using Polyline = PolylineEncoder::Polyline;

// --- the operations, as the library and as the plain form ------------------

// Both sides are called through the same kind of indirect call, so that the
// plain form (compiled into this program) is not inlined into the loops
// while the library is called across the shared library's boundary.
struct Codec {
    std::function<std::string(const Polyline&)> encode;
    std::function<Polyline(const std::string&)> decode;
    std::function<void(const std::string&)> validate;
    std::function<std::string(double)> encodeValue;
    std::function<double(const std::string&, std::size_t&)> decodeValue;
};

const Codec library{
    [](const Polyline& p) { return PolylineEncoder::encode(p); },
    [](const std::string& s) { return PolylineEncoder::decode(s); },
    [](const std::string& s) { PolylineEncoder::validate(s); },
    [](double v) { return PolylineEncoder::encodeValue(v); },
    [](const std::string& s, std::size_t& i) { return PolylineEncoder::decodeValue(s, i); }};
const Codec plainForm{
    [](const Polyline& p) { return plain::encodeList(p, plain::s_presision); },
    [](const std::string& s) { return plain::decodeList(s, plain::s_presision); },
    [](const std::string& s) { plain::validate(s); },
    [](double v) { return plain::encodeValue(v); },
    [](const std::string& s, std::size_t& i) { return plain::decodeValue(s, i); }};

void listEncode(benchmark::State& state, const Codec* codec, const char* name)
{
    const Dataset& d = dataset(name);
    for (auto _ : state) {
        for (const Polyline& p : d.lists) {
            benchmark::DoNotOptimize(codec->encode(p));
        }
    }
    setCounters(state, d);
}

void listDecode(benchmark::State& state, const Codec* codec, const char* name)
{
    const Dataset& d = dataset(name);
    for (auto _ : state) {
        for (const std::string& s : d.encoded) {
            benchmark::DoNotOptimize(codec->decode(s));
        }
    }
    setCounters(state, d);
}

void validate(benchmark::State& state, const Codec* codec, const char* name)
{
    const Dataset& d = dataset(name);
    for (auto _ : state) {
        for (const std::string& s : d.encoded) {
            codec->validate(s);
            benchmark::ClobberMemory();
        }
    }
    setCounters(state, d);
}

// addPoint for every point, then encode(); the plain form encodes the same
// collected points with its list encoder.
void collector(benchmark::State& state, const Codec* codec, const char* name)
{
    const Dataset& d = dataset(name);
    for (auto _ : state) {
        for (const Polyline& p : d.lists) {
            PolylineEncoder encoder;
            for (const auto& point : p) {
                encoder.addPoint(point.first, point.second);
            }
            benchmark::DoNotOptimize(codec == &library ? encoder.encode()
                                                       : codec->encode(encoder.polyline()));
        }
    }
    setCounters(state, d);
}

// The single-value operations over the track's latitude offsets.
void valueEncode(benchmark::State& state, const Codec* codec, const char*)
{
    const Polyline& track = dataset("track").lists[0];
    std::vector<double> offsets;
    std::size_t bytes = 0;
    for (std::size_t k = 1; k < track.size(); ++k) {
        offsets.push_back(track[k].first - track[k - 1].first);
        bytes += plain::encodeValue(offsets.back()).size();
    }
    for (auto _ : state) {
        for (const double v : offsets) {
            benchmark::DoNotOptimize(codec->encodeValue(v));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["values/s"] = benchmark::Counter(static_cast<double>(offsets.size()) *
                                                        static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void valueDecode(benchmark::State& state, const Codec* codec, const char*)
{
    const std::string& s = dataset("track").encoded[0];
    for (auto _ : state) {
        std::size_t i = 0;
        while (i < s.size()) {
            benchmark::DoNotOptimize(codec->decodeValue(s, i));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(s.size()) * state.iterations());
    state.counters["values/s"] =
        benchmark::Counter(2.0 * static_cast<double>(dataset("track").points) *
                               static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// --- registration and the summary -------------------------------------

// The ratios expected of the library's default path on a machine with
// AVX-512, by benchmark name: figures printed beside the measured ratios (a
// shared machine varies by 10-20% between runs), never a pass or a fail.
const std::map<std::string, double> floors = {
    {"encode/track", 5.0}, {"encode/global", 8.0}, {"encode/10-point", 4.0},
    {"decode/track", 3.0}, {"decode/global", 2.5}, {"decode/10-point", 2.2},
};

using Body = void (*)(benchmark::State&, const Codec*, const char*);

void registerPair(const std::string& name, Body body, const char* data)
{
    benchmark::RegisterBenchmark((name + "/library").c_str(), body, &library, data)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/plain").c_str(), body, &plainForm, data)
        ->Unit(benchmark::kMillisecond);
}

void registerAll()
{
    for (const char* data : {"track", "global", "10-point"}) {
        registerPair(std::string("encode/") + data, listEncode, data);
        registerPair(std::string("decode/") + data, listDecode, data);
        registerPair(std::string("validate/") + data, validate, data);
    }
    registerPair("collector/track", collector, "track");
    registerPair("collector/10-point", collector, "10-point");
    registerPair("value-encode/track", valueEncode, "track");
    registerPair("value-decode/track", valueDecode, "track");
}

// --- the calls that append: reused output against new output --------------
//
// decodeTo into one list that is cleared and reused, against decode returning
// a new list and against the plain form; encodeTo into one string likewise;
// and decodeTo with Sums::units against Sums::degrees. Each is a benchmark of
// its own ("calls/..."), run side by side with the others; the summary gives
// the ratios with the figures they aim at (figures, not checks).

void decodeReused(benchmark::State& state, const char* name)
{
    const Dataset& d = dataset(name);
    Polyline out;
    for (auto _ : state) {
        for (const std::string& s : d.encoded) {
            out.clear();
            PolylineEncoder::decodeTo(out, s);
            benchmark::DoNotOptimize(out.data());
        }
    }
    setCounters(state, d);
}

void decodeNew(benchmark::State& state, const char* name)
{
    const Dataset& d = dataset(name);
    for (auto _ : state) {
        for (const std::string& s : d.encoded) {
            benchmark::DoNotOptimize(PolylineEncoder::decode(s));
        }
    }
    setCounters(state, d);
}

void encodeReused(benchmark::State& state, const char* name)
{
    const Dataset& d = dataset(name);
    std::string out;
    for (auto _ : state) {
        for (const Polyline& p : d.lists) {
            out.clear();
            PolylineEncoder::encodeTo(out, p);
            benchmark::DoNotOptimize(out.data());
        }
    }
    setCounters(state, d);
}

void encodeNew(benchmark::State& state, const char* name)
{
    const Dataset& d = dataset(name);
    for (auto _ : state) {
        for (const Polyline& p : d.lists) {
            benchmark::DoNotOptimize(PolylineEncoder::encode(p));
        }
    }
    setCounters(state, d);
}

// The column calls on the same lines: every string decoded into one array of
// coordinates and its offsets, every list encoded into one text and its
// offsets, the outputs cleared and reused as decodeTo's and encodeTo's are.
// A dataset's lists as the column calls take them: every point's two
// doubles, and each line's first point (then the end).
struct Column {
    std::vector<double> coords;
    std::vector<std::size_t> bounds{0};
};

Column columnOf(const Dataset& d)
{
    Column c;
    for (const Polyline& p : d.lists) {
        for (const auto& point : p) {
            c.coords.push_back(point.first);
            c.coords.push_back(point.second);
        }
        c.bounds.push_back(c.bounds.back() + p.size());
    }
    return c;
}

void decodeMany(benchmark::State& state, const char* name)
{
    const Dataset& d = dataset(name);
    const std::vector<std::string_view> strings(d.encoded.begin(), d.encoded.end());
    std::vector<double> coords;
    std::vector<std::size_t> offsets;
    for (auto _ : state) {
        coords.clear();
        offsets.clear();
        PolylineEncoder::decodeMany(coords, offsets, strings.data(), strings.size(),
                                    PolylineEncoder::Format{});
        benchmark::DoNotOptimize(coords.data());
    }
    setCounters(state, d);
}

void encodeMany(benchmark::State& state, const char* name)
{
    const Dataset& d = dataset(name);
    const Column column = columnOf(d);
    std::string text;
    std::vector<std::size_t> offsets;
    for (auto _ : state) {
        text.clear();
        offsets.clear();
        PolylineEncoder::encodeMany(text, offsets, column.coords.data(), column.bounds.data(),
                                    d.lists.size(), PolylineEncoder::Format{});
        benchmark::DoNotOptimize(text.data());
    }
    setCounters(state, d);
}

// The same two comparisons, pass by pass. The host's speed changes over
// seconds, and the benchmarks above time each call in a window of its own:
// two runs of the same code gave ratios of 1.3 and 2.6. Here each iteration
// runs one pass of the single calls and one of the column call over the same
// lines, in an order that alternates, and the "ratio" counter is the fastest
// single pass over the fastest column pass.
template <typename Single, typename Column>
void pairedPasses(benchmark::State& state, const Dataset& d, Single single, Column column)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration fastest[2] = {Clock::duration::max(), Clock::duration::max()};
    bool singleFirst = true;
    for (auto _ : state) {
        for (const bool runSingle : {singleFirst, !singleFirst}) {
            const Clock::time_point start = Clock::now();
            if (runSingle) {
                single();
            } else {
                column();
            }
            Clock::duration& best = fastest[runSingle ? 0 : 1];
            best = std::min(best, Clock::now() - start);
        }
        singleFirst = !singleFirst;
    }
    setCounters(state, d);
    state.counters["ratio"] = std::chrono::duration<double>(fastest[0]).count() /
                              std::chrono::duration<double>(fastest[1]).count();
}

void decodePaired(benchmark::State& state, const char* name)
{
    const Dataset& d = dataset(name);
    const std::vector<std::string_view> strings(d.encoded.begin(), d.encoded.end());
    Polyline out;
    std::vector<double> coords;
    std::vector<std::size_t> offsets;
    pairedPasses(
        state, d,
        [&] {
            for (const std::string& s : d.encoded) {
                out.clear();
                PolylineEncoder::decodeTo(out, s);
                benchmark::DoNotOptimize(out.data());
            }
        },
        [&] {
            coords.clear();
            offsets.clear();
            PolylineEncoder::decodeMany(coords, offsets, strings.data(), strings.size(),
                                        PolylineEncoder::Format{});
            benchmark::DoNotOptimize(coords.data());
        });
}

void encodePaired(benchmark::State& state, const char* name)
{
    const Dataset& d = dataset(name);
    const Column column = columnOf(d);
    std::string out;
    std::string text;
    std::vector<std::size_t> offsets;
    pairedPasses(
        state, d,
        [&] {
            for (const Polyline& p : d.lists) {
                out.clear();
                PolylineEncoder::encodeTo(out, p);
                benchmark::DoNotOptimize(out.data());
            }
        },
        [&] {
            text.clear();
            offsets.clear();
            PolylineEncoder::encodeMany(text, offsets, column.coords.data(), column.bounds.data(),
                                        d.lists.size(), PolylineEncoder::Format{});
            benchmark::DoNotOptimize(text.data());
        });
}

// The plain form, called as the library is (across a std::function).
void decodePlain(benchmark::State& state, const char* name)
{
    listDecode(state, &plainForm, name);
}

void encodePlain(benchmark::State& state, const char* name)
{
    listEncode(state, &plainForm, name);
}

// decodeTo into one list, summed as `sums` says.
template <PolylineEncoder::Sums sums> void decodeSums(benchmark::State& state, const char* name)
{
    const Dataset& d = dataset(name);
    const PolylineEncoder::Format format{5, PolylineEncoder::Order::latLng, sums};
    Polyline out;
    for (auto _ : state) {
        for (const std::string& s : d.encoded) {
            out.clear();
            PolylineEncoder::decodeTo(out, s, format);
            benchmark::DoNotOptimize(out.data());
        }
    }
    setCounters(state, d);
}

// The ratios the summary gives: the first benchmark's speed over the
// second's, and the figure it aims at.
struct CallRatio {
    const char* faster;
    const char* than;
    double aim;
};
const CallRatio kCallRatios[] = {
    {"calls/decodeTo-reused/10-point", "calls/decode-new/10-point", 2.0},
    {"calls/decodeTo-reused/10-point", "calls/decode-plain/10-point", 6.0},
    {"calls/encodeTo-reused/10-point", "calls/encode-new/10-point", 2.0},
    {"calls/encodeTo-reused/10-point", "calls/encode-plain/10-point", 8.0},
    {"calls/decodeTo-units/track", "calls/decodeTo-degrees/track", 1.0},
    // At most 0.6 times the time of the same lines one call each.
    {"calls/decodeMany/10-point", "calls/decodeTo-reused/10-point", 1.0 / 0.6},
    {"calls/encodeMany/10-point", "calls/encodeTo-reused/10-point", 1.0 / 0.6},
};

void registerCalls()
{
    using CallBody = void (*)(benchmark::State&, const char*);
    const std::pair<const char*, CallBody> calls[] = {
        {"calls/decodeTo-reused/10-point", decodeReused},
        {"calls/decode-new/10-point", decodeNew},
        {"calls/decode-plain/10-point", decodePlain},
        {"calls/encodeTo-reused/10-point", encodeReused},
        {"calls/decodeMany/10-point", decodeMany},
        {"calls/encodeMany/10-point", encodeMany},
        {"calls/encode-new/10-point", encodeNew},
        {"calls/encode-plain/10-point", encodePlain},
        {"calls/decodeTo-units/track", decodeSums<PolylineEncoder::Sums::units>},
        {"calls/decodeTo-degrees/track", decodeSums<PolylineEncoder::Sums::degrees>},
        {"calls/decodeMany-paired/10-point", decodePaired},
        {"calls/encodeMany-paired/10-point", encodePaired},
    };
    for (const auto& call : calls) {
        const std::string name = call.first;
        benchmark::RegisterBenchmark(call.first, call.second,
                                     name.compare(name.size() - 5, 5, "track") == 0 ? "track"
                                                                                    : "10-point")
            ->Unit(benchmark::kMillisecond);
    }
}

// Prints the usual table, and after it the library-to-plain summary.
class SummaryReporter : public bench::FiguresReporter {
public:
    using FiguresReporter::FiguresReporter;

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        bool allMet = true;
        std::printf("\n%-20s %12s %12s %14s %14s %8s %7s\n", "library vs plain", "lib MB/s",
                    "plain MB/s", "lib points/s", "plain points/s", "ratio", "floor");
        for (const auto& entry : figures()) {
            const std::string& name = entry.first;
            if (name.size() < 8 || name.compare(name.size() - 8, 8, "/library") != 0) {
                continue;
            }
            const std::string base = name.substr(0, name.size() - 8);
            const auto plainRun = figures().find(base + "/plain");
            if (plainRun == figures().end()) {
                continue;
            }
            const bench::Figures& lib = entry.second;
            const bench::Figures& ref = plainRun->second;
            const double ratio = ref.time / lib.time;
            const auto floor = floors.find(base);
            std::printf("%-20s %12.1f %12.1f %14.3g %14.3g %7.2fx", base.c_str(), lib.bytes / 1e6,
                        ref.bytes / 1e6, lib.points, ref.points, ratio);
            if (floor != floors.end()) {
                const bool met = ratio >= floor->second;
                allMet = allMet && met;
                std::printf(" %6.1fx%s", floor->second, met ? "" : "  BELOW THE FLOOR");
            }
            std::printf("\n");
        }
        std::printf("%s\n", allMet ? "all floors met" : "some floors not met");
        printCallRatios();
    }

private:
    // The appending calls' ratios (see kCallRatios), with per-call times on
    // the 10-point lists.
    void printCallRatios() const
    {
        std::printf("\n%-32s %-30s %10s %10s %7s %6s\n", "call", "against", "ms", "ms", "ratio",
                    "aim");
        for (const CallRatio& r : kCallRatios) {
            const auto a = figures().find(r.faster);
            const auto b = figures().find(r.than);
            if (a == figures().end() || b == figures().end()) {
                continue;
            }
            std::printf("%-32s %-30s %10.3f %10.3f %6.2fx %5.1fx\n", r.faster, r.than,
                        a->second.time, b->second.time, b->second.time / a->second.time, r.aim);
        }
        for (const char* name :
             {"calls/decodeMany-paired/10-point", "calls/encodeMany-paired/10-point"}) {
            const auto run = figures().find(name);
            if (run != figures().end()) {
                std::printf("%-32s %-30s %10s %10s %6.2fx %5.1fx\n", name,
                            "its single calls, pass by pass", "", "", run->second.ratio, 1.0 / 0.6);
            }
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    bench::steadyAllocator();
    registerAll();
    registerCalls();
    return bench::runBenchmarks<SummaryReporter>(argc, argv);
}
