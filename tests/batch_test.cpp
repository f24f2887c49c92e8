// The column calls (decodeMany, encodeMany) against decodeTo and encodeTo
// called line by line: the same bits, the same offsets, the same exception
// with the line named, and outputs untouched by a failure (capacity too). They run the
// active path; .ci/paths.sh runs this suite once per path, forced.

#include <polylineencoder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Polyline = PolylineEncoder::Polyline;
using Format = PolylineEncoder::Format;
using Order = PolylineEncoder::Order;
using Sums = PolylineEncoder::Sums;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// What a column call left: its outputs, and what it threw ("" if nothing):
// the exception's type and message.
template <typename Values> struct Result {
    Values values; // coords or text
    std::vector<std::size_t> offsets;
    std::string thrown;

    bool operator==(const Result& o) const
    {
        return values.size() == o.values.size() &&
               (values.empty() || std::memcmp(values.data(), o.values.data(),
                                              values.size() * sizeof(values[0])) == 0) &&
               offsets == o.offsets && thrown == o.thrown;
    }
};

template <typename Call> std::string thrownBy(Call call)
{
    try {
        call();
    } catch (const std::out_of_range& e) {
        return std::string("out_of_range: ") + e.what();
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument: ") + e.what();
    }
    return "";
}

std::string lineNamed(std::size_t line, const std::string& thrown)
{
    const std::size_t colon = thrown.find(": ");
    return thrown.substr(0, colon + 2) + "line " + std::to_string(line) + ": " +
           thrown.substr(colon + 2);
}

// What the outputs already hold before a call: the calls append.
const std::vector<double> kCoordsBefore{1.5, -2.5, 3.0, 4.0};
const std::vector<std::size_t> kPointOffsetsBefore{0, 2};
const std::string kTextBefore = "_p~iF~ps|U";
const std::vector<std::size_t> kTextOffsetsBefore{0, 10};

Result<std::vector<double>> decodeOneByOne(const std::vector<std::string>& strings,
                                           const Format& format)
{
    Result<std::vector<double>> r{kCoordsBefore, kPointOffsetsBefore, ""};
    Polyline line;
    for (std::size_t i = 0; i < strings.size(); ++i) {
        line.clear();
        const std::string thrown =
            thrownBy([&] { PolylineEncoder::decodeTo(line, strings[i], format); });
        if (!thrown.empty()) {
            return {kCoordsBefore, kPointOffsetsBefore, lineNamed(i, thrown)};
        }
        for (const auto& point : line) {
            r.values.push_back(point.first);
            r.values.push_back(point.second);
        }
        r.offsets.push_back(r.values.size() / 2);
    }
    return r;
}

Result<std::vector<double>> decodeAtOnce(const std::vector<std::string>& strings,
                                         const Format& format)
{
    const std::vector<std::string_view> views(strings.begin(), strings.end());
    Result<std::vector<double>> r{kCoordsBefore, kPointOffsetsBefore, ""};
    const std::size_t capacities[2] = {r.values.capacity(), r.offsets.capacity()};
    r.thrown = thrownBy([&] {
        PolylineEncoder::decodeMany(r.values, r.offsets, views.data(), views.size(), format);
    });
    if (!r.thrown.empty()) { // left exactly as they were
        EXPECT_EQ(r.values.capacity(), capacities[0]);
        EXPECT_EQ(r.offsets.capacity(), capacities[1]);
    }
    return r;
}

// A column of lines: their points one after the other, and the lines' bounds.
struct Lines {
    std::vector<double> coords;
    std::vector<std::size_t> bounds{0};

    void add(const Polyline& line)
    {
        for (const auto& point : line) {
            coords.push_back(point.first);
            coords.push_back(point.second);
        }
        bounds.push_back(bounds.back() + line.size());
    }
    std::size_t count() const { return bounds.size() - 1; }
};

