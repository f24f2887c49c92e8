// geojson_input_none.cpp - readGeoJson for a tool built without nlohmann/json:
// `polyline encode --geojson` says so and fails; everything else works.
#include "geojson_input.h"

namespace tool {

void readGeoJson(Input&, PointList&, const std::function<void(const PointList&)>&)
{
    throw Failure("this polyline was built without GeoJSON input (it needs nlohmann/json, "
                  "Debian: nlohmann-json3-dev)");
}

} // namespace tool
