#include "geojson_input.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <string>
#include <vector>

namespace tool {

namespace {

using Json = nlohmann::json;

// What an object is, from its "type".
enum class Kind { unknown, lineString, point, geometryCollection, feature, featureCollection };

// Where an object stands, which limits what it may be.
enum class Place { top, feature, geometry };

// The members that are read: "type" and the one that holds the geometry.
enum class Member { none, type, coordinates, geometries, geometry, features, skipped };

bool holdsPositions(Kind kind)
{
    return kind == Kind::lineString || kind == Kind::point;
}

// The member that holds an object's geometry (or features).
Member contentOf(Kind kind)
{
    switch (kind) {
    case Kind::lineString:
    case Kind::point:
        return Member::coordinates;
    case Kind::geometryCollection:
        return Member::geometries;
    case Kind::feature:
        return Member::geometry;
    case Kind::featureCollection:
        return Member::features;
    default:
        return Member::none;
    }
}

bool allowedAt(Kind kind, Place place)
{
    switch (place) {
    case Place::feature:
        return kind == Kind::feature;
    case Place::geometry:
        return kind == Kind::lineString || kind == Kind::point || kind == Kind::geometryCollection;
    default:
        return true;
    }
}

// Whether a member named so can hold the content of an object at `place`.
bool contentAt(Member member, Place place)
{
    switch (place) {
    case Place::feature:
        return member == Member::geometry;
    case Place::geometry:
        return member == Member::coordinates || member == Member::geometries;
    default:
        return true;
    }
}

Member memberNamed(const std::string& name)
{
    if (name == "type") {
        return Member::type;
    }
    if (name == "coordinates") {
        return Member::coordinates;
    }
    if (name == "geometries") {
        return Member::geometries;
    }
    if (name == "geometry") {
        return Member::geometry;
    }
    if (name == "features") {
        return Member::features;
    }
    return Member::skipped;
}

std::string inQuotes(const std::string& text)
{
    return '"' + text + '"';
}

std::string shortest(double value)
{
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// One open object or array.
struct Frame {
    enum class Is { object, features, coordinates, position, geometries, skipped };
    Is is;
    // object
    Place place = Place::top;
    Kind kind = Kind::unknown;
    Member content = Member::none; // the member read for the geometry, once seen
    bool typed = false;
    bool hasContent = false;
    Member pending = Member::none; // the member whose value comes next
    // coordinates: whether they hold one position (a Point) or positions
    bool onePosition = false;
    bool positions = false;
    // coordinates of one position, or a position
    std::size_t numbers = 0;
    double values[2] = {0.0, 0.0};
    // skipped
    int depth = 0;
};

// Follows the parser's events through the GeoJSON structure; returns false
// (with the fault in m_fault) to stop the parser at the first fault.
class Reader {
public:
    Reader(PointList& points, const std::function<void(const PointList&)>& polyline)
        : m_points(points), m_polyline(polyline)
    {
    }

    const std::string& fault() const { return m_fault; }

    // The parser's events.
    bool null() { return scalar("null"); }
    bool boolean(bool) { return scalar("a boolean"); }
    bool number_integer(Json::number_integer_t value) { return number(static_cast<double>(value)); }
    bool number_unsigned(Json::number_unsigned_t value)
    {
        return number(static_cast<double>(value));
    }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return number(value); }
    bool binary(Json::binary_t&) { return scalar("binary data"); }
    bool string(Json::string_t& text);
    bool start_object(std::size_t);
    bool key(Json::string_t& name);
    bool end_object();
    bool start_array(std::size_t);
    bool end_array();
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e);

private:
    bool fail(const std::string& fault)
    {
        m_fault = fault;
        return false;
    }
    // The member whose value starts now, taken from the innermost object.
    Member takePending()
    {
        Member m = m_stack.back().pending;
        m_stack.back().pending = Member::none;
        return m;
    }
    bool scalar(const char* what);
    bool number(double value);
    bool addPosition(const Frame& frame);
    bool endObject(const Frame& object);