Result<std::string> encodeOneByOne(const Lines& lines, const Format& format)
{
    Result<std::string> r{kTextBefore, kTextOffsetsBefore, ""};
    std::string line;
    for (std::size_t i = 0; i < lines.count(); ++i) {
        line.clear();
        const std::size_t points = lines.bounds[i + 1] - lines.bounds[i];
        const std::string thrown = thrownBy([&] {
            PolylineEncoder::encodeTo(line, lines.coords.data() + 2 * lines.bounds[i], points,
                                      format);
        });
        if (!thrown.empty()) {
            return {kTextBefore, kTextOffsetsBefore, lineNamed(i, thrown)};
        }
        r.values += line;
        r.offsets.push_back(r.values.size());
    }
    return r;
}

Result<std::string> encodeAtOnce(const Lines& lines, const Format& format)
{
    Result<std::string> r{kTextBefore, kTextOffsetsBefore, ""};
    const std::size_t capacities[2] = {r.values.capacity(), r.offsets.capacity()};
    r.thrown = thrownBy([&] {
        PolylineEncoder::encodeMany(r.values, r.offsets, lines.coords.data(), lines.bounds.data(),
                                    lines.count(), format);
    });
    if (!r.thrown.empty()) {
        EXPECT_EQ(r.values.capacity(), capacities[0]);
        EXPECT_EQ(r.offsets.capacity(), capacities[1]);
    }
    return r;
}

// A walk of `n` points whose steps take one to seven characters a value.
Polyline walk(std::mt19937_64& rng, std::size_t n, double scale)
{
    std::uniform_int_distribution<int> digits(0, 8);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    Polyline line;
    double lat = 0.0;
    double lng = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        lat = std::max(-89.0, std::min(89.0, lat + unit(rng) * std::pow(10.0, digits(rng) - 6)));
        lng = std::max(-179.0, std::min(179.0, lng + unit(rng) * std::pow(10.0, digits(rng) - 6)));
        line.emplace_back(std::round(lat * scale * 10.0) / (scale * 10.0), lng);
    }
    return line;
}

// Line lengths that reach every form of the decoder and the encoder: empty,
// short (a string of up to 64 bytes), up to a block, and long.
std::size_t lineLength(std::mt19937_64& rng)
{
    const std::size_t kinds[] = {0, 1, 3, 10, 16, 40, 64, 65, 300, 1500};
    const std::size_t kind = kinds[std::uniform_int_distribution<std::size_t>(0, 9)(rng)];
    return std::uniform_int_distribution<std::size_t>(kind, kind + kind / 4 + 1)(rng);
}

std::vector<Format> everyFormat()
{
    std::vector<Format> formats;
    for (int precision = 0; precision <= 6; ++precision) {
        for (const Order order : {Order::latLng, Order::lngLat}) {
            for (const Sums sums : {Sums::degrees, Sums::units}) {
                formats.push_back(Format{precision, order, sums});
            }
        }
    }
    return formats;
}

void expectSameDecode(const std::vector<std::string>& strings, const Format& format)
{
    const auto expected = decodeOneByOne(strings, format);
    const auto got = decodeAtOnce(strings, format);
    EXPECT_TRUE(got == expected) << "got " << (got.thrown.empty() ? "a result" : got.thrown)
                                 << ", expected "
                                 << (expected.thrown.empty() ? "a result" : expected.thrown);
}

void expectSameEncode(const Lines& lines, const Format& format)
{
    const auto expected = encodeOneByOne(lines, format);
    const auto got = encodeAtOnce(lines, format);
    EXPECT_TRUE(got == expected) << "got " << (got.thrown.empty() ? "a result" : got.thrown)
                                 << ", expected "
                                 << (expected.thrown.empty() ? "a result" : expected.thrown);
}

TEST(Columns, RandomColumnsAsLineByLine)
{
    std::mt19937_64 rng(22);
    for (const Format& format : everyFormat()) {
        const double scale = std::pow(10.0, format.precision);
        Lines lines;
        std::vector<std::string> strings;
        for (int k = 0; k < 60; ++k) {
            const Polyline line = walk(rng, lineLength(rng), scale);
            lines.add(line);
            strings.push_back(PolylineEncoder::encode(line, format.precision));
        }
        expectSameEncode(lines, format);
        expectSameDecode(strings, format);
    }
}

