// polyline - encodes points to the Encoded Polyline Algorithm Format and decodes
// such strings back, on the command line. Built on the library's public header.
//
//   polyline encode [--precision N] [--lnglat] [--geojson] [FILE | -]
//   polyline decode [--precision N] [--lnglat] [--geojson] [STRING | -]
//
// The two text formats are each other's inverse: decode prints a polyline's
// points one per line with a blank line between polylines, and encode reads
// a blank line as the end of a polyline.
//
// Memory: decode holds one input line and fixed buffers; encode holds the
// points of one polyline (16 bytes each), or with --geojson those of one
// JSON text, and fixed buffers. Each polyline (each JSON text) is checked
// whole before any of it is written, then encoded or decoded a piece
// at a time straight into the output, which is flushed before every read
// that may wait. Bad input, and any failure to read, allocate or write,
// gives one message on standard error naming the line, and exit status 1;
// nothing is written for that polyline. A usage error gives the usage and
// exit status 2.
#include "decimal.h"
#include "geojson_input.h"
#include "tool_io.h"

#include <polylineencoder.h>

#include <getopt.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace {

using tool::Failure;
using Format = PolylineEncoder::Format;
using Order = PolylineEncoder::Order;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char* const kSynopsis =
    "Usage: polyline encode [--precision N] [--lnglat] [--geojson] [FILE | -]\n"
    "  or:  polyline decode [--precision N] [--lnglat] [--geojson] [STRING | -]\n"
    "  or:  polyline --help | --version\n";

// The layout help2man reads (the man page is made from it): "Usage:" and
// "or:" lines, "Options:" and "Exit status:" headings, options indented
// with their text in a column.
const char* const kHelp =
    "\n"
    "encode  reads points from FILE (or standard input), one 'lat,lng' per line,\n"
    "        and prints each polyline's encoded string on a line of its own. A\n"
    "        blank line ends a polyline; lines starting with '#' are skipped.\n"
    "decode  checks and decodes STRING, or each line of standard input as one\n"
    "        polyline, and prints one 'lat,lng' line per point, with a blank\n"
    "        line between polylines: what encode reads back.\n"
    "\n"
    "Options:\n"
    "  -p, --precision N  decimal places of the encoding, 0 to 6 (default 5)\n"
    "      --lnglat       points are 'lng,lat' instead of 'lat,lng'\n"
    "      --geojson      decode: print one GeoJSON geometry per line, a\n"
    "                     LineString (a Point for one point, an empty\n"
    "                     GeometryCollection for none); encode: read those, and\n"
    "                     Features and FeatureCollections of them, one encoded\n"
    "                     line per geometry (an empty line for a null one).\n"
    "                     Always longitude first.\n"
    "  -h, --help         print this help and exit\n"
    "  -V, --version      print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0 on success, 1 for bad input or a failure to read or write, 2 for a\n"
    "  usage error.\n";

struct Options {
    int precision = 5;
    bool lngLat = false;
    bool geoJson = false;
    const char* operand = nullptr;
};

// The text of --version: the header's version (the library's, as the tool is
// built with it) and the codec path the library runs on this CPU.
std::string versionText()
{
    return "polyline " + std::to_string(POLYLINEENCODER_VERSION_MAJOR) + "." +
           std::to_string(POLYLINEENCODER_VERSION_MINOR) + "." +
           std::to_string(POLYLINEENCODER_VERSION_PATCH) +
           "\ncodec path: " + PolylineEncoder::activePath() + "\n";
}

[[noreturn]] void usageError(const std::string& message)
{
    std::fprintf(stderr, "polyline: %s\n%sTry 'polyline --help' for more information.\n",
                 message.c_str(), kSynopsis);
    std::exit(kExitUsage);
}

