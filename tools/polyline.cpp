// polyline - encodes points to the Encoded Polyline Algorithm Format and decodes
// such strings back, on the command line. Built on the library's public header.
//
//   polyline encode [--precision N] [--lnglat] [FILE]
//   polyline decode [--precision N] [--lnglat] [--geojson] [STRING]
//
// Input is read a line at a time and output is written once per polyline, so
// memory stays proportional to one polyline. Bad input gives one message on
// standard error and exit status 1, with nothing written for that polyline; a
// usage error gives the usage and exit status 2.
#include <polylineencoder.h>

#include <getopt.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace {

const int s_exitBadInput = 1;
const int s_exitUsage = 2;

const char* const s_synopsis =
    "usage: polyline encode [--precision N] [--lnglat] [FILE]\n"
    "       polyline decode [--precision N] [--lnglat] [--geojson] [STRING]\n"
    "       polyline --help | --version\n";

const char* const s_help =
    "\n"
    "encode  reads points from FILE (or standard input), one 'lat,lng' per line;\n"
    "        empty lines and lines starting with '#' are skipped. Prints the\n"
    "        encoded polyline and a newline.\n"
    "decode  checks and decodes STRING, or each line of standard input as one\n"
    "        polyline. Prints one 'lat,lng' line per point and a blank line\n"
    "        between polylines.\n"
    "\n"
    "options:\n"
    "  -p, --precision N  decimal places of the encoding, 0 to 6 (default 5)\n"
    "      --lnglat       points are 'lng,lat' instead of 'lat,lng'\n"
    "      --geojson      decode: print one GeoJSON LineString per line\n"
    "                     (always longitude first, as GeoJSON requires)\n"
    "  -h, --help         print this help and exit\n"
    "      --version      print the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 for bad input, 2 for a usage error.\n";

struct Options {
    int precision = 5;
    bool lngLat = false;
    bool geoJson = false;
    const char* operand = nullptr;
};

// The header's version (the library's, as the tool is built with it) and
// the codec path the library runs on this CPU.
void printVersion()
{
    std::printf("polyline %d.%d.%d\ncodec path: %s\n", POLYLINEENCODER_VERSION_MAJOR,
                POLYLINEENCODER_VERSION_MINOR, POLYLINEENCODER_VERSION_PATCH,
                PolylineEncoder::activePath());
}

void printHelp()
{
    std::fputs(s_synopsis, stdout);
    std::fputs(s_help, stdout);
}

[[noreturn]] void usageError(const std::string& message)
{
    std::fprintf(stderr, "polyline: %s\n%sTry 'polyline --help' for more information.\n",
                 message.c_str(), s_synopsis);
    std::exit(s_exitUsage);
}

int badInput(const std::string& where, const std::string& message)
{
    std::fprintf(stderr, "polyline: %s: %s\n", where.c_str(), message.c_str());
    return s_exitBadInput;
}

std::string lineName(long number)
{
    return "line " + std::to_string(number);
}

// Reads a stream one line at a time into a buffer it reuses.
class LineReader {
public:
    explicit LineReader(std::FILE* file) : m_file(file) {}
    ~LineReader() { std::free(m_buffer); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Gives the next line without its "\n" (or "\r\n"); false at the end.
    bool next(std::string_view& line)
    {
        const ssize_t n = ::getline(&m_buffer, &m_capacity, m_file);
        if (n < 0) {
            return false;
        }
        auto length = static_cast<std::size_t>(n);
        if (length > 0 && m_buffer[length - 1] == '\n') {
            --length;
            if (length > 0 && m_buffer[length - 1] == '\r') {
                --length;
            }
        }
        ++m_number;
        line = std::string_view(m_buffer, length);
        return true;
    }

    long number() const { return m_number; }
    bool failed() const { return std::ferror(m_file) != 0; }

private:
    std::FILE* m_file;
    char* m_buffer = nullptr;
    std::size_t m_capacity = 0;
    long m_number = 0;
};

// ------------------------------------------------------------------ encode

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

void skipSpaces(const char*& p, const char* end)
{
    while (p != end && isSpace(*p)) {
        ++p;
    }
}

// Reads a decimal number at `p` (an optional sign, digits with an optional
// fraction and exponent, or "inf"/"nan", which the range check then refuses)
// and moves `p` past it. Returns false, leaving `p`, if there is none.
bool readNumber(const char*& p, const char* end, double& value)
{
    const char* first = p;
    if (first != end && *first == '+' && end - first > 1 && first[1] != '-') {
        ++first; // from_chars takes no '+'
    }
    const auto result = std::from_chars(first, end, value);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: strtod gives the infinity
        // (refused by the range check) or a value next to zero.
        const std::string text(first, result.ptr);
        value = std::strtod(text.c_str(), nullptr);
    } else if (result.ec != std::errc()) {
        return false;
    }
    p = result.ptr;
    return true;
}

