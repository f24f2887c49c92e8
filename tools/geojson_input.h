// geojson_input.h - the GeoJSON that `polyline encode --geojson` reads.
#ifndef POLYLINE_GEOJSON_INPUT_H
#define POLYLINE_GEOJSON_INPUT_H

#include "tool_io.h"

#include <cstddef>
#include <functional>

namespace tool {

// Reads JSON texts one after another until the end of `input` (one a line,
// as `polyline decode --geojson` writes them, or spread over many lines),
// each a GeoJSON geometry, Feature or FeatureCollection. A LineString, a
// Point (one point), an empty GeometryCollection and a Feature whose
// geometry is null (no point) each make one polyline: its positions,
// longitude first as GeoJSON has them, each checked to be in range. A third
// number in a position (the altitude) is not kept; members that say nothing
// of the geometry are checked as JSON and skipped, without being stored.
//
// Once a text has been read whole and found valid, `polyline` is called for
// each of its polylines in order, with `count` points (two doubles each) at
// `coords`: nothing of a text that fails is given. Holds the points of one
// text (16 bytes each, and 8 bytes a polyline) and fixed buffers.
//
// Throws Failure at the first fault (not JSON, another geometry type, a
// position out of range), std::bad_alloc if the points do not fit in memory,
// and whatever `polyline` throws.
void readGeoJson(Input& input,
                 const std::function<void(const double* coords, std::size_t count)>& polyline);

} // namespace tool

#endif // POLYLINE_GEOJSON_INPUT_H
