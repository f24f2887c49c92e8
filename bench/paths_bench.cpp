// polylineencoder_paths_bench - every codec path this CPU runs, forced,
// against the plain form (src/plain_codec.h), side by side in one run.
//
// It links the implementation's objects and calls each path of the path
// table directly, so one run measures all of them on the same data. Per
// dataset and operation (encode, decode, validate) it runs
// "<operation>/<dataset>/plain" and "<operation>/<dataset>/<path>" for each
// path this CPU supports. After the run a summary gives, per operation and
// dataset, each side's MB/s (of encoded text) and points per second, and its
// ratio to the plain form (from the medians when --benchmark_repetitions is
// given). There are no floors here: the ratios are figures. Before timing,
// it checks that every path gives the plain form's strings and doubles on
// every dataset, and fails if one does not.
//
// `--write-datasets=DIR` writes the datasets instead, as DIR/<dataset>.json
// ({"lists": [[[lat, lng], ...], ...], "encoded": ["...", ...]}, doubles
// exactly), so that bench/peers.sh runs other libraries on the same data.
//
// Reproduce: cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
//   -DPOLYLINEENCODER_BUILD_BENCHMARKS=ON && cmake --build build-bench &&
//   taskset -c 7 ./build-bench/bench/polylineencoder_paths_bench --benchmark_repetitions=9

#include "bench_common.h"
#include "codec_paths.h"
#include "plain_codec.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using bench::dataset;
using bench::Dataset;
using bench::setCounters;
using Polyline = PolylineEncoder::Polyline;
namespace detail = polylineencoder_detail;

// --- the operations: one path, or the plain form where `path` is null -----

// The plain form is called out of line, as the paths are through the
// table's pointers, so that neither side is inlined into the loop.
[[gnu::noinline]] std::string plainEncode(const Polyline& points)
{
    return plain::encodeList(points, plain::s_presision);
}

[[gnu::noinline]] Polyline plainDecode(const std::string& coords)
{
    return plain::decodeList(coords, plain::s_presision);
}

[[gnu::noinline]] void plainValidate(const std::string& coords)
{
    plain::validate(coords);
}

// Each result is a new string or list, grown as encode() and decode() grow
// theirs.
detail::Layout newResult()
{
    detail::Layout layout;
    layout.newResult = true;
    return layout;
}

void encode(benchmark::State& state, const detail::CodecPath* path, const char* name)
{
    const Dataset& d = dataset(name);
    for (auto _ : state) {
        for (const Polyline& p : d.lists) {
            if (path == nullptr) {
                benchmark::DoNotOptimize(plainEncode(p));
                continue;
            }
            benchmark::DoNotOptimize(
                path->encode(p.empty() ? nullptr : &p[0].first, p.size(), detail::Layout{}));
        }
    }
    setCounters(state, d);
}

void decode(benchmark::State& state, const detail::CodecPath* path, const char* name)
{
    const Dataset& d = dataset(name);
    for (auto _ : state) {
        for (const std::string& s : d.encoded) {
            if (path == nullptr) {
                benchmark::DoNotOptimize(plainDecode(s));
                continue;
            }
            Polyline out;
            path->decodeTo(out, s, newResult());
            benchmark::DoNotOptimize(out);
        }
    }
    setCounters(state, d);
}

void validate(benchmark::State& state, const detail::CodecPath* path, const char* name)
{
    const Dataset& d = dataset(name);
    for (auto _ : state) {
        for (const std::string& s : d.encoded) {
            if (path == nullptr) {
                plainValidate(s);
            } else {
                path->validate(s);
            }
            benchmark::ClobberMemory();
        }
    }
    setCounters(state, d);
}

// --- registration and the summary ---------------------------------------

using Body = void (*)(benchmark::State&, const detail::CodecPath*, const char*);

const struct {
    const char* name;
    Body body;
} kOperations[] = {{"encode", encode}, {"decode", decode}, {"validate", validate}};

// The paths this CPU runs, in the table's order.
std::vector<const detail::CodecPath*> supportedPaths()
{
    std::vector<const detail::CodecPath*> paths;
    for (std::size_t k = 0; k < detail::kPathCount; ++k) {
        if (detail::supported(*detail::kPaths[k])) {
            paths.push_back(detail::kPaths[k]);
        }
    }
    return paths;
}

// The path the library takes on this CPU when none is forced.
const char* defaultPath()
{
    return detail::choosePath(detail::thisCpu(), nullptr).name;
}

#if defined(__clang__)
const char* const kCompiler = "clang " __clang_version__;
#elif defined(__GNUC__)
const char* const kCompiler = "GCC " __VERSION__;
#else
const char* const kCompiler = "unknown";
#endif