// Parses "first,second" with optional spaces around each number, or gives
// the fault and its column (from 1).
bool parsePoint(std::string_view line, bool lngLat, double& lat, double& lng, std::string& fault,
                std::size_t& column)
{
    const char* const begin = line.data();
    const char* const end = begin + line.size();
    const char* names[] = {"latitude", "longitude"};
    double* values[] = {&lat, &lng};
    if (lngLat) {
        std::swap(names[0], names[1]);
        std::swap(values[0], values[1]);
    }
    const char* p = begin;
    const auto failAt = [&](const std::string& what) {
        fault = what;
        column = static_cast<std::size_t>(p - begin) + 1;
        return false;
    };
    for (int k = 0; k < 2; ++k) {
        skipSpaces(p, end);
        if (!readNumber(p, end, *values[k])) {
            return failAt(std::string("expected the ") + names[k] + " as a number");
        }
        skipSpaces(p, end);
        if (k == 0) {
            if (p == end || *p != ',') {
                return failAt(std::string("expected ',' after the ") + names[k]);
            }
            ++p;
        }
    }
    if (p != end) {
        return failAt(std::string("unexpected text after the ") + names[1]);
    }
    return true;
}

bool isSkipped(std::string_view line)
{
    const std::size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos || line[first] == '#';
}

