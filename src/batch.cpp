// batch.cpp - the column calls: decodeMany and encodeMany.
//
// The format is checked and the path taken once per call; the path's loop
// reads the lines (see codec_core.h), and gives `coords` its room. The
// encoder's `text` is given room for kCharsPerPoint characters a point
// first: road-like and random tracks take 5 to 8, no point more than 14, so
// it grows at most once more (to at least twice its capacity). A line that
// fails cuts the outputs back to their sizes, and its exception is thrown
// again, of the same type, with the line's number before its message.

#include "polylineencoder.h"

#include "codec_paths.h"
#include "plain_codec.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace detail = polylineencoder_detail;

namespace {

constexpr std::size_t kCharsPerPoint = 8;

detail::Layout layoutOf(const PolylineEncoder::Format& format)
{
    detail::Layout layout;
    layout.scale = plain::scaleFor(format.precision); // throws for a bad precision
    layout.lngLat = format.order == PolylineEncoder::Order::lngLat;
    layout.unitSums = format.sums == PolylineEncoder::Sums::units;
    return layout;
}

std::string lineMessage(std::size_t line, const char* what)
{
    return "line " + std::to_string(line) + ": " + what;
}

// Room for `extra` more elements: none if there is room, otherwise exactly
// the new size or twice the capacity, whichever is more, so that many calls
// appending to one output stay linear in time.
template <typename Container> void makeRoom(Container& out, std::size_t extra)
{
    const std::size_t needed = out.size() + extra;
    if (needed > out.capacity()) {
        out.reserve(std::max(needed, 2 * out.capacity()));
    }
}

// Runs call(), which reads line after line and sets `line` to each; on any
// exception cuts the outputs back to their sizes before it, and throws a
// std::invalid_argument or std::out_of_range again with the line named.
template <typename Values, typename Call>
void lineByLine(Values& values, std::vector<std::size_t>& offsets, Call call)
{
    const std::size_t valuesSize = values.size();
    const std::size_t offsetsSize = offsets.size();
    std::size_t line = 0;
    try {
        call(line);
    } catch (const std::out_of_range& e) {
        values.resize(valuesSize); // smaller: cannot throw
        offsets.resize(offsetsSize);
        throw std::out_of_range(lineMessage(line, e.what()));
    } catch (const std::invalid_argument& e) {
        values.resize(valuesSize);
        offsets.resize(offsetsSize);
        throw std::invalid_argument(lineMessage(line, e.what()));
    } catch (...) {
        values.resize(valuesSize);
        offsets.resize(offsetsSize);
        throw;
    }
}

} // namespace

void PolylineEncoder::decodeMany(std::vector<double>& coords, std::vector<std::size_t>& offsets,
                                 const std::string_view* strings, std::size_t count,
                                 const Format& format)
{
    const detail::Layout layout = layoutOf(format);
    if (coords.size() % 2 != 0) {
        throw std::invalid_argument("coords.size() % 2 == 0");
    }
    const detail::CodecPath& path = detail::activePath();
    lineByLine(coords, offsets, [&](std::size_t& line) {
        path.decodeMany(coords, offsets, strings, count, layout, line);
    });
}

void PolylineEncoder::encodeMany(std::string& text, std::vector<std::size_t>& offsets,
                                 const double* coords, const std::size_t* pointOffsets,
                                 std::size_t lines, const Format& format)
{
    const detail::Layout layout = layoutOf(format);
    const detail::CodecPath& path = detail::activePath();
    for (std::size_t i = 0; i < lines; ++i) {
        if (pointOffsets[i + 1] < pointOffsets[i]) {
            throw std::invalid_argument(lineMessage(i, "pointOffsets[i] <= pointOffsets[i + 1]"));
        }
    }
    const std::size_t points = lines == 0 ? 0 : pointOffsets[lines] - pointOffsets[0];
    makeRoom(text, kCharsPerPoint * points);
    makeRoom(offsets, lines);
    lineByLine(text, offsets, [&](std::size_t& line) {
        path.encodeMany(text, offsets, coords, pointOffsets, lines, layout, line);
    });
}