void registerAll()
{
    // For the JSON output that bench/peers.sh reads.
    benchmark::AddCustomContext("default path", defaultPath());
    benchmark::AddCustomContext("compiler", kCompiler);
    for (const char* data : bench::kDatasetNames) {
        for (const auto& op : kOperations) {
            const std::string base = std::string(op.name) + "/" + data + "/";
            benchmark::RegisterBenchmark((base + "plain").c_str(), op.body, nullptr, data)
                ->Unit(benchmark::kMillisecond);
            for (const detail::CodecPath* path : supportedPaths()) {
                benchmark::RegisterBenchmark((base + path->name).c_str(), op.body, path, data)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
}

// Prints the usual table, and after it each side against the plain form.
class SummaryReporter : public bench::FiguresReporter {
public:
    using FiguresReporter::FiguresReporter;

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-20s %-10s %10s %12s %9s\n", "operation/dataset", "side", "MB/s",
                    "Mpoints/s", "vs plain");
        std::vector<std::string> sides{"plain"};
        for (const detail::CodecPath* path : supportedPaths()) {
            sides.emplace_back(path->name);
        }
        for (const char* data : bench::kDatasetNames) {
            for (const auto& op : kOperations) {
                const std::string base = std::string(op.name) + "/" + data;
                const auto ref = figures().find(base + "/plain");
                for (const std::string& side : sides) {
                    const auto f = figures().find(base + "/" + side);
                    if (f == figures().end()) {
                        continue; // filtered out
                    }
                    std::printf("%-20s %-10s %10.1f %12.1f", base.c_str(), side.c_str(),
                                f->second.bytes / 1e6, f->second.points / 1e6);
                    if (ref != figures().end()) {
                        std::printf(" %8.2fx", ref->second.time / f->second.time);
                    }
                    std::printf("\n");
                }
            }
        }
        std::printf("the library's choice on this CPU: %s\n", defaultPath());
        for (std::size_t k = 0; k < detail::kPathCount; ++k) {
            if (!detail::supported(*detail::kPaths[k])) {
                std::printf("%s: not supported by this CPU, not measured\n",
                            detail::kPaths[k]->name);
            }
        }
    }
};

// Every path's results on every dataset are the plain form's (the tests
// show it on many more inputs; this shows the figures are of right results).
bool resultsAgree()
{
    bool agree = true;
    for (const char* name : bench::kDatasetNames) {
        const Dataset& d = dataset(name);
        std::vector<Polyline> decoded;
        for (const std::string& s : d.encoded) {
            decoded.push_back(plainDecode(s));
        }
        for (const detail::CodecPath* path : supportedPaths()) {
            for (std::size_t k = 0; k < d.lists.size(); ++k) {
                const Polyline& p = d.lists[k];
                std::string text;
                path->encodeTo(text, p.empty() ? nullptr : &p[0].first, p.size(), detail::Layout{});
                Polyline points;
                path->decodeTo(points, d.encoded[k], detail::Layout{});
                // Doubles compared by their bits.
                const bool same = text == d.encoded[k] && points.size() == decoded[k].size() &&
                                  std::memcmp(points.data(), decoded[k].data(),
                                              points.size() * sizeof(Polyline::value_type)) == 0;
                if (!same) {
                    std::fprintf(stderr, "%s: %s differs from the plain form on list %zu\n",
                                 path->name, name, k);
                    agree = false;
                    break;
                }
            }
        }
    }
    return agree;
}

// --- the datasets for other programs ------------------------------------

bool writeDataset(const std::string& file, const Dataset& d)
{
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (f == nullptr) {
        return false;
    }
    std::fputs("{\"lists\": [", f);
    for (std::size_t k = 0; k < d.lists.size(); ++k) {
        std::fputs(k == 0 ? "[" : ",\n[", f);
        for (std::size_t i = 0; i < d.lists[k].size(); ++i) {
            // 17 significant digits read back as the same double.
            std::fprintf(f, "%s[%.17g,%.17g]", i == 0 ? "" : ",", d.lists[k][i].first,
                         d.lists[k][i].second);
        }
        std::fputs("]", f);
    }
    std::fputs("],\n\"encoded\": [", f);
    for (std::size_t k = 0; k < d.encoded.size(); ++k) {
        std::fputs(k == 0 ? "\"" : ",\n\"", f);
        for (const char c : d.encoded[k]) {
            if (c == '\\') { // the only character of the format that JSON escapes
                std::fputc('\\', f);
            }
            std::fputc(c, f);
        }
        std::fputs("\"", f);
    }
    std::fputs("]}\n", f);
    return std::fclose(f) == 0;
}

int writeDatasets(const std::string& dir)
{
    for (const char* name : bench::kDatasetNames) {
        const std::string file = dir + "/" + name + ".json";
        if (!writeDataset(file, dataset(name))) {
            std::perror(file.c_str());
            return 1;
        }
        std::printf("%s: %zu points, %zu bytes encoded\n", file.c_str(), dataset(name).points,
                    dataset(name).bytes);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* const option = "--write-datasets=";
    if (argc == 2 && std::strncmp(argv[1], option, std::strlen(option)) == 0) {
        return writeDatasets(argv[1] + std::strlen(option));
    }
    bench::steadyAllocator();
    if (!resultsAgree()) {
        return 1;
    }
    registerAll();
    return bench::runBenchmarks<SummaryReporter>(argc, argv);
}
