// batch.cpp - the column calls: decodeMany and encodeMany.
//
// The format is checked and the path taken once per call; the path's loop
// reads the lines and grows the outputs (see codec_core.h), and leaves them
// as they were if a line fails. Its exception is thrown again here, of the
// same type, with the line's number before its message.

#include "polylineencoder.h"

#include "codec_paths.h"
#include "plain_codec.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace detail = polylineencoder_detail;

namespace {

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

// Runs call(), which reads line after line and sets `line` to each, and
// throws its std::invalid_argument or std::out_of_range again with the line
// named.
template <typename Call> void lineByLine(Call call)
{
    std::size_t line = 0;
    try {
        call(line);
    } catch (const std::out_of_range& e) {
        throw std::out_of_range(lineMessage(line, e.what()));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(lineMessage(line, e.what()));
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
    lineByLine(
        [&](std::size_t& line) { path.decodeMany(coords, offsets, strings, count, layout, line); });
}

void PolylineEncoder::encodeMany(std::string& text, std::vector<std::size_t>& offsets,
                                 const double* coords, const std::size_t* pointOffsets,
                                 std::size_t lines, const Format& format)
{
    const detail::Layout layout = layoutOf(format);
    const detail::CodecPath& path = detail::activePath();
    // One pass with no branch per line, which the compiler widens; the first
    // line that goes backwards is looked for only if one does.
    bool backwards = false;
    for (std::size_t i = 0; i < lines; ++i) {
        backwards |= pointOffsets[i + 1] < pointOffsets[i];
    }
    for (std::size_t i = 0; backwards && i < lines; ++i) {
        if (pointOffsets[i + 1] < pointOffsets[i]) {
            throw std::invalid_argument(lineMessage(i, "pointOffsets[i] <= pointOffsets[i + 1]"));
        }
    }
    lineByLine([&](std::size_t& line) {
        path.encodeMany(text, offsets, coords, pointOffsets, lines, layout, line);
    });
}
