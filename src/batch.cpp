// batch.cpp - the column calls: decodeMany and encodeMany.
//
// Each line runs the codec path's decodeTo or encodeTo, the path and the
// layout taken once per call. The decoder counts every string's values
// first (one pass over the bytes, which a short decode costs little beside),
// so that `coords` grows once, exactly; each line is decoded into a small
// list that stays in the cache and copied from there. The encoder writes
// into `text` itself, which room for kCharsPerPoint characters a point is
// reserved in first: road-like and random tracks take 5 to 8, no point more
// than 14, so `text` grows at most once more. A line that fails cuts the
// outputs back to their sizes, and its exception is thrown again, of the
// same type, with the line's number before its message.

#include "polylineencoder.h"

#include "codec_paths.h"
#include "codec_shared.h"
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

// The outputs' sizes before the call, which a failure cuts them back to.
template <typename Values> class Rollback {
public:
    Rollback(Values& values, std::vector<std::size_t>& offsets)
        : m_values(values), m_offsets(offsets), m_valuesSize(values.size()),
          m_offsetsSize(offsets.size())
    {
    }
    Rollback(const Rollback&) = delete;
    Rollback& operator=(const Rollback&) = delete;

    // Runs call() for line `line`; on any exception cuts the outputs back,
    // and throws a std::invalid_argument or std::out_of_range again with the
    // line named.
    template <typename Call> void line(std::size_t line, Call call)
    {
        try {
            call();
        } catch (const std::out_of_range& e) {
            cut();
            throw std::out_of_range(lineMessage(line, e.what()));
        } catch (const std::invalid_argument& e) {
            cut();
            throw std::invalid_argument(lineMessage(line, e.what()));
        } catch (...) {
            cut();
            throw;
        }
    }

    void cut()
    {
        m_values.resize(m_valuesSize); // smaller: cannot throw
        m_offsets.resize(m_offsetsSize);
    }

private:
    Values& m_values;
    std::vector<std::size_t>& m_offsets;
    std::size_t m_valuesSize;
    std::size_t m_offsetsSize;
};

// The number of values whose last byte `s` holds.
std::size_t valuesIn(std::string_view s)
{
    std::size_t values = 0;
    for (const char c : s) {
        values += detail::closesValue(static_cast<unsigned char>(c)) ? 1 : 0;
    }
    return values;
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
    // Room for every line that decodes (one whose values are odd in number
    // throws).
    std::size_t doubles = 0;
    for (std::size_t i = 0; i < count; ++i) {
        doubles += valuesIn(strings[i]) & ~std::size_t{1};
    }
    makeRoom(coords, doubles);
    makeRoom(offsets, count);
    Rollback<std::vector<double>> rollback(coords, offsets);
    Polyline line;
    for (std::size_t i = 0; i < count; ++i) {
        line.clear();
        rollback.line(i, [&] { path.decodeTo(line, strings[i], layout); });
        if (!line.empty()) {
            const double* first = &line[0].first;
            coords.insert(coords.end(), first, first + 2 * line.size()); // within its room
        }
        offsets.push_back(coords.size() / 2);
    }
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
    Rollback<std::string> rollback(text, offsets);
    for (std::size_t i = 0; i < lines; ++i) {
        const std::size_t begin = pointOffsets[i];
        const std::size_t end = pointOffsets[i + 1];
        if (end > begin) {
            rollback.line(i, [&] { path.encodeTo(text, coords + 2 * begin, end - begin, layout); });
        }
        offsets.push_back(text.size());
    }
}
