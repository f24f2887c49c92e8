// geojson_input.cpp - reads GeoJSON for `polyline encode --geojson`: a JSON
// reader of its own that scans the input where it lies in the input buffer,
// a recursive descent over the few GeoJSON objects it reads, with the
// members it skips checked as JSON and not stored.
//
// It is not a JSON library's for two reasons: memory and speed. A parser
// that builds a document, or reads one from memory whole, holds the text and
// more (a 100 MB FeatureCollection, a 200 MB "properties" string); one that
// streams events copies each string and number token before giving it.
// This one holds one number token at most (64 KiB), a few bytes of names,
// and the points, and reads numbers with the tool's exact reader
// (decimal.h: the doubles strtod gives).
#include "geojson_input.h"

#include "decimal.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

namespace tool {

namespace {

// Limits of what is read (RFC 8259 lets a reader set them): how deep
// objects and arrays nest, and how long a number is written.
constexpr int kMaxDepth = 1024;
constexpr std::size_t kMaxNumber = 64 * 1024;
// The bytes kept of a member's name or of a "type": more than any it reads.
constexpr std::size_t kNameRoom = 64;

// What an object is, from its "type".
enum class Kind { unknown, lineString, point, geometryCollection, feature, featureCollection };

// Where an object stands, which limits what it may be.
enum class Place { top, feature, geometry };

// The members that are read: "type" and the one that holds the geometry.
enum class Member { none, type, coordinates, geometries, geometry, features, skipped };

const char* memberName(Member member)
{
    const char* const names[] = {"", "type", "coordinates", "geometries", "geometry", "features"};
    return member == Member::skipped ? "" : names[static_cast<int>(member)];
}

Member memberNamed(std::string_view name)
{
    for (const Member m : {Member::type, Member::coordinates, Member::geometries, Member::geometry,
                           Member::features}) {
        if (name == memberName(m)) {
            return m;
        }
    }
    return Member::skipped;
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

std::string inQuotes(const std::string& text)
{
    return '"' + text + '"';
}

bool isDigit(char c)
{
    return static_cast<unsigned char>(c - '0') < 10;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of the JSON number that starts at `p`, or nullptr if the text
// there is none. With `more` (bytes may follow `end`), a number that reaches
// `end` gives `end`, to be scanned again with more of it.
const char* scanNumber(const char* p, const char* end, bool more)
{
    const auto digits = [&] {
        const char* first = p;
        while (p != end && isDigit(*p)) {
            ++p;
        }
        return p != first;
    };
    if (p != end && *p == '-') {
        ++p;
    }
    if (p != end && *p == '0') {
        ++p;
    } else if (!digits()) {
        return p == end && more ? end : nullptr;
    }
    if (p != end && *p == '.') {
        ++p;
        if (!digits()) {
            return p == end && more ? end : nullptr;
        }
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-')) {
            ++p;
        }
        if (!digits()) {
            return p == end && more ? end : nullptr;
        }
    }
    return p;
}

// The bytes a string holds as they are: not '"', '\\', a control character
// or a byte of a multi-byte UTF-8 sequence, which are looked at one by one.
struct PlainBytes {
    bool plain[256] = {};
    constexpr PlainBytes()
    {
        for (int c = 0x20; c < 0x80; ++c) {
            plain[c] = c != '"' && c != '\\';
        }
    }
};
constexpr PlainBytes kPlain;

// Appends code point `code` (not a surrogate) as UTF-8; returns the bytes.
std::size_t toUtf8(unsigned code, char* out)
{
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

// The value of four hexadecimal digits, or -1.
long hex4(const char* p)
{
    long value = 0;
    for (int k = 0; k < 4; ++k) {
        const char c = p[k];
        const int digit = isDigit(c)               ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

// Where each polyline of a text ends in its points.
class EndList {
public:
    std::size_t size() const { return m_size; }
    std::size_t operator[](std::size_t k) const { return data()[k]; }
    void clear() { m_size = 0; }
    void push(std::size_t end)
    {
        if ((m_size + 1) * sizeof(std::size_t) > m_block.capacity() &&
            !m_block.reserve((m_size + 1) * sizeof(std::size_t))) {
            throw std::bad_alloc();
        }
        data()[m_size++] = end;
    }

private:
    std::size_t* data() const { return reinterpret_cast<std::size_t*>(m_block.data()); }
    Block m_block;
    std::size_t m_size = 0;
};

// An object being read.
struct Object {
    Place place = Place::top;
    Kind kind = Kind::unknown;
    Member content = Member::none; // the member read for the geometry, once seen
    bool typed = false;
    bool nullGeometry = false; // a Feature's "geometry": null
    bool onePosition = false;  // "coordinates" are one position (a Point's)
};

// Reads GeoJSON texts from the input's buffer in place: m_p to m_end is the
// part of the window being scanned; refill() gives up the bytes before m_p
// and reads more.
class Reader {
public:
    Reader(Input& in, PointList& points, EndList& ends) : m_in(in), m_points(points), m_ends(ends)
    {
    }

    // Skips spaces; false at the end of the input.
    bool atText() { return next() != -1; }

    // Reads one text into the points and ends.
    void readText()
    {
        if (next() != '{') {
            wrongValue("expected a GeoJSON object");
        }
        readObject(Place::top, 1);
        m_in.consume(m_p);
    }

private:
    // --------------------------------------------------------- the bytes

    // Gives up the bytes before m_p and reads more; false at the end.
    bool refill()
    {
        m_in.consume(m_p);
        const bool more = !m_ended && m_in.more();
        m_ended = !more;
        m_p = m_in.window();
        m_end = m_in.windowEnd();
        return more;
    }

    // Whether `n` bytes are there from m_p, reading more if need be.
    bool have(std::size_t n)
    {
        while (static_cast<std::size_t>(m_end - m_p) < n) {
            if (!refill()) {
                return false;
            }
        }
        return true;
    }

    // Skips spaces; the next byte, or -1 at the end of the input.
    int next()
    {
        if (m_p != m_end && static_cast<unsigned char>(*m_p) > ' ') {
            return static_cast<unsigned char>(*m_p);
        }
        for (;;) {
            while (m_p != m_end && isSpace(*m_p)) {
                ++m_p;
            }
            if (m_p != m_end) {
                return static_cast<unsigned char>(*m_p);
            }
            if (!refill()) {
                return -1;
            }
        }
    }

    // The text at m_p, for a message.
    std::string found()
    {
        if (!have(1)) {
            return "the end of the input";
        }
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(m_end - m_p), 64);
        return "'" + printable(std::string_view(m_p, n), 16) + "'";
    }

    [[noreturn]] void fail(const std::string& fault)
    {
        m_in.consume(m_p); // the line is that of the byte at m_p
        throw Failure(fault);
    }
    [[noreturn]] void notJson(const std::string& fault) { fail("not valid JSON: " + fault); }

    // Fails for a value that is not what `expected` says: a GeoJSON fault
    // if it is a JSON value, else a JSON one.
    [[noreturn]] void wrongValue(const std::string& expected)
    {
        const char* kind = nullptr;
        switch (next()) {
        case '{':
            kind = "an object";
            break;
        case '[':
            kind = "an array";
            break;
        case '"':
            kind = "a string";
            break;
        case 't':
        case 'f':
            kind = "a boolean";
            break;
        case 'n':
            kind = "null";
            break;
        default:
            if (m_p != m_end && (isDigit(*m_p) || *m_p == '-')) {
                kind = "a number";
            }
        }
        if (kind == nullptr) {
            notJson("expected a value, not " + found());
        }
        fail(expected + ", not " + kind);
    }

    void enter(int depth)
    {
        if (depth > kMaxDepth) {
            fail("not read: JSON nested more than " + std::to_string(kMaxDepth) + " deep");
        }
    }

    // ----------------------------------------------------- JSON values

    // The end of the number at m_p, all of it in the window.
    const char* numberEnd()
    {
        for (;;) {
            const char* end = scanNumber(m_p, m_end, !m_ended);
            if (end == nullptr) {
                notJson("invalid number " + found());
            }
            const bool whole = end != m_end || m_ended;
            if (static_cast<std::size_t>(end - m_p) > kMaxNumber) {
                fail("not read: a number of more than " + std::to_string(kMaxNumber) +
                     " characters");
            }
            if (whole) {
                return end;
            }
            refill();
        }
    }

    // Reads the string at m_p (its opening quote) and checks it: UTF-8, no
    // control character, valid escapes. Keeps its first `room` bytes, the
    // escapes decoded, in `text`; returns its length so decoded.
    std::size_t readString(char* text, std::size_t room)
    {
        ++m_p;
        std::size_t length = 0;
        const auto keep = [&](const char* from, std::size_t n) {
            if (length < room) {
                std::memcpy(text + length, from, std::min(n, room - length));
            }
            length += n;
        };
        for (;;) {
            const char* plain = m_p;
            while (m_p != m_end && kPlain.plain[static_cast<unsigned char>(*m_p)]) {
                ++m_p;
            }
            keep(plain, static_cast<std::size_t>(m_p - plain));
            if (m_p == m_end) {
                if (!refill()) {
                    notJson("the input ends inside a string");
                }
                continue;
            }
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return length;
            }
            if (c == '\\') {
                char decoded[4];
                keep(decoded, readEscape(decoded));
                continue;
            }
            if (c < 0x20) {
                notJson("a control character in a string: " + found());
            }
            have(c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2);
            const std::size_t n = utf8Sequence(m_p, static_cast<std::size_t>(m_end - m_p));
            if (n == 0) {
                notJson("a string that is not UTF-8: " + found());
            }
            keep(m_p, n);
            m_p += n;
        }
    }

    // Reads the escape at m_p into `out`; returns its bytes (UTF-8). A
    // surrogate that is not half of a pair (valid JSON, no character) gives
    // U+FFFD.
    std::size_t readEscape(char* out)
    {
        if (!have(2)) {
            notJson("the input ends inside a string");
        }
        const char c = m_p[1];
        const char* const kEscapes = "\"\"\\\\//b\bf\fn\nr\rt\t";
        for (const char* e = kEscapes; *e != '\0'; e += 2) {
            if (*e == c) {
                out[0] = e[1];
                m_p += 2;
                return 1;
            }
        }
        if (c != 'u') {
            notJson("invalid escape in a string: " + found());
        }
        const long code = have(6) ? hex4(m_p + 2) : -1;
        if (code < 0) {
            notJson("invalid \\u escape in a string: " + found());
        }
        m_p += 6;
        auto value = static_cast<unsigned>(code);
        if (value >= 0xD800 && value < 0xDC00 && have(6) && m_p[0] == '\\' && m_p[1] == 'u') {
            const long low = hex4(m_p + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                value = 0x10000 + ((value - 0xD800) << 10) + (static_cast<unsigned>(low) - 0xDC00);
                m_p += 6;
            }
        }
        if (value >= 0xD800 && value < 0xE000) {
            value = 0xFFFD;
        }
        return toUtf8(value, out);
    }

    void literal(const char* word)
    {
        const std::size_t n = std::strlen(word);
        if (!have(n) || std::memcmp(m_p, word, n) != 0) {
            notJson("expected a value, not " + found());
        }
        m_p += n;
    }

    // Checks the value at m_p, keeping nothing of it.
    void skipValue(int depth)
    {
        switch (next()) {
        case '{':
            return skipContainer(depth, '}');
        case '[':
            return skipContainer(depth, ']');
        case '"':
            readString(nullptr, 0);
            return;
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            if (m_p != m_end && (isDigit(*m_p) || *m_p == '-')) {
                m_p = numberEnd();
                return;
            }
            notJson("expected a value, not " + found());
        }
    }

    // An object (closed by '}') or an array (']').
    void skipContainer(int depth, char close)
    {
        enter(depth);
        ++m_p;
        if (next() == close) {
            ++m_p;
            return;
        }
        for (;;) {
            if (close == '}') {
                readName(nullptr, 0);
            }
            skipValue(depth + 1);
            afterElement(close);
            if (*m_p++ == close) {
                return;
            }
        }
    }

    // After an element of an object or array: the ',' or the closing byte
    // must come next; leaves m_p on it.
    void afterElement(char close)
    {
        const int c = next();
        if (c != ',' && c != close) {
            notJson(std::string("expected ',' or '") + close + "' after " +
                    (close == '}' ? "a member" : "an element") + ", not " + found());
        }
    }

    // Reads a member's name and the ':' after it; keeps as readString.
    std::size_t readName(char* text, std::size_t room)
    {
        if (next() != '"') {
            notJson("expected a member name in quotes, not " + found());
        }
        const std::size_t length = readString(text, room);
        if (next() != ':') {
            notJson("expected ':' after a member name, not " + found());
        }
        ++m_p;
        return length;
    }

    // ------------------------------------------------------- GeoJSON

    // Reads the object at m_p, at `place`.
    void readObject(Place place, int depth)
    {
        enter(depth);
        ++m_p;
        Object object;
        object.place = place;
        if (next() == '}') {
            ++m_p;
        } else {
            for (;;) {
                readMember(object, depth);
                afterElement('}');
                if (*m_p++ == '}') {
                    break;
                }
            }
        }
        endObject(object);
    }

    void readMember(Object& object, int depth)
    {
        char name[kNameRoom];
        const std::size_t length = readName(name, sizeof name);
        Member m =
            length <= sizeof name ? memberNamed(std::string_view(name, length)) : Member::skipped;
        if (m == Member::type) {
            if (object.typed) {
                fail("duplicate \"type\"");
            }
        } else if (m != Member::skipped) {
            // The geometry's member is the first that fits the object's type
            // (or its place, before the type is known); others are foreign
            // members.
            const bool fits = object.kind != Kind::unknown ? m == contentOf(object.kind)
                                                           : contentAt(m, object.place);
            if (object.content == m) {
                fail("duplicate " + inQuotes(memberName(m)));
            }
            if (!fits || object.content != Member::none) {
                m = Member::skipped;
            } else {
                object.content = m;
            }
        }
        const int c = next();
        const auto valueOf = [m](const char* kind) {
            return std::string("the value of \"") + memberName(m) + "\" is " + kind;
        };
        switch (m) {
        case Member::type:
            if (c != '"') {
                wrongValue(valueOf("a string"));
            }
            return readType(object);
        case Member::coordinates:
            if (c != '[') {
                wrongValue(valueOf("an array"));
            }
            return readCoordinates(object, depth + 1);
        case Member::geometries:
            if (c != '[') {
                wrongValue(valueOf("an array"));
            }
            enter(depth + 1);
            ++m_p;
            if (next() != ']') {
                fail("a GeometryCollection is read only when empty, as decode writes it for "
                     "no point");
            }
            ++m_p;
            return;
        case Member::geometry:
            if (c == 'n') {
                literal("null");
                object.nullGeometry = true;
                return;
            }
            if (c != '{') {
                wrongValue("a Feature's geometry is an object or null");
            }
            return readObject(Place::geometry, depth + 1);
        case Member::features:
            if (c != '[') {
                wrongValue(valueOf("an array"));
            }
            return readFeatures(depth + 1);
        default:
            return skipValue(depth + 1);
        }
    }

    void readType(Object& object)
    {
        char text[kNameRoom];
        const std::size_t length = readString(text, sizeof text);
        const std::string_view type(text, std::min(length, sizeof text));
        const Kind kinds[] = {Kind::lineString, Kind::point, Kind::geometryCollection,
                              Kind::feature, Kind::featureCollection};
        const char* const names[] = {"LineString", "Point", "GeometryCollection", "Feature",
                                     "FeatureCollection"};
        for (std::size_t k = 0; k < 5; ++k) {
            if (length <= sizeof text && type == names[k]) {
                object.kind = kinds[k];
            }
        }
        if (object.kind == Kind::unknown) {
            fail("GeoJSON type " + inQuotes(printable(type, 40)) +
                 " is not read: only LineString, Point, an empty GeometryCollection, Feature "
                 "and FeatureCollection");
        }
        const std::string name(type);
        if (!allowedAt(object.kind, object.place)) {
            fail(object.place == Place::feature
                     ? "a FeatureCollection's feature is a Feature, not a " + name
                     : "a Feature's geometry is a LineString or a Point, not a " + name);
        }
        if (object.content != Member::none && object.content != contentOf(object.kind)) {
            fail("a " + name + " has no member " + inQuotes(memberName(object.content)));
        }
        object.typed = true;
    }

    void readFeatures(int depth)
    {
        enter(depth);
        ++m_p;
        if (next() == ']') {
            ++m_p;
            return;
        }
        for (;;) {
            if (next() != '{') {
                wrongValue("expected a Feature");
            }
            readObject(Place::feature, depth + 1);
            afterElement(']');
            if (*m_p++ == ']') {
                return;
            }
        }
    }

    void readCoordinates(Object& object, int depth)
    {
        enter(depth);
        ++m_p;
        int c = next();
        if (c == ']') {
            ++m_p;
            return;
        }
        if (c != '[') {
            object.onePosition = true;
            return readPosition(false);
        }
        enter(depth + 1);
        for (;;) {
            if (c != '[') {
                if (isDigit(static_cast<char>(c)) || c == '-') {
                    fail("\"coordinates\" mix positions and numbers");
                }
                wrongValue("expected a position");
            }
            if (!readPlainPosition()) {
                ++m_p;
                readPosition(true);
            }
            afterElement(']');
            if (*m_p++ == ']') {
                return;
            }
            c = next();
        }
    }

    // Reads the position at m_p ('[') at once if it is plain: two or three
    // numbers in range, spaces at most around them, all of it in the window
    // (which may end inside a number). Else reads nothing and gives false:
    // readPosition() reads it, and says what is wrong if anything is.
    bool readPlainPosition()
    {
        static constexpr double kLimits[] = {180.0, 90.0};
        const char* p = m_p + 1;
        const auto skipSpaces = [&] {
            while (p != m_end && isSpace(*p)) {
                ++p;
            }
        };
        double values[2] = {0.0, 0.0};
        for (int k = 0; k < 3; ++k) {
            skipSpaces();
            const char* end = scanNumber(p, m_end, true);
            if (end == nullptr || end == m_end) {
                return false;
            }
            if (k < 2) {
                double value = 0.0;
                if (readDouble(p, end, value).ec != std::errc() ||
                    !(value >= -kLimits[k] && value <= kLimits[k])) {
                    return false;
                }
                values[k] = value;
            }
            p = end;
            skipSpaces();
            if (p != m_end && *p == ']' && k > 0) {
                m_points.push(values[0], values[1]);
                m_p = p + 1;
                return true;
            }
            if (p == m_end || *p != ',' || k == 2) {
                return false;
            }
            ++p;
        }
        return false;
    }

    // Reads the numbers of a position, after its '[', and its ']'; `nested`
    // if it is one of an array of positions.
    void readPosition(bool nested)
    {
        static constexpr const char* kNames[] = {"longitude", "latitude"};
        static constexpr double kLimits[] = {180.0, 90.0};
        double values[2] = {0.0, 0.0};
        std::size_t count = 0;
        if (next() == ']') {
            ++m_p;
        } else {
            for (;;) {
                const int c = next();
                if (!isDigit(static_cast<char>(c)) && c != '-') {
                    if (c == '[' && !nested) {
                        fail("\"coordinates\" mix positions and numbers");
                    }
                    wrongValue("expected a number");
                }
                const char* end = numberEnd();
                if (count == 3) {
                    fail("a position of more than three numbers");
                }
                if (count < 2) {
                    double value = 0.0;
                    const auto result = readDouble(m_p, end, value);
                    if (result.ec == std::errc::result_out_of_range) {
                        value = std::strtod(std::string(m_p, end).c_str(), nullptr);
                    }
                    const double limit = kLimits[count];
                    if (!(value >= -limit && value <= limit)) {
                        const std::string range = count == 0 ? "180" : "90";
                        fail(std::string(kNames[count]) + " " +
                             printable(std::string_view(m_p, static_cast<std::size_t>(end - m_p)),
                                       32) +
                             " is out of range (-" + range + " to " + range + ")");
                    }
                    values[count] = value;
                }
                ++count;
                m_p = end;
                afterElement(']');
                if (*m_p++ == ']') {
                    break;
                }
            }
        }
        if (count < 2) {
            fail("a position of fewer than two numbers");
        }
        m_points.push(values[0], values[1]);
    }

    void endObject(const Object& object)
    {
        if (!object.typed) {
            fail("a GeoJSON object without \"type\"");
        }
        const Member content = contentOf(object.kind);
        if (object.content != content) {
            fail(std::string("a GeoJSON object without ") + inQuotes(memberName(content)));
        }
        if (object.kind == Kind::point && !object.onePosition) {
            fail("a Point's \"coordinates\" are one position");
        }
        if (object.kind == Kind::lineString && object.onePosition) {
            fail("a LineString's \"coordinates\" are an array of positions");
        }
        if (object.kind == Kind::lineString || object.kind == Kind::point ||
            object.kind == Kind::geometryCollection ||
            (object.kind == Kind::feature && object.nullGeometry)) {
            m_ends.push(m_points.size());
        }
    }

    Input& m_in;
    PointList& m_points;
    EndList& m_ends;
    const char* m_p = nullptr;
    const char* m_end = nullptr;
    bool m_ended = false; // the input has no more bytes after m_end
};

} // namespace

void readGeoJson(Input& input,
                 const std::function<void(const double* coords, std::size_t count)>& polyline)
{
    PointList points;
    EndList ends;
    Reader reader(input, points, ends);
    while (reader.atText()) {
        points.clear();
        ends.clear();
        reader.readText();
        std::size_t begin = 0;
        for (std::size_t k = 0; k < ends.size(); ++k) {
            polyline(points.data() + 2 * begin, ends[k] - begin);
            begin = ends[k];
        }
    }
}

} // namespace tool