    PointList& m_points;
    const std::function<void(const PointList&)>& m_polyline;
    std::vector<Frame> m_stack;
    std::string m_fault;
};

bool Reader::scalar(const char* what)
{
    if (m_stack.empty()) {
        return fail("expected a GeoJSON object, not " + std::string(what));
    }
    Frame& top = m_stack.back();
    switch (top.is) {
    case Frame::Is::skipped:
        return true;
    case Frame::Is::object: {
        const Member m = takePending();
        if (m == Member::skipped) {
            return true;
        }
        if (m == Member::geometry) {
            return fail("a Feature's geometry is " + std::string(what) + ": no polyline");
        }
        return fail("the value of a GeoJSON member is " + std::string(what));
    }
    default:
        return fail("expected a " +
                    std::string(top.is == Frame::Is::features ? "Feature" : "number") + ", not " +
                    what);
    }
}

bool Reader::number(double value)
{
    if (m_stack.empty() || m_stack.back().is == Frame::Is::features ||
        m_stack.back().is == Frame::Is::geometries) {
        return scalar("a number");
    }
    Frame& top = m_stack.back();
    switch (top.is) {
    case Frame::Is::skipped:
        return true;
    case Frame::Is::object:
        return scalar("a number");
    case Frame::Is::coordinates:
        if (top.positions) {
            return fail("\"coordinates\" mix positions and numbers");
        }
        top.onePosition = true;
        break;
    default:
        break;
    }
    // A position's longitude, latitude and altitude (not kept).
    if (top.numbers >= 3) {
        return fail("a position of more than three numbers");
    }
    if (top.numbers < 2) {
        top.values[top.numbers] = value;
    }
    ++top.numbers;
    return true;
}

bool Reader::string(Json::string_t& text)
{
    if (m_stack.empty() || m_stack.back().is != Frame::Is::object ||
        m_stack.back().pending != Member::type) {
        return scalar("a string");
    }
    takePending();
    Frame& object = m_stack.back();
    const Kind kinds[] = {Kind::lineString, Kind::point, Kind::geometryCollection, Kind::feature,
                          Kind::featureCollection};
    const char* const names[] = {"LineString", "Point", "GeometryCollection", "Feature",
                                 "FeatureCollection"};
    for (std::size_t k = 0; k < 5; ++k) {
        if (text == names[k]) {
            object.kind = kinds[k];
        }
    }
    if (object.kind == Kind::unknown) {
        return fail("GeoJSON type " + inQuotes(text) +
                    " is not read: only LineString, Point, an empty GeometryCollection, Feature "
                    "and FeatureCollection");
    }
    if (!allowedAt(object.kind, object.place)) {
        return fail(object.place == Place::feature
                        ? "a FeatureCollection's feature is a Feature, not a " + text
                        : "a Feature's geometry is a LineString or a Point, not a " + text);
    }
    if (object.content != Member::none && object.content != contentOf(object.kind)) {
        return fail("a " + text + " has no member \"" +
                    (object.content == Member::coordinates  ? "coordinates"
                     : object.content == Member::geometries ? "geometries"
                     : object.content == Member::geometry   ? "geometry"
                                                            : "features") +
                    "\"");
    }
    object.typed = true;
    return true;
}

bool Reader::key(Json::string_t& name)
{
    Frame& object = m_stack.back();
    if (object.is == Frame::Is::skipped) {
        return true;
    }
    Member m = memberNamed(name);
    if (m == Member::type) {
        if (object.typed) {
            return fail("duplicate \"type\"");
        }
    } else if (m != Member::skipped) {
        // The geometry's member is the first that fits the object's type (or
        // its place, before the type is known); others are foreign members.
        const bool fits =
            object.kind != Kind::unknown ? m == contentOf(object.kind) : contentAt(m, object.place);
        if (object.content == m) {
            return fail("duplicate " + inQuotes(name));
        }
        if (!fits || object.content != Member::none) {
            m = Member::skipped;
        } else {
            object.content = m;
        }
    }
    object.pending = m;
    return true;
}

bool Reader::start_object(std::size_t)
{
    Frame frame{Frame::Is::object};
    if (!m_stack.empty()) {
        Frame& top = m_stack.back();
        switch (top.is) {
        case Frame::Is::skipped:
            ++top.depth;
            return true;
        case Frame::Is::features:
            frame.place = Place::feature;
            break;
        case Frame::Is::object: {
            const Member m = takePending();
            if (m == Member::skipped) {
                m_stack.push_back(Frame{Frame::Is::skipped});
                m_stack.back().depth = 1;
                return true;
            }
            if (m != Member::geometry) {
                return fail("the value of a GeoJSON member is an object");
            }
            frame.place = Place::geometry;
            break;
        }
        case Frame::Is::geometries:
            return fail("a GeometryCollection is read only when empty, as decode writes it for "
                        "no point");
        default:
            return fail("expected a number, not an object");
        }
    }
    m_stack.push_back(frame);
    return true;
}

bool Reader::start_array(std::size_t)
{
    if (m_stack.empty()) {
        return fail("expected a GeoJSON object, not an array");
    }
    Frame& top = m_stack.back();
    switch (top.is) {
    case Frame::Is::skipped:
        ++top.depth;
        return true;
    case Frame::Is::object: {
        const Member m = takePending();
        Frame frame{Frame::Is::skipped};
        frame.depth = 1;
        if (m == Member::coordinates) {
            frame.is = Frame::Is::coordinates;
        } else if (m == Member::features) {
            frame.is = Frame::Is::features;
        } else if (m == Member::geometries) {
            frame.is = Frame::Is::geometries;
        } else if (m != Member::skipped) {
            return fail("the value of a GeoJSON member is an array");
        }
        m_stack.push_back(frame);
        return true;
    }
    case Frame::Is::coordinates:
        if (top.onePosition) {
            return fail("\"coordinates\" mix positions and numbers");
        }
        top.positions = true;
        m_stack.push_back(Frame{Frame::Is::position});
        return true;
    case Frame::Is::geometries:
        return fail("a GeometryCollection is read only when empty, as decode writes it for "
                    "no point");
    default:
        return fail(top.is == Frame::Is::features ? "expected a Feature, not an array"
                                                  : "expected a number, not an array");
    }
}

bool Reader::addPosition(const Frame& frame)
{
    if (frame.numbers < 2) {
        return fail("a position of fewer than two numbers");
    }
    const double longitude = frame.values[0];
    const double latitude = frame.values[1];
    if (!(longitude >= -180.0 && longitude <= 180.0)) {
        return fail("longitude " + shortest(longitude) + " is out of range (-180 to 180)");
    }
    if (!(latitude >= -90.0 && latitude <= 90.0)) {
        return fail("latitude " + shortest(latitude) + " is out of range (-90 to 90)");
    }
    m_points.push(longitude, latitude);
    return true;
}

bool Reader::end_array()
{
    Frame& top = m_stack.back();
    if (top.is == Frame::Is::skipped && --top.depth > 0) {
        return true;
    }
    const Frame frame = top;
    m_stack.pop_back();
    if (frame.is == Frame::Is::coordinates) {
        Frame& object = m_stack.back();
        object.onePosition = frame.onePosition;
        object.positions = frame.positions;
    }
    if (frame.is == Frame::Is::position || frame.onePosition) {
        return addPosition(frame);
    }
    return true;
}

bool Reader::end_object()
{
    Frame& top = m_stack.back();
    if (top.is == Frame::Is::skipped) {
        --top.depth;
        if (top.depth == 0) {
            m_stack.pop_back();
        }
        return true;
    }
    const Frame object = top;
    m_stack.pop_back();
    return endObject(object);
}

bool Reader::endObject(const Frame& object)
{
    if (!object.typed) {
        return fail("a GeoJSON object without \"type\"");
    }
    const Member content = contentOf(object.kind);
    if (object.content != content) {
        const char* names[] = {"", "", "coordinates", "geometries", "geometry", "features"};
        return fail(std::string("a GeoJSON object without \"") + names[static_cast<int>(content)] +
                    "\"");
    }
    if (object.kind == Kind::point && !object.onePosition) {
        return fail("a Point's \"coordinates\" are one position");
    }
    if (object.kind == Kind::lineString && object.onePosition) {
        return fail("a LineString's \"coordinates\" are an array of positions");
    }
    if (holdsPositions(object.kind) || object.kind == Kind::geometryCollection) {
        m_polyline(m_points);
        m_points.clear();
    }
    return true;
}

bool Reader::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e)
{
    // The parser's message without its id, and without its position, which
    // counts from the start of the text, not of the input.
    std::string message = e.what();
    const std::size_t id = message.find("] ");
    if (message.compare(0, 16, "[json.exception.") == 0 && id != std::string::npos) {
        message.erase(0, id + 2);
    }
    if (message.compare(0, 15, "parse error at ") == 0) {
        const std::size_t cause = message.find(": ");
        if (cause != std::string::npos) {
            message.erase(0, cause + 2);
        }
    }
    return fail("not valid JSON: " + message);
}

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

void readGeoJson(Input& input, PointList& points,
                 const std::function<void(const PointList&)>& polyline)
{
    for (;;) {
        while (!input.atEnd() && isJsonSpace(input.peek())) {
            input.advance();
        }
        if (input.atEnd()) {
            return;
        }
        // One text; the parser stops at its closing brace.
        Reader reader(points, polyline);
        points.clear();
        if (!Json::sax_parse(InputBytes(input), InputBytes(), &reader, Json::input_format_t::json,
                             false)) {
            throw Failure(reader.fault());
        }
    }
}

} // namespace tool
