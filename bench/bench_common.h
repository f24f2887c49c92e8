// bench_common.h - what the benchmarks share: the datasets, generated from
// fixed seeds, their counters, and a reporter that keeps one figure per
// benchmark for the summary a benchmark prints after its run.

#ifndef POLYLINEENCODER_BENCH_COMMON_H
#define POLYLINEENCODER_BENCH_COMMON_H

#include "plain_codec.h"

#include <polylineencoder.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace bench {

using Polyline = PolylineEncoder::Polyline;

// --- data --------------------------------------------------------------

// A road-like track from `start`: steps of 3 m to 300 m (log-uniform) along
// a slowly turning heading, so most offsets take one or two characters.
inline Polyline roadTrack(std::mt19937_64& rng, std::size_t n, double lat, double lng)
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

inline Dataset makeDataset(std::vector<Polyline> lists)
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

// The datasets by name: "track" (1,000,000 road-like points), "global"
// (200,000 points uniformly over the globe) and "10-point" (100,000 road-like
// polylines of 10 points each).
const char* const kDatasetNames[] = {"track", "global", "10-point"};

inline const Dataset& dataset(const std::string& name)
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

// Bytes (of encoded text) and points per second over a whole dataset.
inline void setCounters(benchmark::State& state, const Dataset& d)
{
    const auto iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(d.bytes) * state.iterations());
    state.counters["points/s"] =
        benchmark::Counter(static_cast<double>(d.points) * iterations, benchmark::Counter::kIsRate);
}

// A steady allocator, as in a long-running process: large blocks come from
// the heap and stay there, so that no run pays for fresh pages depending on
// what ran before it (both sides allocate their results).
inline void steadyAllocator()
{
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

// --- figures for the summary --------------------------------------------

// One benchmark's figures: the median if the run is repeated, else the run.
struct Figures {
    double time = 0.0;
    double bytes = 0.0;  // per second
    double points = 0.0; // points (or values) per second
    double ratio = 0.0;  // the "ratio" counter, where a benchmark sets one
    bool fromMedian = false;
};

// Prints the usual table and keeps each benchmark's figures, by name, for
// the summary that a subclass prints in Finalize().
class FiguresReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median) {
                Figures& f = m_figures[run.run_name.function_name];
                if (median || !f.fromMedian) {
                    f = {run.GetAdjustedRealTime(), counter(run, "bytes_per_second"),
                         counter(run, "points/s") + counter(run, "values/s"), counter(run, "ratio"),
                         median};
                }
            }
        }
    }

protected:
    const std::map<std::string, Figures>& figures() const { return m_figures; }

private:
    static double counter(const Run& run, const char* name)
    {
        const auto c = run.counters.find(name);
        return c == run.counters.end() ? 0.0 : c->second.value;
    }

    std::map<std::string, Figures> m_figures;
};

// Runs the registered benchmarks with a `Reporter` (a FiguresReporter),
// with colours only on a terminal.
template <typename Reporter> int runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Reporter reporter(isatty(fileno(stdout)) != 0 ? benchmark::ConsoleReporter::OO_Defaults
                                                  : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace bench

#endif // POLYLINEENCODER_BENCH_COMMON_H
