// Many threads call the static operations at once, from the first call into
// the library on, while each fills and encodes a collector of its own. Each
// thread keeps what it got; after they all finish, the results must equal
// those of one thread alone. Built with ThreadSanitizer in CI, where any
// shared state the library gained would show up as a race.

#include <polylineencoder.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Polyline = PolylineEncoder::Polyline;

const unsigned kThreads = 16;
const int kRounds = 20;

std::vector<Polyline> makeTracks()
{
    std::mt19937_64 rng(1234);
    std::uniform_real_distribution<double> lat(-90.0, 90.0);
    std::uniform_real_distribution<double> lng(-180.0, 180.0);
    std::vector<Polyline> tracks(12);
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        for (std::size_t k = 0; k < 20 * t; ++k) {
            tracks[t].emplace_back(lat(rng), lng(rng));
        }
    }
    return tracks;
}

// Everything one thread computes from the tracks.
struct Results {
    std::vector<std::string> encoded;     // per track and precision
    std::vector<Polyline> decoded;        // the same, decoded back
    std::vector<std::string> collected;   // per track, through the collector
    std::vector<double> values;           // per-value decoding of every string
    std::vector<std::string> appended;    // per track, appended to a string
    std::vector<Polyline> appendedPoints; // the same, read back with both sums
    std::size_t failures = 0;             // exceptions where none belong
};

Results work(const std::vector<Polyline>& tracks)
{
    using Format = PolylineEncoder::Format;
    using Order = PolylineEncoder::Order;
    using Sums = PolylineEncoder::Sums;
    Results r;
    PolylineEncoder collector;
    for (const auto& track : tracks) {
        for (int precision = 0; precision <= 6; ++precision) {
            r.encoded.push_back(PolylineEncoder::encode(track, precision));
            PolylineEncoder::validate(r.encoded.back());
            r.decoded.push_back(PolylineEncoder::decode(r.encoded.back(), precision));
        }
        r.decoded.push_back(PolylineEncoder::decode(PolylineEncoder::encode(track)));
        // The appending calls at a precision and in an order that change with
        // the track, and what they wrote read back through a view with both
        // sums.
        const std::size_t t = r.appended.size();
        const Format format{static_cast<int>(t % 7), t % 2 == 0 ? Order::latLng : Order::lngLat};
        std::string& text = r.appended.emplace_back("so far: ");
        if (t % 3 == 0) {
            PolylineEncoder::encodeTo(text, track, format);
        } else {
            PolylineEncoder::encodeTo(text, track.empty() ? nullptr : &track[0].first, track.size(),
                                      format);
        }
        const std::string_view written = std::string_view(text).substr(8);
        Polyline& points = r.appendedPoints.emplace_back(Polyline{{1.0, 2.0}});
        for (const Sums sums : {Sums::degrees, Sums::units}) {
            PolylineEncoder::decodeTo(points, written,
                                      Format{format.precision, format.order, sums});
        }
        collector.clear();
        for (const auto& point : track) {
            collector.addPoint(point.first, point.second);
        }
        r.collected.push_back(collector.encode());
        for (std::size_t i = 0; i < r.collected.back().size();) {
            r.values.push_back(PolylineEncoder::decodeValue(r.collected.back(), i));
            r.encoded.push_back(PolylineEncoder::encodeValue(r.values.back()));
        }
        // The error paths too: they build their messages concurrently.
        try {
            collector.addPoint(91.0, 0.0);
            ++r.failures;
        } catch (const std::invalid_argument&) {
        }
        try {
            PolylineEncoder::decode(r.collected.back() + "_");
            ++r.failures;
        } catch (const std::out_of_range&) {
        }
        // Without its last byte the string is cut or has an odd count.
        try {
            if (!written.empty()) {
                PolylineEncoder::decodeTo(points, written.substr(0, written.size() - 1),
                                          Format{format.precision, format.order, Sums::units});
                ++r.failures;
            }
        } catch (const std::out_of_range&) {
        }
        try {
            PolylineEncoder::validate(r.collected.back() + "?");
            ++r.failures;
        } catch (const std::invalid_argument&) {
        }
    }
    return r;
}

TEST(Threads, StaticOperationsAndOwnCollectorsRunConcurrently)
{
    const std::vector<Polyline> tracks = makeTracks();
    std::vector<Results> results(kThreads);
    std::atomic<unsigned> ready{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Start together, so that even the first calls overlap.
            ++ready;
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            try {
                for (int round = 0; round < kRounds; ++round) {
                    results[t] = work(tracks);
                }
            } catch (const std::exception&) {
                results[t].failures = 1000000; // a wrong result threw where none belongs
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const Results alone = work(tracks);
    EXPECT_EQ(alone.failures, 0u);
    for (unsigned t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t].encoded, alone.encoded) << "thread " << t;
        EXPECT_EQ(results[t].decoded, alone.decoded) << "thread " << t;
        EXPECT_EQ(results[t].collected, alone.collected) << "thread " << t;
        EXPECT_EQ(results[t].values, alone.values) << "thread " << t;
        EXPECT_EQ(results[t].appended, alone.appended) << "thread " << t;
        EXPECT_EQ(results[t].appendedPoints, alone.appendedPoints) << "thread " << t;
        EXPECT_EQ(results[t].failures, 0u) << "thread " << t;
    }
}

} // namespace