TEST(Columns, RoadLikeColumnsAsLineByLine)
{
    // Lines as roads and tracks give them: a first point anywhere, then
    // offsets of one or two characters a value (runs of them, longer than
    // eight), a jump of three to six now and then; the readers of blocks
    // of lines take short and long values by different means, and so do
    // the writers of the encoder's runs (a group of eight with a line's
    // first point among short offsets).
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> lat(-89.0, 89.0);
    std::uniform_real_distribution<double> lng(-179.0, 179.0);
    std::uniform_int_distribution<int> step(-300, 300);
    std::uniform_int_distribution<int> jump(0, 15);
    for (const Format& format : everyFormat()) {
        const double unit = std::pow(10.0, -format.precision);
        std::vector<std::string> strings;
        Lines lines;
        for (int k = 0; k < 400; ++k) {
            Polyline line;
            double a = lat(rng);
            double b = lng(rng);
            const std::size_t points = std::uniform_int_distribution<std::size_t>(1, 40)(rng);
            for (std::size_t j = 0; j < points; ++j) {
                line.emplace_back(a, b);
                const double far = jump(rng) == 0 ? 1000.0 : 1.0;
                a = std::max(-89.0, std::min(89.0, a + far * step(rng) * unit));
                b = std::max(-179.0, std::min(179.0, b + step(rng) * unit));
            }
            strings.push_back(PolylineEncoder::encode(line, format.precision));
            lines.add(line);
        }
        expectSameDecode(strings, format);
        expectSameEncode(lines, format);
    }
}

TEST(Columns, ColumnsOfManyBuffersAsLineByLine)
{
    // A column that the decoder reads in many buffers of lines (filled to
    // 512 bytes, 2048 lines at most): runs of empty lines longer than a
    // buffer's, lines of some hundred bytes among short ones,
    // and a faulty line (cut off, or an odd number of values) in a late
    // buffer, at a buffer's first or last line or anywhere.
    std::mt19937_64 rng(16);
    std::vector<std::string> strings;
    for (int k = 0; k < 3000; ++k) {
        const std::size_t kinds[] = {0, 1, 2, 5, 10, 30, 300};
        const std::size_t points = kinds[std::uniform_int_distribution<std::size_t>(0, 6)(rng)];
        strings.push_back(PolylineEncoder::encode(walk(rng, points, 1e5)));
        if (k == 1000) {
            strings.insert(strings.end(), 5000, std::string());
        }
    }
    const Format format{5, Order::latLng, Sums::units};
    expectSameDecode(strings, format);
    const std::string good = strings[2500].empty() ? "??" : strings[2500];
    for (const std::string& bad : {good.substr(0, good.size() - 1), good + "??" + "?"}) {
        for (const std::size_t at :
             {std::size_t{6500}, std::size_t{6999}, std::size_t{7000}, strings.size() - 1}) {
            std::vector<std::string> faulty = strings;
            faulty[at] = bad;
            expectSameDecode(faulty, format);
        }
    }
}

TEST(Columns, EveryShortValueBeforeEveryByteAsLineByLine)
{
    // Every value of one or two characters by the low 5 bits of each (what
    // a reader of short values may look them up by), each followed by a
    // byte of every low 5 bits, closing or not: as a line's first value
    // and as its last, which the next line's first byte follows.
    const auto closing = [](int low) { return static_cast<char>(low == 31 ? '?' : '@' + low); };
    const auto going = [](int low) { return static_cast<char>('`' + low); };
    std::vector<std::string> values;
    std::vector<std::string> nexts;
    for (int a = 0; a < 32; ++a) {
        values.push_back(std::string(1, closing(a)));
        for (int b = 0; b < 32; ++b) {
            values.push_back(std::string{going(a), closing(b)});
        }
        nexts.push_back(std::string(1, closing(a)));
        nexts.push_back(std::string{going(a), '?'});
    }
    std::vector<std::string> strings;
    for (const std::string& value : values) {
        for (const std::string& next : nexts) {
            strings.push_back(value + next);
            strings.push_back(next + value);
        }
    }
    expectSameDecode(strings, Format{});
    expectSameDecode(strings, Format{6, Order::lngLat, Sums::units});
}

