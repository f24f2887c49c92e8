// polylineencoder_bench - the library against the plain form, side by side.
//
// Every benchmark runs twice, as "<name>/library" and "<name>/plain", on the
// same data generated from fixed seeds. After the run a summary gives, per
// pair, both speeds and the library's ratio to the plain form (from the
// medians when --benchmark_repetitions is given), and the floor it must
// reach where one is set.
//
// Reproduce: cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
//   -DPOLYLINEENCODER_BUILD_BENCHMARKS=ON && cmake --build build-bench &&
//   ./build-bench/bench/polylineencoder_bench --benchmark_repetitions=5

#include "plain_codec.h"

#include <polylineencoder.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace {

using Polyline = PolylineEncoder::Polyline;

// --- data --------------------------------------------------------------

// A road-like track from `start`: steps of 3 m to 300 m (log-uniform) along
// a slowly turning heading, so most offsets take one or two characters.
Polyline roadTrack(std::mt19937_64& rng, std::size_t n, double lat, double lng)
{
    std::uniform_real_distribution<double> turn(-0.3, 0.3);
    std::uniform_real_distribution<double> logStep(std::log(3.0), std::log(300.0));
    const double metresPerDegree = 111320.0;
    double heading = 0.0;
    Polyline points;
    points.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        points.emplace_back(lat, lng);
        heading += turn(rng);
        const double step = std::exp(logStep(rng)) / metresPerDegree;
        lat = std::max(-89.0, std::min(89.0, lat + step * std::cos(heading)));
        lng += step * std::sin(heading) / std::cos(lat * 3.14159265358979 / 180.0);
        lng = lng > 180.0 ? lng - 360.0 : (lng < -180.0 ? lng + 360.0 : lng);
    }
    return points;
}

struct Dataset {
    std::vector<Polyline> lists; // one list, or many short ones
    std::vector<std::string> encoded;
    std::size_t points = 0;
    std::size_t bytes = 0; // of encoded text
};

Dataset makeDataset(std::vector<Polyline> lists)
{
    Dataset d;
    d.lists = std::move(lists);
    for (const Polyline& p : d.lists) {
        d.encoded.push_back(plain::encodeList(p, plain::s_presision));
        d.points += p.size();
        d.bytes += d.encoded.back().size();
    }
    return d;
}

const Dataset& dataset(const std::string& name)
{
    static const std::map<std::string, Dataset> all = [] {
        std::map<std::string, Dataset> m;
        std::mt19937_64 rng(1);
        m["track"] = makeDataset({roadTrack(rng, 1000000, 52.52, 13.40)});

        std::mt19937_64 globeRng(2);
        std::uniform_real_distribution<double> lat(-90.0, 90.0);
        std::uniform_real_distribution<double> lng(-180.0, 180.0);
        Polyline globe(200000);
        for (auto& p : globe) {
            p = {lat(globeRng), lng(globeRng)};
        }
        m["global"] = makeDataset({globe});

        std::mt19937_64 shortRng(3);
        std::vector<Polyline> shortLists;
        for (int k = 0; k < 100000; ++k) {
            shortLists.push_back(roadTrack(shortRng, 10, lat(shortRng), lng(shortRng)));
        }
        m["10-point"] = makeDataset(std::move(shortLists));
        return m;
    }();
    return all.at(name);
}

void setCounters(benchmark::State& state, const Dataset& d)
{
    const auto iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(d.bytes) * state.iterations());
    state.counters["points/s"] =
        benchmark::Counter(static_cast<double>(d.points) * iterations, benchmark::Counter::kIsRate);
}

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
    [](double v) { return PolylineEncoder::encode(v); },
    [](const std::string& s, std::size_t& i) { return PolylineEncoder::decode(s, i); }};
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

// The ratios the library must reach, by benchmark name.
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
};

void registerCalls()
{
    using CallBody = void (*)(benchmark::State&, const char*);
    const std::pair<const char*, CallBody> calls[] = {
        {"calls/decodeTo-reused/10-point", decodeReused},
        {"calls/decode-new/10-point", decodeNew},
        {"calls/decode-plain/10-point", decodePlain},
        {"calls/encodeTo-reused/10-point", encodeReused},
        {"calls/encode-new/10-point", encodeNew},
        {"calls/encode-plain/10-point", encodePlain},
        {"calls/decodeTo-units/track", decodeSums<PolylineEncoder::Sums::units>},
        {"calls/decodeTo-degrees/track", decodeSums<PolylineEncoder::Sums::degrees>},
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
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // One figure per benchmark: the median if repeated, else the run.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median) {
                Figures& f = m_figures[run.run_name.function_name];
                if (median || !f.fromMedian) {
                    f = {run.GetAdjustedRealTime(), counter(run, "bytes_per_second"),
                         counter(run, "points/s") + counter(run, "values/s"), median};
                }
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        bool allMet = true;
        std::printf("\n%-20s %12s %12s %14s %14s %8s %7s\n", "library vs plain", "lib MB/s",
                    "plain MB/s", "lib points/s", "plain points/s", "ratio", "floor");
        for (const auto& entry : m_figures) {
            const std::string& name = entry.first;
            if (name.size() < 8 || name.compare(name.size() - 8, 8, "/library") != 0) {
                continue;
            }
            const std::string base = name.substr(0, name.size() - 8);
            const auto plainRun = m_figures.find(base + "/plain");
            if (plainRun == m_figures.end()) {
                continue;
            }
            const Figures& lib = entry.second;
            const Figures& ref = plainRun->second;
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
            const auto a = m_figures.find(r.faster);
            const auto b = m_figures.find(r.than);
            if (a == m_figures.end() || b == m_figures.end()) {
                continue;
            }
            std::printf("%-32s %-30s %10.3f %10.3f %6.2fx %5.1fx\n", r.faster, r.than,
                        a->second.time, b->second.time, b->second.time / a->second.time, r.aim);
        }
    }

    struct Figures {
        double time = 0.0;
        double bytes = 0.0;
        double points = 0.0;
        bool fromMedian = false;
    };

    static double counter(const Run& run, const char* name)
    {
        const auto c = run.counters.find(name);
        return c == run.counters.end() ? 0.0 : c->second.value;
    }

    std::map<std::string, Figures> m_figures;
};

} // namespace

int main(int argc, char** argv)
{
    // A steady allocator, as in a long-running process: large blocks come
    // from the heap and stay there, so that no run pays for fresh pages
    // depending on what ran before it (both sides allocate their results).
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    registerAll();
    registerCalls();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Colours only on a terminal.
    SummaryReporter reporter(isatty(fileno(stdout)) != 0 ? benchmark::ConsoleReporter::OO_Defaults
                                                         : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
