// Uses the installed library through its public header: encodes, validates
// and decodes a short track and checks the results. Exit status 0 if all hold.
#include <polylineencoder.h>

#include <cstdio>
#include <stdexcept>
#include <string>

int main()
{
    PolylineEncoder track;
    track.addPoint(38.5, -120.2);
    track.addPoint(40.7, -120.95);
    const std::string encoded = track.encode();
    const PolylineEncoder::Polyline six =
        PolylineEncoder::decode(PolylineEncoder::encode(track.polyline(), 6), 6);
    bool ok = encoded == "_p~iF~ps|U_ulLnnqC" &&
              PolylineEncoder::decode(encoded) == track.polyline() && six == track.polyline();
    PolylineEncoder::validate(encoded);
    try {
        PolylineEncoder::validate("_");
        ok = false;
    } catch (const std::invalid_argument&) {
    }
    std::printf("polylineencoder %d.%d.%d: %s %s\n", POLYLINEENCODER_VERSION_MAJOR,
                POLYLINEENCODER_VERSION_MINOR, POLYLINEENCODER_VERSION_PATCH, encoded.c_str(),
                ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