bool writeOut(const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

int encodeCommand(const Options& options)
{
    std::FILE* in = stdin;
    std::string inName = "standard input";
    if (options.operand != nullptr && std::strcmp(options.operand, "-") != 0) {
        inName = options.operand;
        in = std::fopen(options.operand, "r");
        if (in == nullptr) {
            return badInput(inName, std::strerror(errno));
        }
    }
    PolylineEncoder track;
    LineReader reader(in);
    std::string_view line;
    std::string fault;
    while (reader.next(line)) {
        if (isSkipped(line)) {
            continue;
        }
        double lat = 0.0;
        double lng = 0.0;
        std::size_t column = 0;
        if (!parsePoint(line, options.lngLat, lat, lng, fault, column)) {
            return badInput(lineName(reader.number()) + ", column " + std::to_string(column),
                            fault);
        }
        try {
            track.addPoint(lat, lng);
        } catch (const std::invalid_argument& e) {
            return badInput(lineName(reader.number()),
                            std::string("coordinate out of range: ") + e.what());
        }
    }
    if (reader.failed()) {
        return badInput(inName, std::strerror(errno));
    }
    // Points in range always encode at precisions 0 to 6.
    std::string out = PolylineEncoder::encode(track.polyline(), options.precision);
    out.push_back('\n');
    writeOut(out);
    return 0;
}

// ------------------------------------------------------------------ decode

// Appends `value` with at most `precision` decimals, trailing zeros dropped
// and never as "-0".
void appendCoordinate(std::string& out, double value, int precision)
{
    // Room for any finite double in fixed notation with up to 6 decimals.
    char buffer[330];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    const char* end = result.ptr;
    if (precision > 0) {
        while (end[-1] == '0') {
            --end;
        }
        if (end[-1] == '.') {
            --end;
        }
    }
    const char* begin = buffer;
    if (end - begin == 2 && begin[0] == '-' && begin[1] == '0') {
        ++begin;
    }
    out.append(begin, end);
}

// Appends the text of one decoded polyline to `out`.
void formatPolyline(std::string& out, const PolylineEncoder::Polyline& points,
                    const Options& options)
{
    if (options.geoJson) {
        out += R"({"type":"LineString","coordinates":[)";
        for (std::size_t k = 0; k < points.size(); ++k) {
            out += k == 0 ? "[" : ",[";
            appendCoordinate(out, points[k].second, options.precision);
            out.push_back(',');
            appendCoordinate(out, points[k].first, options.precision);
            out.push_back(']');
        }
        out += "]}\n";
        return;
    }
    for (const auto& point : points) {
        const double first = options.lngLat ? point.second : point.first;
        const double second = options.lngLat ? point.first : point.second;
        appendCoordinate(out, first, options.precision);
        out.push_back(',');
        appendCoordinate(out, second, options.precision);
        out.push_back('\n');
    }
}

// Checks and decodes one polyline into `out`, or reports it and returns false.
bool decodeOne(std::string& out, const std::string& coords, const std::string& where,
               const Options& options)
{
    try {
        PolylineEncoder::validate(coords);
        formatPolyline(out, PolylineEncoder::decode(coords, options.precision), options);
    } catch (const std::invalid_argument& e) {
        badInput(where, e.what());
        return false;
    }
    return true;
}

int decodeCommand(const Options& options)
{
    std::string out;
    if (options.operand != nullptr) {
        if (!decodeOne(out, options.operand, "argument", options)) {
            return s_exitBadInput;
        }
        writeOut(out);
        return 0;
    }
    LineReader reader(stdin);
    std::string_view line;
    std::string coords;
    while (reader.next(line)) {
        coords.assign(line);
        out.clear();
        if (reader.number() > 1 && !options.geoJson) {
            out.push_back('\n'); // a blank line between polylines
        }
        // Polylines before a bad one are already written; the bad one and
        // those after it are not.
        if (!decodeOne(out, coords, lineName(reader.number()), options)) {
            return s_exitBadInput;
        }
        writeOut(out);
    }
    if (reader.failed()) {
        return badInput("standard input", std::strerror(errno));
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
        usageError(std::string("--precision takes a whole number from 0 to 6, not '") + text + "'");
    }
    return precision;
}

Options parseOptions(int argc, char** argv, bool decoding)
{
    enum { kLngLat = 256, kGeoJson, kVersion };
    const option longOptions[] = {
        {"precision", required_argument, nullptr, 'p'}, {"lnglat", no_argument, nullptr, kLngLat},
        {"geojson", no_argument, nullptr, kGeoJson},    {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},    {nullptr, 0, nullptr, 0},
    };
    Options options;
    opterr = 0; // the messages below name the program, not the command
    int c = 0;
    while ((c = getopt_long(argc, argv, ":p:h", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'p':
            options.precision = parsePrecision(optarg);
            break;
        case kLngLat:
            options.lngLat = true;
            break;
        case kGeoJson:
            if (!decoding) {
                usageError("--geojson is an option of decode");
            }
            options.geoJson = true;
            break;
        case 'h':
            printHelp();
            std::exit(0);
        case kVersion:
            printVersion();
            std::exit(0);
        case ':':
            usageError(std::string("option '") + argv[optind - 1] + "' needs an argument");
        default:
            usageError(optopt != 0
                           ? std::string("unknown option '-") + static_cast<char>(optopt) + "'"
                           : std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (optind < argc) {
        options.operand = argv[optind++];
    }
    if (optind < argc) {
        usageError(std::string("unexpected argument '") + argv[optind] + "'");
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
        printHelp();
        return 0;
    }
    if (command == "--version") {
        printVersion();
        return 0;
    }
    if (command != "encode" && command != "decode") {
        usageError("unknown command '" + std::string(command) + "'");
    }
    const bool decoding = command == "decode";
    // The command's options and operand follow it; getopt_long sees the
    // command as the program name.
    const Options options = parseOptions(argc - 1, argv + 1, decoding);
    int status = 0;
    try {
        status = decoding ? decodeCommand(options) : encodeCommand(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "polyline: %s\n", e.what());
        return s_exitBadInput;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "polyline: cannot write standard output: %s\n", std::strerror(errno));
        return s_exitBadInput;
    }
    return status;
}
