// column_counts.cpp - the column calls against the single calls with reused
// outputs, one pass of each over the same 10-point lines, for callgrind to
// count (repeatable where timings on a shared machine are not):
//
//   POLYLINEENCODER_FORCE_PATH=avx2 valgrind --tool=callgrind
//       --toggle-collect='decodeLineByLine()' --toggle-collect='decodeColumn()'
//       --toggle-collect='encodeLineByLine()' --toggle-collect='encodeColumn()'
//       build/bench/polylineencoder_column_counts 20000
//   callgrind_annotate --inclusive=yes callgrind.out.<pid> | grep -E 'LineByLine|Column'
//
// and divide each function's count by the lines (valgrind runs no AVX-512).

#include <polylineencoder.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Polyline = PolylineEncoder::Polyline;

struct Column {
    std::vector<Polyline> lists;
    std::vector<std::string> strings;
    std::vector<std::string_view> views;
    std::vector<double> coords;
    std::vector<std::size_t> bounds{0};
};

Column column;

// Road-like lines: steps of up to 0.003 degrees, 3 characters a value.
void makeColumn(std::size_t lines, std::size_t points)
{
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> start(-60.0, 60.0);
    std::uniform_real_distribution<double> step(-0.003, 0.003);
    for (std::size_t i = 0; i < lines; ++i) {
        Polyline line;
        double lat = start(rng);
        double lng = 2 * start(rng);
        for (std::size_t k = 0; k < points; ++k) {
            lat += step(rng);
            lng += step(rng);
            line.emplace_back(lat, lng);
            column.coords.push_back(lat);
            column.coords.push_back(lng);
        }
        column.bounds.push_back(column.bounds.back() + points);
        column.strings.push_back(PolylineEncoder::encode(line));
        column.lists.push_back(std::move(line));
    }
    column.views.assign(column.strings.begin(), column.strings.end());
}

template <typename T> void keep(const T* p)
{
    asm volatile("" : : "r"(p) : "memory");
}

} // namespace

__attribute__((noinline)) void decodeLineByLine()
{
    Polyline out;
    for (const std::string& s : column.strings) {
        out.clear();
        PolylineEncoder::decodeTo(out, s);
        keep(out.data());
    }
}

__attribute__((noinline)) void decodeColumn()
{
    std::vector<double> coords;
    std::vector<std::size_t> offsets;
    PolylineEncoder::decodeMany(coords, offsets, column.views.data(), column.views.size(),
                                PolylineEncoder::Format{});
    keep(coords.data());
}

__attribute__((noinline)) void encodeLineByLine()
{
    std::string out;
    for (const Polyline& line : column.lists) {
        out.clear();
        PolylineEncoder::encodeTo(out, line);
        keep(out.data());
    }
}

__attribute__((noinline)) void encodeColumn()
{
    std::string text;
    std::vector<std::size_t> offsets;
    PolylineEncoder::encodeMany(text, offsets, column.coords.data(), column.bounds.data(),
                                column.lists.size(), PolylineEncoder::Format{});
    keep(text.data());
}

int main(int argc, char** argv)
{
    const std::size_t lines = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
    makeColumn(lines, 10);
    decodeLineByLine();
    decodeColumn();
    encodeLineByLine();
    encodeColumn();
    std::printf("%zu lines of 10 points on the %s path\n", lines, PolylineEncoder::activePath());
    return 0;
}