TEST(Columns, RandomBytesAsLineByLine)
{
    // Any byte is read by the format's rule; most such columns fail at some
    // line, from a cut-off value or an odd number of values.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int column = 0; column < 200; ++column) {
        std::vector<std::string> strings;
        for (int k = 0; k < 8; ++k) {
            std::string s(lineLength(rng), '\0');
            for (char& c : s) {
                c = static_cast<char>(column % 2 == 0 ? byte(rng) : '?' + byte(rng) % 64);
            }
            strings.push_back(s);
        }
        expectSameDecode(strings, Format{5, Order::latLng, Sums::units});
    }
}

TEST(Columns, UnitsAtTheEdgesOfTheRangeAsLineByLine)
{
    // Short lines, which the encoder folds in runs, of units at and next to
    // the ends of [-2^30, 2^30 - 1] with offsets between them at and next to
    // the ends of theirs (an offset o folds to below 2^31 exactly for o in
    // [-2^30, 2^30 - 1]), and halves between units. Most columns hold only
    // what a unit holds; in the others one value is refused, which sends its
    // run line by line again.
    std::mt19937_64 rng(30);
    const double kInf = std::numeric_limits<double>::infinity();
    const std::int64_t kLow = -(std::int64_t{1} << 30);
    const std::int64_t kHigh = (std::int64_t{1} << 30) - 1;
    const std::int64_t steps[] = {0, 1, -1, 37, kHigh, kHigh - 1, kLow, kLow + 1};
    const std::int64_t firsts[] = {0, 1, -1, kHigh, kLow, kHigh - 1, kLow + 1, 1 << 29};
    std::uniform_int_distribution<std::size_t> pickStep(0, 7);
    std::uniform_int_distribution<std::size_t> points(0, 12);
    std::uniform_int_distribution<int> half(0, 3);
    for (const Format& format : everyFormat()) {
        const double scale = std::pow(10.0, format.precision);
        const auto degrees = [&](std::int64_t units) {
            // Now and then a half unit below, which rounds away from zero to it.
            const double x = static_cast<double>(units) / scale;
            return half(rng) == 0 && units > 0 ? (static_cast<double>(units) - 0.5) / scale : x;
        };
        for (int column = 0; column < 18; ++column) {
            Lines lines;
            for (int k = 0; k < 60; ++k) {
                Polyline line;
                std::int64_t a = firsts[pickStep(rng)];
                std::int64_t b = firsts[pickStep(rng)];
                for (std::size_t j = points(rng); j > 0; --j) {
                    line.emplace_back(degrees(a), degrees(b));
                    for (std::int64_t* u : {&a, &b}) {
                        const std::int64_t step = steps[pickStep(rng)] * (rng() % 2 ? 1 : -1);
                        const std::int64_t next = *u + step;
                        const bool held =
                            step >= kLow && step <= kHigh && next >= kLow && next <= kHigh;
                        *u = held ? next : *u;
                    }
                }
                lines.add(line);
            }
            if (column % 3 == 2 && !lines.coords.empty()) {
                // One value refused: a unit beyond either end, an offset beyond
                // either end, or no number.
                const std::size_t at =
                    std::uniform_int_distribution<std::size_t>(0, lines.coords.size() - 1)(rng);
                const double refused[] = {static_cast<double>(kHigh + 1) / scale,
                                          static_cast<double>(kLow - 1) / scale,
                                          lines.coords[at] + static_cast<double>(kHigh + 1) / scale,
                                          kNaN,
                                          kInf,
                                          -kInf};
                lines.coords[at] = refused[column / 3];
            }
            expectSameEncode(lines, format);
        }
    }
}