void printFailure(const std::string& where, const Failure& failure)
{
    std::string text = "polyline: ";
    if (!where.empty()) {
        text += where;
        if (failure.column() != 0) {
            text += ", column " + std::to_string(failure.column());
        }
        text += ": ";
    }
    text += failure.what();
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Writes what is finished, then reports the failure at `where`.
int fail(tool::Output& out, const std::string& where, const Failure& failure)
{
    try {
        out.flush();
    } catch (const Failure& writing) {
        printFailure(where, writing);
    }
    printFailure(where, failure);
    return kExitFailure;
}

// Writes `text` to standard output, or reports why it cannot.
int printText(const std::string& text)
{
    tool::Output out;
    try {
        out.write(text);
        out.flush();
    } catch (const Failure& failure) {
        printFailure("", failure);
        return kExitFailure;
    }
    return 0;
}

std::string lineName(long number)
{
    return "line " + std::to_string(number);
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

// The text without the spaces and tabs around it.
std::string_view trim(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isSpace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// A closing byte ends a value: no continuation bit ('?' + 32 and above).
bool closesValue(char c)
{
    return static_cast<unsigned char>(c) < '?' + 32;
}

// ------------------------------------------------------------------ encode

// Input lines longer than this are no point; comment lines may be longer.
constexpr std::size_t kMaxPointLine = 64 * 1024;

struct Coordinate {
    const char* name;
    double limit; // the range is -limit ... limit
};
constexpr Coordinate kLatitude{"latitude", 90.0};
constexpr Coordinate kLongitude{"longitude", 180.0};

std::string outOfRange(const Coordinate& c, std::string_view written)
{
    const std::string limit = c.limit == 90.0 ? "90" : "180";
    return std::string(c.name) + " " + tool::printable(written, 32) + " is out of range (-" +
           limit + " to " + limit + ")";
}

// Reads one coordinate at `p` (spaces, a decimal number, spaces) and moves
// `p` past it, or throws Failure with its column. A number too small for a
// double reads as zero (or the nearest subnormal).
double readCoordinate(const char*& p, const char* begin, const char* end, const Coordinate& c)
{
    while (p != end && isSpace(*p)) {
        ++p;
    }
    const std::size_t column = static_cast<std::size_t>(p - begin) + 1;
    const char* first = p;
    if (first != end && *first == '+' && end - first > 1 && first[1] != '-') {
        ++first; // from_chars takes no '+'
    }
    double value = 0.0;
    const auto result = tool::readDouble(first, end, value);
    if (result.ec == std::errc::invalid_argument) {
        throw Failure(std::string("expected the ") + c.name + " as a number", column);
    }
    const std::string_view written(p, static_cast<std::size_t>(result.ptr - p));
    if (result.ec == std::errc::result_out_of_range) {
        value = std::strtod(std::string(first, result.ptr).c_str(), nullptr);
        if (std::isinf(value)) {
            throw Failure(outOfRange(c, written), column);
        }
    }
    if (!(value >= -c.limit && value <= c.limit)) {
        if (std::isnan(value)) {
            throw Failure(std::string(c.name) + " is not a number", column);
        }
        if (std::isinf(value)) {
            throw Failure(std::string(c.name) + " is infinite", column);
        }
        throw Failure(outOfRange(c, written), column);
    }
    p = result.ptr;
    while (p != end && isSpace(*p)) {
        ++p;
    }
    return value;
}

// Parses "first,second" (spaces allowed around each number) into `points`,
// in the order written; throws Failure with the column of a fault.
void readPoint(std::string_view line, bool lngLat, tool::PointList& points)
{
    const char* const begin = line.data();
    const char* const end = begin + line.size();
    const Coordinate& c0 = lngLat ? kLongitude : kLatitude;
    const Coordinate& c1 = lngLat ? kLatitude : kLongitude;
    // Most lines are two numbers in range with a comma between them: read
    // so at once. Anything else is read again below, for its message.
    double first = 0.0;
    double second = 0.0;
    const auto r0 = tool::readDouble(begin, end, first);
    if (r0.ec == std::errc() && r0.ptr != end && *r0.ptr == ',' && first >= -c0.limit &&
        first <= c0.limit) {
        const auto r1 = tool::readDouble(r0.ptr + 1, end, second);
        if (r1.ec == std::errc() && r1.ptr == end && second >= -c1.limit && second <= c1.limit) {
            points.push(first, second);
            return;
        }
    }
    const char* p = begin;
    first = readCoordinate(p, begin, end, c0);
    if (p == end || *p != ',') {
        throw Failure(std::string("expected ',' after the ") + c0.name,
                      static_cast<std::size_t>(p - begin) + 1);
    }
    ++p;
    second = readCoordinate(p, begin, end, c1);
    if (p != end) {
        throw Failure(std::string("unexpected text after the ") + c1.name,
                      static_cast<std::size_t>(p - begin) + 1);
    }
    points.push(first, second);
}

// Encodes lists of points to standard output, one line each.
class PolylineWriter {
public:
    PolylineWriter(tool::Output& out, int precision, Order order)
        : m_out(out), m_format{precision, order, PolylineEncoder::Sums::degrees}
    {
        m_text.reserve((kPiece + 1) * 14); // at most 14 characters a point: never grows
    }

    // Writes the encoding of the points and a newline. Points in range
    // always encode, so nothing here fails but the writing.
    void write(const double* coords, std::size_t n)
    {
        for (std::size_t k = 0; k < n; k += kPiece) {
            // Each piece after the first starts with the point before it, so
            // that its offsets are those of the whole list (every coordinate
            // is rounded to units alone, then differenced); the characters
            // of that point are dropped.
            const std::size_t from = k == 0 ? 0 : k - 1;
            const std::size_t to = std::min(n, k + kPiece);
            m_text.clear();
            PolylineEncoder::encodeTo(m_text, coords + 2 * from, to - from, m_format);
            m_out.write(std::string_view(m_text).substr(k == 0 ? 0 : firstPointLength()));
        }
        m_out.put('\n');
    }

private:
    // With the point before it, a piece is 128 points: few enough for the
    // encoder to need no buffer besides the text, so that nothing is
    // allocated once the polyline is read.
    static constexpr std::size_t kPiece = 127;

    std::size_t firstPointLength() const
    {
        std::size_t i = 0;
        for (int values = 0; values < 2; ++i) {
            values += closesValue(m_text[i]) ? 1 : 0;
        }
        return i;
    }

    tool::Output& m_out;
    Format m_format;
    std::string m_text;
};

// Reads "lat,lng" lines until the end, writing a polyline at each blank
// line and at the end.
void encodeLines(tool::Input& in, const Options& options, PolylineWriter& writer)
{
    tool::PointList points;
    std::string_view line;
    for (;;) {
        const tool::Input::Line got = in.next(line, kMaxPointLine);
        if (got == tool::Input::Line::end) {
            break;
        }
        if (got == tool::Input::Line::text && !line.empty() && !isSpace(line[0]) &&
            line[0] != '#') {
            readPoint(line, options.lngLat, points); // most lines
            continue;
        }
        const std::string_view text = trim(line);
        if (got == tool::Input::Line::tooLong) {
            if (!text.empty() && text[0] == '#') {
                in.skipRest();
                continue;
            }
            throw Failure("longer than " + std::to_string(kMaxPointLine) + " bytes: not a point");
        }
        if (text.empty()) {
            writer.write(points.data(), points.size());
            points.clear();
        } else if (text[0] != '#') {
            readPoint(line, options.lngLat, points);
        }
    }
    writer.write(points.data(), points.size());
}

int encodeCommand(const Options& options)
{
    tool::Output out;
    std::optional<tool::Input> in;
    const bool fromFile = options.operand != nullptr && std::strcmp(options.operand, "-") != 0;
    try {
        if (fromFile) {
            in.emplace(out, options.operand);
        } else {
            in.emplace(out);
        }
    } catch (const Failure& failure) {
        return fail(out, tool::printable(options.operand), failure);
    }
    // GeoJSON positions are longitude first.
    const Order order = options.lngLat || options.geoJson ? Order::lngLat : Order::latLng;
    try {
        PolylineWriter writer(out, options.precision, order);
        if (options.geoJson) {
            tool::readGeoJson(
                *in, [&](const double* coords, std::size_t count) { writer.write(coords, count); });
        } else {
            encodeLines(*in, options, writer);
        }
        out.flush();
    } catch (const Failure& failure) {
        return fail(out, lineName(in->line()), failure);
    } catch (const std::bad_alloc&) {
        return fail(out, lineName(in->line()), Failure("out of memory"));
    }
    return 0;
}

// ------------------------------------------------------------------ decode

// A coordinate's text is at most a sign, 19 digits, a point and 6 decimals.
constexpr std::size_t kMaxPointText = 64;

constexpr std::uint64_t kPowersOf10[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// "00" "01" ... "99": two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233"
    "34353637383940414243444546474849505152535455565758596061626364656667"
    "6869707172737475767778798081828384858687888990919293949596979899";

char* writePair(char* p, std::uint64_t pair)
{
    std::memcpy(p, kDigitPairs + 2 * pair, 2);
    return p + 2;
}

// Writes m / 10^Precision as an exact decimal: the whole part, then the
// decimals without trailing zeros (none if they are all zero).
template <int Precision, typename UInt> char* writeMagnitude(char* p, UInt m)
{
    constexpr auto kScale = static_cast<UInt>(kPowersOf10[Precision]);
    const UInt whole = m / kScale;
    UInt fraction = m % kScale;
    if (whole < 10) {
        *p++ = static_cast<char>('0' + whole);
    } else if (whole < 100) {
        p = writePair(p, whole);
    } else if (whole < 1000) {
        *p++ = static_cast<char>('0' + whole / 100);
        p = writePair(p, whole % 100);
    } else {
        p = std::to_chars(p, p + 20, whole).ptr;
    }
    if (fraction != 0) {
        *p = '.';
        char* const end = p + 1 + Precision;
        char* digit = end;
        for (int k = 0; k < Precision / 2; ++k) {
            digit -= 2;
            writePair(digit, fraction % 100);
            fraction /= 100;
        }
        if (Precision % 2 != 0) {
            digit[-1] = static_cast<char>('0' + fraction);
        }
        p = end;
        while (p[-1] == '0') {
            --p;
        }
    }
    return p;
}

// Writes units / 10^Precision, never as "-0". Coordinates in range take the
// 32-bit form, whose divisions by constants are cheaper.
template <int Precision> char* writeUnits(char* p, std::int64_t units)
{
    std::uint64_t m = static_cast<std::uint64_t>(units);
    if (units < 0) {
        *p++ = '-';
        m = 0 - m;
    }
    return m <= UINT32_MAX ? writeMagnitude<Precision>(p, static_cast<std::uint32_t>(m))
                           : writeMagnitude<Precision>(p, m);
}

// a + b without overflow's undefined behaviour; no input held in memory
// comes near the limit (a sum grows at most 2^30 units a byte).
std::int64_t addUnits(std::int64_t a, std::int64_t b)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Writes decoded polylines to standard output as text or GeoJSON.
class PolylinePrinter {
public:
    PolylinePrinter(tool::Output& out, const Options& options)
        : m_out(out), m_precision(options.precision), m_geoJson(options.geoJson),
          m_order(options.lngLat || options.geoJson ? Order::lngLat : Order::latLng)
    {
        m_points.reserve(kPieceBytes / 2 + 8); // a piece's points: never grows
    }

    // Prints a string that passed validation.
    void print(std::string_view coords)
    {
        if (m_geoJson) {
            printGeoJson(coords);
            return;
        }
        if (m_polylines++ > 0) {
            m_out.put('\n'); // a blank line between polylines
        }
        forEachPiece(coords, [this](const std::int64_t* base) { printPiece<Layout::lines>(base); });
    }

private:
    // How points are written: text lines "a,b\n"; GeoJSON positions "[a,b]",
    // a ',' between them; a Point's one "a,b".
    enum class Layout { lines, positions, point };

    // Decodes `coords` a piece of about kPieceBytes at a time into m_points,
    // each piece ending with a point; calls `use` with the units of the
    // point before the piece (exact: the pieces are decoded at precision 0,
    // as whole units, and added to it in integers).
    template <typename Use> void forEachPiece(std::string_view coords, Use use)
    {
        std::int64_t base[2] = {0, 0};
        const Format whole{0, m_order, PolylineEncoder::Sums::units};
        std::size_t pos = 0;
        while (pos < coords.size()) {
            const std::size_t end = pieceEnd(coords, pos);
            m_points.clear();
            PolylineEncoder::decodeTo(m_points, coords.substr(pos, end - pos), whole);
            use(base);
            const auto& last = m_points.back();
            base[0] = addUnits(base[0], static_cast<std::int64_t>(last.first));
            base[1] = addUnits(base[1], static_cast<std::int64_t>(last.second));
            pos = end;
        }
    }

    // The end of the piece that starts at `pos`: after the first closing
    // byte from pos + kPieceBytes on that ends a point.
    static std::size_t pieceEnd(std::string_view coords, std::size_t pos)
    {
        std::size_t end = std::min(coords.size(), pos + kPieceBytes);
        if (end == coords.size()) {
            return end;
        }
        std::size_t values = 0;
        for (std::size_t i = pos; i < end; ++i) {
            values += closesValue(coords[i]) ? 1 : 0;
        }
        while (values % 2 != 0 || !closesValue(coords[end - 1])) {
            values += closesValue(coords[end]) ? 1 : 0;
            ++end;
        }
        return end;
    }

    template <Layout kLayout> void printPiece(const std::int64_t* base)
    {
        switch (m_precision) {
        case 0:
            return printPoints<0, kLayout>(base);
        case 1:
            return printPoints<1, kLayout>(base);
        case 2:
            return printPoints<2, kLayout>(base);
        case 3:
            return printPoints<3, kLayout>(base);
        case 4:
            return printPoints<4, kLayout>(base);
        case 5:
            return printPoints<5, kLayout>(base);
        default:
            return printPoints<6, kLayout>(base);
        }
    }

    // Writes the points as long as they fit in the output's room, then asks
    // for more; all in locals, which the character stores cannot alias.
    template <int Precision, Layout kLayout> void printPoints(const std::int64_t* base)
    {
        const auto* point = m_points.data();
        const auto* const last = point + m_points.size();
        const std::int64_t base0 = base[0];
        const std::int64_t base1 = base[1];
        std::size_t printed = m_pointsPrinted;
        while (point != last) {
            char* p = m_out.room(kMaxPointText);
            const char* const limit = m_out.roomEnd() - kMaxPointText;
            for (; point != last && p <= limit; ++point) {
                if (kLayout == Layout::positions) {
                    if (printed++ > 0) {
                        *p++ = ',';
                    }
                    *p++ = '[';
                }
                p = writeUnits<Precision>(p,
                                          addUnits(base0, static_cast<std::int64_t>(point->first)));
                *p++ = ',';
                p = writeUnits<Precision>(
                    p, addUnits(base1, static_cast<std::int64_t>(point->second)));
                if (kLayout == Layout::lines) {
                    *p++ = '\n';
                } else if (kLayout == Layout::positions) {
                    *p++ = ']';
                }
            }
            m_out.commit(p);
        }
        m_pointsPrinted = printed;
    }

    // RFC 7946 wants two positions or more in a LineString: a single point
    // is printed as a Point, no point as an empty GeometryCollection.
    void printGeoJson(std::string_view coords)
    {
        m_pointsPrinted = 0;
        if (coords.empty()) {
            m_out.write(R"({"type":"GeometryCollection","geometries":[]})"
                        "\n");
            return;
        }
        // A point takes 2 to 14 characters.
        std::size_t values = 0;
        for (const char c : coords.substr(0, 15)) {
            values += closesValue(c) ? 1 : 0;
        }
        if (coords.size() <= 14 && values == 2) {
            m_out.write(R"({"type":"Point","coordinates":[)");
            forEachPiece(coords,
                         [this](const std::int64_t* base) { printPiece<Layout::point>(base); });
        } else {
            m_out.write(R"({"type":"LineString","coordinates":[)");
            forEachPiece(coords,
                         [this](const std::int64_t* base) { printPiece<Layout::positions>(base); });
        }
        m_out.write("]}\n");
    }

    static constexpr std::size_t kPieceBytes = 4096;

    tool::Output& m_out;
    int m_precision;
    bool m_geoJson;
    Order m_order;
    PolylineEncoder::Polyline m_points;
    std::size_t m_polylines = 0;     // text: printed so far
    std::size_t m_pointsPrinted = 0; // GeoJSON: of the polyline being printed
};

// Whether an argument that is no polyline names a file: a polyline has no
// '/' or '.', and some names are made of its characters.
bool looksLikeFile(const char* operand)
{
    return std::strpbrk(operand, "/.") != nullptr || ::access(operand, F_OK) == 0;
}

int decodeCommand(const Options& options)
{
    tool::Output out;
    PolylinePrinter printer(out, options);
    const auto decodeOne = [&](std::string_view coords) {
        try {
            PolylineEncoder::validate(coords);
        } catch (const std::invalid_argument& e) {
            throw Failure(e.what());
        }
        printer.print(coords);
    };
    if (options.operand != nullptr && std::strcmp(options.operand, "-") != 0) {
        // As a line of standard input: without a "\n" at the end and a "\r" before it.
        std::string_view operand = options.operand;
        for (const char end : {'\n', '\r'}) {
            if (!operand.empty() && operand.back() == end) {
                operand.remove_suffix(1);
            }
        }
        try {
            decodeOne(trim(operand));
            out.flush();
        } catch (const Failure& failure) {
            const int status = fail(out, "argument", failure);
            if (looksLikeFile(options.operand)) {
                std::fprintf(stderr,
                             "polyline: decode takes the string itself; for the lines of a "
                             "file: polyline decode < %s\n",
                             tool::printable(options.operand).c_str());
            }
            return status;
        } catch (const std::bad_alloc&) {
            return fail(out, "argument", Failure("out of memory"));
        }
        return 0;
    }
    tool::Input in(out);
    try {
        std::string_view line;
        while (in.next(line) == tool::Input::Line::text) {
            decodeOne(trim(line));
        }
        out.flush();
    } catch (const Failure& failure) {
        return fail(out, lineName(in.line()), failure);
    } catch (const std::bad_alloc&) {
        return fail(out, lineName(in.line()), Failure("out of memory"));
    }
    return 0;
}

// ----------------------------------------------------------------- options

int parsePrecision(const char* text)
{
    const char* end = text + std::strlen(text);
    int precision = -1;
    const auto result = std::from_chars(text, end, precision);
    if (result.ec != std::errc() || result.ptr != end || precision < 0 || precision > 6) {
        usageError("--precision takes a whole number from 0 to 6, not '" + tool::printable(text) +
                   "'");
    }
    return precision;
}

Options parseOptions(int argc, char** argv)
{
    enum { kLngLat = 256, kGeoJson };
    const option longOptions[] = {
        {"precision", required_argument, nullptr, 'p'}, {"lnglat", no_argument, nullptr, kLngLat},
        {"geojson", no_argument, nullptr, kGeoJson},    {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},         {nullptr, 0, nullptr, 0},
    };
    Options options;
    opterr = 0; // the messages below name the program, not the command
    int c = 0;
    while ((c = getopt_long(argc, argv, ":p:hV", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'p':
            options.precision = parsePrecision(optarg);
            break;
        case kLngLat:
            options.lngLat = true;
            break;
        case kGeoJson:
            options.geoJson = true;
            break;
        case 'h':
            std::exit(printText(std::string(kSynopsis) + kHelp));
        case 'V':
            std::exit(printText(versionText()));
        case ':':
            usageError("option '" + tool::printable(argv[optind - 1]) + "' needs an argument");
        default:
            usageError("unknown option '" +
                       tool::printable(optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                   : std::string(argv[optind - 1])) +
                       "'");
        }
    }
    if (optind < argc) {
        options.operand = argv[optind++];
    }
    if (optind < argc) {
        usageError("unexpected argument '" + tool::printable(argv[optind]) + "'");
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        usageError("missing command");
    }
    const std::string_view command = argv[1];
    if (command == "-h" || command == "--help") {
        return printText(std::string(kSynopsis) + kHelp);
    }
    if (command == "-V" || command == "--version") {
        return printText(versionText());
    }
    if (command != "encode" && command != "decode") {
        usageError("unknown command '" + tool::printable(command) + "'");
    }
    // The command's options and operand follow it; getopt_long sees the
    // command as the program name.
    const Options options = parseOptions(argc - 1, argv + 1);
    try {
        return command == "decode" ? decodeCommand(options) : encodeCommand(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "polyline: %s\n", e.what());
        return kExitFailure;
    }
}
