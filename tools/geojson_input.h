// geojson_input.h - the GeoJSON that `polyline encode --geojson` reads.
#ifndef POLYLINE_GEOJSON_INPUT_H
#define POLYLINE_GEOJSON_INPUT_H

#include "tool_io.h"

#include <functional>

namespace tool {

// Reads JSON texts one after another until the end of `input` (one a line,
// as `polyline decode --geojson` writes them, or spread over many lines),
// each a GeoJSON geometry, Feature or FeatureCollection. For each LineString,
// Point (one point) and empty GeometryCollection (no point) it fills `points`
// with the positions, longitude first as GeoJSON has them, each checked to be
// in range, and calls `polyline`. A third number in a position (the altitude)
// is not kept; members that say nothing of the geometry are skipped.
// Throws Failure at the first fault (not JSON, another geometry type, a
// position out of range), std::bad_alloc if the points do not fit in memory,
// and whatever `polyline` throws.
void readGeoJson(Input& input, PointList& points,
                 const std::function<void(const PointList&)>& polyline);

} // namespace tool

#endif // POLYLINE_GEOJSON_INPUT_H