TEST(Columns, EdgeColumns)
{
    std::mt19937_64 rng(1);
    const std::string shortLine = PolylineEncoder::encode(walk(rng, 10, 1e5));
    const std::string longLine = PolylineEncoder::encode(walk(rng, 200000, 1e5));
    // Values of more than 64 characters (their low 32 bits kept), which a
    // reader of 64-byte windows leaves to be read on their own.
    const std::string longValues = shortLine + std::string(70, '_') + "??" + std::string(130, '~') +
                                   "A" + shortLine + std::string(64, '`') + "@";
    const std::vector<std::vector<std::string>> columns{
        {shortLine, longValues, shortLine, longValues},
        {},
        {""},
        {"", "", ""},
        {"", shortLine, "", shortLine, ""},
        {shortLine, shortLine, longLine, shortLine, ""},
        {longLine},
    };
    for (const Format& format : {Format{}, Format{6, Order::lngLat, Sums::units}}) {
        for (const auto& strings : columns) {
            expectSameDecode(strings, format);
            Lines lines;
            for (const std::string& s : strings) {
                lines.add(PolylineEncoder::decode(s));
            }
            expectSameEncode(lines, format);
        }
    }
}

TEST(Failures, NameTheLineAndLeaveTheOutputs)
{
    std::mt19937_64 rng(3);
    const std::string good = PolylineEncoder::encode(walk(rng, 10, 1e5));
    const std::string longGood = PolylineEncoder::encode(walk(rng, 5000, 1e5));
    // Cut inside a value, an odd number of values, in short and long strings.
    for (const std::string& bad :
         {std::string("_"), std::string("??_"), std::string("???"), good.substr(0, good.size() - 1),
          good + "?", longGood + "?", longGood.substr(0, longGood.size() - 1)}) {
        const std::vector<std::string> strings{good, longGood, "", bad, good};
        const auto got = decodeAtOnce(strings, Format{});
        EXPECT_EQ(got.thrown.substr(0, 21), "out_of_range: line 3:") << got.thrown;
        expectSameDecode(strings, Format{});
    }

    for (const double badValue : {kNaN, 200.0 * 1e5, 1e6}) {
        Lines lines;
        lines.add(walk(rng, 10, 1e5));
        lines.add(walk(rng, 300, 1e5));
        Polyline bad = walk(rng, 10, 1e5);
        bad[4].second = badValue;
        lines.add(bad);
        lines.add(walk(rng, 10, 1e5));
        const auto got = encodeAtOnce(lines, Format{});
        EXPECT_EQ(got.thrown.substr(0, 25), "invalid_argument: line 2:") << got.thrown;
        expectSameEncode(lines, Format{});
    }
}

TEST(Failures, ALineAnywhereAmongShortLines)
{
    // Short lines are encoded in runs of up to 1024 values or 256 lines: a
    // bad line first, second or last in a run, or in a later one, of lines
    // of one point or of ten.
    std::mt19937_64 rng(9);
    for (const std::size_t points : {std::size_t{1}, std::size_t{10}}) {
        std::vector<Polyline> column;
        for (int k = 0; k < 600; ++k) {
            column.push_back(walk(rng, points, 1e5));
        }
        const auto linesOf = [](const std::vector<Polyline>& lists) {
            Lines lines;
            for (const Polyline& line : lists) {
                lines.add(line);
            }
            return lines;
        };
        expectSameEncode(linesOf(column), Format{6, Order::lngLat, Sums::units});
        for (const std::size_t at : {0u, 1u, 50u, 51u, 52u, 255u, 256u, 257u, 599u}) {
            for (const double badValue : {kNaN, 1e6}) {
                std::vector<Polyline> faulty = column;
                faulty[at].back().first = badValue;
                const Lines lines = linesOf(faulty);
                const auto got = encodeAtOnce(lines, Format{});
                EXPECT_EQ(got.thrown.substr(0, 23 + std::to_string(at).size()),
                          "invalid_argument: line " + std::to_string(at))
                    << got.thrown;
                expectSameEncode(lines, Format{});
            }
        }
    }
}

