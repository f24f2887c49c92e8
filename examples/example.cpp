// Encodes a short track, prints the string, decodes it back and prints the points.
#include <polylineencoder.h>

#include <cstdio>
#include <exception>

int main()
{
    PolylineEncoder track;
    track.addPoint(38.5, -120.2);
    track.addPoint(40.7, -120.95);
    track.addPoint(43.252, -126.453);

    const std::string encoded = track.encode();
    std::printf("%s\n", encoded.c_str());

    try {
        for (const auto& point : PolylineEncoder::decode(encoded)) {
            std::printf("%.5f,%.5f\n", point.first, point.second);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "decode failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
