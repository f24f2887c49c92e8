// codecs.h - the codecs a fuzz target checks on each input: the class's own
// calls (the path the library chose) and, in the libFuzzer build, which
// compiles the implementation in, every codec path this CPU runs, called
// directly. The corpus replays link the shared library, which exports only
// the class: there the class's calls are the only codec.

#ifndef POLYLINEENCODER_FUZZ_CODECS_H
#define POLYLINEENCODER_FUZZ_CODECS_H

#include "codec_paths.h"

#include <polylineencoder.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

using Format = PolylineEncoder::Format;
using Path = polylineencoder_detail::CodecPath;

class Codec {
public:
    Codec() = default; // the class's calls
    explicit Codec(const Path& path) : m_path(&path) {}

    const char* name() const { return m_path != nullptr ? m_path->name : "class"; }

    void encodeTo(std::string& out, const double* coords, std::size_t points,
                  const Format& format) const
    {
        if (runsPath(format)) {
            m_path->encodeTo(out, coords, points, layoutOf(format));
        } else {
            PolylineEncoder::encodeTo(out, coords, points, format);
        }
    }

    void decodeTo(PolylineEncoder::Polyline& out, std::string_view coords,
                  const Format& format) const
    {
        if (runsPath(format)) {
            m_path->decodeTo(out, coords, layoutOf(format));
        } else {
            PolylineEncoder::decodeTo(out, coords, format);
        }
    }

    void validate(std::string_view coords) const
    {
        if (m_path != nullptr) {
            m_path->validate(coords);
        } else {
            PolylineEncoder::validate(coords);
        }
    }

private:
    // The class checks the precision before any path runs, so a path is only
    // given a valid one; the class's call refuses any other.
    bool runsPath(const Format& format) const
    {
        return m_path != nullptr && format.precision >= 0 && format.precision <= 6;
    }

    static polylineencoder_detail::Layout layoutOf(const Format& format)
    {
        const double scales[] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0};
        return {scales[format.precision], format.order == PolylineEncoder::Order::lngLat,
                format.sums == PolylineEncoder::Sums::units};
    }

    const Path* m_path = nullptr;
};

// The class's calls first, then (libFuzzer build) every path this CPU runs.
inline const std::vector<Codec>& codecs()
{
    static const std::vector<Codec> all = [] {
        std::vector<Codec> list{Codec()};
#if defined(POLYLINEENCODER_FUZZ_EVERY_PATH)
        for (std::size_t k = 0; k < polylineencoder_detail::kPathCount; ++k) {
            if (polylineencoder_detail::supported(*polylineencoder_detail::kPaths[k])) {
                list.emplace_back(*polylineencoder_detail::kPaths[k]);
            }
        }
#endif
        return list;
    }();
    return all;
}

} // namespace fuzz

#endif // POLYLINEENCODER_FUZZ_CODECS_H