TEST(Failures, ArgumentsOfTheCall)
{
    std::vector<double> coords{1.0, 2.0, 3.0};
    std::vector<std::size_t> offsets{7};
    const std::string_view strings[] = {"??"};
    EXPECT_THROW(PolylineEncoder::decodeMany(coords, offsets, strings, 1, Format{}),
                 std::invalid_argument); // not whole points
    coords.pop_back();
    EXPECT_THROW(PolylineEncoder::decodeMany(coords, offsets, nullptr, 0, Format{7}),
                 std::invalid_argument);
    EXPECT_EQ(coords, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(offsets, std::vector<std::size_t>{7});

    std::string text = "abc";
    const std::size_t backwards[] = {0, 2, 1, 3};
    const double points[6] = {};
    try {
        PolylineEncoder::encodeMany(text, offsets, points, backwards, 3, Format{});
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "line 1: pointOffsets[i] <= pointOffsets[i + 1]");
    }
    EXPECT_THROW(PolylineEncoder::encodeMany(text, offsets, nullptr, nullptr, 0, Format{-1}),
                 std::invalid_argument);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(offsets, std::vector<std::size_t>{7});

    // Null arrays for no lines, or for lines of no points.
    PolylineEncoder::decodeMany(coords, offsets, nullptr, 0, Format{});
    PolylineEncoder::encodeMany(text, offsets, nullptr, nullptr, 0, Format{});
    const std::size_t empty[] = {5, 5, 5};
    PolylineEncoder::encodeMany(text, offsets, nullptr, empty, 2, Format{});
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(offsets, (std::vector<std::size_t>{7, 3, 3}));
}

TEST(Growth, ExactlyIntoNewOutputs)
{
    std::mt19937_64 rng(5);
    Lines lines;
    for (int k = 0; k < 1000; ++k) {
        lines.add(walk(rng, 10, 1e5));
    }
    std::string text;
    std::vector<std::size_t> textOffsets;
    PolylineEncoder::encodeMany(text, textOffsets, lines.coords.data(), lines.bounds.data(),
                                lines.count(), Format{});
    // Room for 8 characters a point, which these lines do not need more than.
    EXPECT_LE(text.size(), 8 * lines.coords.size() / 2);
    EXPECT_EQ(text.capacity(), 8 * lines.coords.size() / 2);
    EXPECT_EQ(textOffsets.capacity(), lines.count());

    std::vector<std::string_view> views;
    for (std::size_t i = 0; i < lines.count(); ++i) {
        views.emplace_back(text.data() + (i == 0 ? 0 : textOffsets[i - 1]),
                           textOffsets[i] - (i == 0 ? 0 : textOffsets[i - 1]));
    }
    std::vector<double> coords;
    std::vector<std::size_t> offsets;
    PolylineEncoder::decodeMany(coords, offsets, views.data(), views.size(), Format{});
    EXPECT_EQ(offsets.capacity(), lines.count());
    EXPECT_EQ(offsets, std::vector<std::size_t>(lines.bounds.begin() + 1, lines.bounds.end()));
    // Room for the values per byte of the first strings, and 1/16 more.
    EXPECT_GE(coords.capacity(), lines.coords.size());
    EXPECT_LE(coords.capacity(), lines.coords.size() * 9 / 8);

    // Appended to again: at least twice the capacity, so that appends stay
    // linear.
    const std::size_t before = coords.capacity();
    PolylineEncoder::decodeMany(coords, offsets, views.data(), views.size(), Format{});
    EXPECT_GE(coords.capacity(), 2 * before);
}

TEST(Growth, BoundedWhateverTheFirstStringsPromise)
{
    // Short values after long ones: the first strings promise a value per
    // 5 bytes, the rest hold a value per byte.
    std::vector<std::string> strings(200, std::string(20, '_') + "??");
    strings.insert(strings.end(), 20000, std::string(100, '?'));
    const std::vector<std::string_view> views(strings.begin(), strings.end());
    std::vector<double> coords;
    std::vector<std::size_t> offsets;
    PolylineEncoder::decodeMany(coords, offsets, views.data(), views.size(), Format{});
    EXPECT_EQ(coords.size(), 2 * (200 * 1 + 20000 * 50));
    EXPECT_EQ(offsets.back(), coords.size() / 2);
}

} // namespace
