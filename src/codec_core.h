// codec_core.h - internal: the list codec, written once and compiled once per
// path, as Codec<Parts> for the path's parts (path_parts.h). A path file
// includes it inside its target region (path_begin.h), in a namespace of its
// own, so that every function here gets the path's instructions.
//
// Both list operations find the exact output size and every problem before
// they append anything: the decoder by a first pass over the closing bytes,
// the encoder by writing its text first into a buffer on the stack (short
// lists) or into chunks on the heap that together hold at most the text and
// one chunk more (see TextChunks). On a problem they rerun the plain form,
// which throws exactly its exception (or, should the fast form have been too
// cautious, gives the right result). The decoder then writes its
// coordinates into the list as it grows (see UnitSink), with a few
// kilobytes on the stack besides. A new result (what encode() returns, and
// decode(): layout.newResult) need not grow exactly, so that a long one is
// not found in size first: its text is written once, a block at a time from
// the stack (see encodeLong), and a long string is read once (see UnitSink);
// the problems are then found as they are met, or (an odd number of values)
// at the end, and the plain form reruns on a new, empty result.

#ifndef POLYLINEENCODER_CODEC_CORE_H
#define POLYLINEENCODER_CODEC_CORE_H

#if !defined(POLYLINEENCODER_PATH_PARTS_H)
#error "include path_parts.h first, outside the path's namespace"
#endif

template <typename P> struct Codec {
    static_assert(checkParts<P>(), "the parts follow path_parts.h");

    // The parts provided (the others are Absent: the core's own steps run).
    static constexpr bool kFoldWrite = kProvided<decltype(P::foldWrite)>;
    static constexpr bool kWideFold = kProvided<decltype(P::foldEights)>;
    static constexpr bool kWriteEights = kProvided<decltype(P::writeEights)>;
    static constexpr bool kTailMasks = kProvided<decltype(P::tailMasks)>;
    static constexpr bool kWindowReader = kProvided<decltype(P::readWindow)>;
    static constexpr bool kColumnWindowReader = kProvided<decltype(P::readColumnWindow)>;
    static constexpr bool kShortReader = kProvided<decltype(P::readShort)>;
    static constexpr bool kBlockReader = ProvidesBlocks<P>::value;
    static constexpr bool kQuotients = kProvided<decltype(P::quotients)>;
    static constexpr bool kLineDegrees = kProvided<decltype(P::lineDegrees)>;
    // Strings of up to 64 bytes in one step (readShortString).
    static constexpr bool kShortStrings = kShortReader || kWindowReader;

    // Folds one block of coordinates into the format's unsigned values: units
    // (rounded), offsets from the previous point's units, sign folded, and adds
    // their number of characters to `chars`. With `lngLat` each pair is read as
    // (longitude, latitude). `previous` holds the units of the point before the
    // block and is moved on. Returns false if any coordinate or offset is out of
    // range. `folded` has room for kBlock values.
    static bool foldBlock(const double* v, std::size_t n, double scale, bool lngLat,
                          std::int32_t previous[2], std::uint32_t* folded, std::size_t& chars)
    {
        if constexpr (kWideFold) {
            return P::foldEights(v, n, scale, lngLat, previous, folded, chars);
        } else {
            return foldOneByOne(v, n, scale, lngLat, previous, folded, chars);
        }
    }

    // foldBlock one coordinate at a time.
    static bool foldOneByOne(const double* v, std::size_t n, double scale, bool lngLat,
                             std::int32_t previous[2], std::uint32_t* folded, std::size_t& chars)
    {
        // units[0..1] is the previous point, so each offset is units[j + 2] - units[j].
        std::int32_t units[kBlock + 2];
        units[0] = previous[0];
        units[1] = previous[1];
        bool ok = toUnitsScalar(v, n, scale, units + 2);
        if (lngLat) {
            swapPairs(units + 2, n / 2);
        }
        std::uint32_t outOfRange = 0;
        std::uint32_t blockChars = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // Unsigned arithmetic: both units lie in [-2^30, 2^30 - 1] when ok, and
            // the wrap-around keeps any other case defined.
            const std::uint32_t offset =
                static_cast<std::uint32_t>(units[j + 2]) - static_cast<std::uint32_t>(units[j]);
            // In [-2^30, 2^30 - 1] exactly when offset + 2^30 has bit 31 clear.
            outOfRange |= offset + kUnitBias;
            const std::uint32_t z = foldSign(offset);
            folded[j] = z;
            // One character per 5 bits (z < 2^31 when in range), at least one.
            blockChars += 1u + (z > 0x1fu) + (z > 0x3ffu) + (z > 0x7fffu) + (z > 0xfffffu) +
                          (z > 0x1ffffffu) + (z > 0x3fffffffu);
        }
        std::memcpy(previous, units + n, 2 * sizeof units[0]);
        chars += blockChars;
        return ok && (outOfRange & 0x80000000u) == 0;
    }

    // Room for the characters of a block of values: at most seven each, and 64
    // bytes that the writers may fill beyond the last one.
    static constexpr std::size_t kBlockText = 7 * kBlock + 64;

    // Writes the values folded[0 .. count - 1] from p on and returns the end of
    // the last one; p has room for kBlockText bytes. The path's writeEights takes
    // as many as it can; the next eight are written with one 8-byte store each,
    // and then writeEights goes on.
    static char* writeBlock(const std::uint32_t* folded, std::size_t count, char* p)
    {
        std::size_t j = 0;
        while (j < count) {
            std::size_t done = 0;
            if constexpr (kWriteEights) {
                p = P::writeEights(folded + j, count - j, p, done);
            }
            j += done;
            const std::size_t stop = std::min(count, j + 8);
            for (; j < stop; ++j) {
                const std::uint32_t z = folded[j];
                const unsigned chars = charsOf(z);
                // Bytes 0 .. chars - 1 get 63, all but the last the continuation flag.
                const std::uint64_t word = P::spreadChunks(z) + kCharAddend[chars];
                std::memcpy(p, &word, 8);
                p += chars;
            }
        }
        return p;
    }

    // Folds and writes one block of n <= kBlock values from p on (which has room
    // for kBlockText bytes) and returns the end of the last one; `ok` says
    // whether every value was in range (if not, what was written is of no use).
    // `end` is the end of the list's coordinates, up to where a path may ask for
    // the cache lines ahead of the block.
    static char* foldAndWrite(const double* v, std::size_t n, const double* end, double scale,
                              bool lngLat, std::int32_t previous[2], char* p, bool& ok)
    {
        if constexpr (kFoldWrite) {
            return P::foldWrite(v, n, end, scale, lngLat, previous, p, ok);
        } else {
            std::uint32_t folded[kBlock];
            std::size_t chars = 0;
            ok = foldBlock(v, n, scale, lngLat, previous, folded, chars);
            return ok ? writeBlock(folded, n, p) : p;
        }
    }

    // The text of a short list, n <= kBlock values, written into `text` (which
    // has room for kBlockText bytes, on the stack): its end, or null if a value
    // is out of range.
    static const char* shortText(const double* v, std::size_t n, const Layout& layout, char* text)
    {
        if (n == 0) {
            return text;
        }
        std::int32_t previous[2] = {0, 0};
        bool ok = true;
        const char* end =
            foldAndWrite(v, n, v + n, layout.scale, layout.lngLat, previous, text, ok);
        return ok ? end : nullptr;
    }

    // The text of the n values of a long list (n > kBlock) as a new string. Each
    // block is written on the stack, where it stays in the cache, and appended,
    // so that the text is written once, not into scratch memory first and
    // copied. The room is reserved from the characters per value so far: after
    // the first block for the rest at that rate and a sixteenth more, and again
    // whenever a block does not fit, by an eighth of the text at least. If that
    // leaves more than a quarter of the size unused, the string is cut to its
    // size (one copy).
    static std::string encodeLong(const double* v, std::size_t n, const Layout& layout)
    {
        std::string out;
        std::int32_t previous[2] = {0, 0};
        bool ok = true;
        char text[kBlockText];
        for (std::size_t k = 0; k < n; k += kBlock) {
            const std::size_t count = std::min(kBlock, n - k);
            const char* end =
                foldAndWrite(v + k, count, v + n, layout.scale, layout.lngLat, previous, text, ok);
            if (!ok) {
                return plain::encodeList(v, n / 2, layout.scale, layout.lngLat); // throws
            }
            const auto length = static_cast<std::size_t>(end - text);
            if (out.capacity() - out.size() < length) {
                const std::size_t done = k + count;
                const std::size_t have = out.size() + length;
                // The rate of the whole text so far or of this block, whichever
                // is higher; at most 7 characters a value, so that the estimate
                // stays below what the rest could need, and overflows nothing.
                const double rate =
                    std::max(static_cast<double>(have) / static_cast<double>(done),
                             static_cast<double>(length) / static_cast<double>(count)) *
                    17 / 16;
                const auto rest =
                    static_cast<std::size_t>(std::min(rate, 7.0) * static_cast<double>(n - done));
                reserveExactly(out, have + std::max(rest, have / 8));
            }
            out.append(text, length);
        }
        if (out.capacity() - out.size() > out.size() / 4) {
            out.shrink_to_fit();
        }
        return out;
    }

    // encode(): a new string. A short list's is made from its text at its
    // size, in the caller's result (no string is moved, and none grows).
    static std::string encode(const double* v, std::size_t points, const Layout& layout)
    {
        const std::size_t n = 2 * points;
        if (n > kBlock) {
            return encodeLong(v, n, layout);
        }
        char text[kBlockText];
        const char* end = shortText(v, n, layout, text);
        if (end == nullptr) {
            return plain::encodeList(v, points, layout.scale, layout.lngLat); // throws
        }
        return std::string(text, static_cast<std::size_t>(end - text));
    }

    static void encodeTo(std::string& out, const double* v, std::size_t points,
                         const Layout& layout)
    {
        const std::size_t n = 2 * points;
        if (n == 0) {
            return;
        }
        if (n <= kBlock) {
            // A short list's text fits a buffer on the stack.
            char text[kBlockText];
            const char* end = shortText(v, n, layout, text);
            if (end == nullptr) {
                out += plain::encodeList(v, points, layout.scale, layout.lngLat); // throws
                return;
            }
            appendGrowing(out, text, static_cast<std::size_t>(end - text));
            return;
        }
        // A long one's text goes into chunks on the heap, appended once the
        // whole list is known to encode: reading the points twice (16 bytes
        // each, to count first) would cost more than writing the text twice.
        std::int32_t previous[2] = {0, 0};
        bool ok = true;
        TextChunks chunks;
        for (std::size_t k = 0; k < n; k += kBlock) {
            const std::size_t count = std::min(kBlock, n - k);
            char* p = chunks.room(kBlockText);
            chunks.used(
                foldAndWrite(v + k, count, v + n, layout.scale, layout.lngLat, previous, p, ok));
            if (!ok) {
                out += plain::encodeList(v, points, layout.scale, layout.lngLat); // throws
                return;
            }
        }
        reserveToAppend(out, chunks.size());
        chunks.appendTo(out);
    }

    // The masks of the 64 bytes from `begin`, of which only the first
    // `end - begin` exist: the rest count as '?' (a one-character value), and
    // their bits are cleared.
    static Masks64 classifyAt(const unsigned char* s, std::size_t begin, std::size_t end)
    {
        if (end - begin >= 64) {
            return P::classify64(s + begin);
        }
        if constexpr (kTailMasks) {
            return P::tailMasks(s + begin, end - begin);
        }
        unsigned char tail[64];
        std::memset(tail, '?', sizeof tail);
        std::memcpy(tail, s + begin, end - begin);
        Masks64 m = P::classify64(tail);
        const std::uint64_t present = (std::uint64_t{1} << (end - begin)) - 1;
        m.ends &= present;
        m.outside &= present;
        m.lowSeventh &= present;
        return m;
    }

    // The units of the value of `chars` characters whose first 8 bytes are at
    // `at`, as readUnits computes them.
    static std::int32_t unitsAt(const unsigned char* at, std::size_t chars)
    {
        return plain::unfoldSign(P::gatherChunks(chunksAt(at, chars)));
    }

    // Receives the decoded units and appends them to the list as points. A reader
    // stores units at units + count and adds their number to count (it may store
    // up to kSinkSlack values beyond them), then calls take(upTo) to turn the
    // whole points among the units before upTo into coordinates, at least every
    // kBlock values, and at the end take(count). A reader of
    // vectors passes the count before its latest stores, so that the loads of
    // the conversion do not wait for those stores to reach the cache (a load
    // that spans two recent vector stores is not forwarded from them).
    // The coordinates of up to kBlock points are written to `staged`, which stays
    // in the cache, then appended to the list by one copy: the list's new
    // elements are written once, where growing it by resize would zero-fill
    // them before they were overwritten. The caller has reserved room for every
    // point, so that the insert cannot throw, unless the list is a new result:
    // then its room is reserved from the values per byte so far (the reader
    // sets `read` before each take), for the rest of the string at that rate and
    // a sixteenth more, and again whenever the points do not fit, by an eighth
    // of the list at least; so the string is read once, not counted first.
    struct UnitSink {
        Polyline& points;
        double scale;
        bool unitSums;
        bool lngLat;
        bool newResult;
        std::size_t length;   // of the string
        std::size_t read = 0; // its bytes up to the end of the values stored
        double degrees[2] = {0.0, 0.0};
        std::uint64_t sums[2] = {0, 0};
        std::size_t count = 0; // units stored
        std::size_t taken = 0; // of which turned into points (an even number)
        // Not initialised: only what a reader stores is read.
        std::int32_t units[kSinkUnits];
        alignas(64) double staged[2 * kBlock];

        UnitSink(Polyline& list, std::size_t n, const Layout& layout)
            : points(list), scale(layout.scale), unitSums(layout.unitSums), lngLat(layout.lngLat),
              newResult(layout.newResult), length(n)
        {
        }

        // Room for m more points in a new result, and for the rest of the
        // string's at the rate so far.
        void reserveFor(std::size_t m)
        {
            const std::size_t have = points.size() + m;
            const std::size_t values = 2 * points.size() + (count - taken);
            const std::size_t left = length - std::min(read, length);
            // At most a point per two bytes: the estimate overflows nothing.
            const double rate = static_cast<double>(values) /
                                static_cast<double>(std::max<std::size_t>(read, 1)) / 2 * 17 / 16;
            const auto rest =
                static_cast<std::size_t>(std::min(rate, 0.5) * static_cast<double>(left));
            points.reserve(have + std::max(rest, have / 8));
        }

        void take(std::size_t upTo)
        {
            for (std::size_t whole = (upTo - taken) / 2; whole > 0;) {
                const std::size_t m = std::min(whole, kBlock);
                // With lngLat the units are swapped first (half the bytes of the
                // coordinates), so the sums run in that order too: each
                // coordinate's sum is the same.
                if (lngLat) {
                    swapPairs(units + taken, m);
                }
                if (unitSums) {
                    P::toUnitSums(units + taken, m, scale, sums, staged);
                } else {
                    P::toDegrees(units + taken, m, scale, degrees, staged);
                }
                if (newResult && points.capacity() - points.size() < m) {
                    reserveFor(m);
                }
                points.insert(points.end(), StagedPoints{staged}, StagedPoints{staged + 2 * m});
                whole -= m;
                taken += 2 * m;
            }
            if (count > kSinkUnits - kBlock - kSinkSlack) {
                // What is left, to the front, making room for the next values.
                std::memmove(units, units + taken, (count - taken) * sizeof units[0]);
                count -= taken;
                taken = 0;
            }
        }
    };

    // The window reader's copy of the last bytes of a string (see readValues),
    // padded with '?'. It is made before the list grows, so that its stores are
    // done by the time they are read (loads that span several recent stores
    // wait for them).
    struct PaddedTail {
        unsigned char bytes[kWindowReader ? 2 * kWindowReach : 1];
        std::size_t copied;

        PaddedTail(const unsigned char* s, std::size_t n) : copied(std::min(n, kWindowReach))
        {
            if constexpr (kWindowReader) {
                std::memset(bytes, '?', sizeof bytes);
                copyFew(bytes, s + n - copied, copied);
            }
        }
    };

    // Every value of s (all closed) into the sink: the path's window reader
    // while it can, then one at a time.
    static void readValues(const unsigned char* s, std::size_t n, std::uint64_t firstEnds,
                           const PaddedTail& padded, UnitSink& sink)
    {
        // The last 8 bytes again, then zeros: a value that starts there is read
        // from this copy, so that every value is read with one 8-byte load. (A
        // window reader needs it only if it stops early.)
        const std::size_t tailStart = n >= 8 ? n - 8 : 0;
        unsigned char tail[16] = {};
        if constexpr (!kWindowReader) {
            std::memcpy(tail, s + tailStart, n - tailStart);
        }

        std::size_t start = 0;
        if constexpr (kWindowReader) {
            // The path's window reader takes the values that close in each 64
            // bytes from `start`, reading the string itself while it may load
            // kWindowReach bytes there, then the copy of the last bytes padded
            // with '?' (so that the last values need no reading of their own).
            // It stops only at a value longer than 64 bytes, left to the loop
            // below.
            const unsigned char* q = s;
            std::size_t left = n;
            bool copied = false;
            while (left > 0) {
                if (left < kWindowReach && !copied) {
                    q = padded.bytes + (padded.copied - left);
                    copied = true;
                }
                if (sink.count - sink.taken > kBlock - 64) {
                    sink.read = n - left;
                    sink.take(sink.count);
                }
                std::uint64_t ends = P::classify64(q).ends;
                if (left < 64) {
                    ends &= (std::uint64_t{1} << left) - 1;
                }
                std::size_t bytes = 0;
                const std::size_t got = P::readWindow(q, ends, sink.units + sink.count, bytes);
                if (got == 0) {
                    break;
                }
                sink.count += got;
                q += bytes;
                left -= bytes;
            }
            start = n - left;
            if (start < n) {
                std::memcpy(tail, s + tailStart, n - tailStart);
            }
        }
        // The rest one at a time, iterating over the closing bytes' bits: no
        // value waits for the previous one's load to find where it starts.
        for (std::size_t b = start - start % 64; b < n; b += 64) {
            std::uint64_t ends = b == 0 ? firstEnds : classifyAt(s, b, n).ends;
            if (start > b) {
                ends &= ~std::uint64_t{0} << (start - b); // drop what the window reader took
            }
            for (; ends != 0; ends &= ends - 1) {
                const std::size_t last = b + countTrailingZeros64(ends);
                const unsigned char* at = start + 8 <= n ? s + start : tail + (start - tailStart);
                if (sink.count - sink.taken == kBlock) {
                    sink.read = start;
                    sink.take(sink.count);
                }
                sink.units[sink.count++] = unitsAt(at, last - start + 1);
                start = last + 1;
            }
        }
        sink.read = n;
        sink.take(sink.count);
    }

    // The values of a string longer than a short reader takes (all closed) into
    // the list, and whether they were an even number (if not, the last is left
    // out). Out of line, so that the sink's room on the stack is taken only by
    // the calls that use it. A new result that keeps more than a quarter of its
    // size unused is cut to its size (one copy).
    __attribute__((noinline)) static bool readLong(Polyline& points, const unsigned char* s,
                                                   std::size_t n, std::uint64_t firstEnds,
                                                   const PaddedTail& padded, const Layout& layout)
    {
        UnitSink sink(points, n, layout);
        if constexpr (kBlockReader) {
            P::readBlocks(s, n, sink);
        } else {
            readValues(s, n, firstEnds, padded, sink);
        }
        if (layout.newResult && points.capacity() - points.size() > points.size() / 4) {
            points.shrink_to_fit();
        }
        return sink.count == sink.taken;
    }

    // The values of a string of n <= 64 bytes, which close at the bits of
    // `ends`, into units, as readShort: the path's own, or its window reader's
    // single call on a copy of the string padded with '?' (where the reader may
    // load beyond it). The closing bytes are those of the string itself, so
    // that no decision waits for the loads of the copy (which its stores cannot
    // forward).
    static void shortUnits(const unsigned char* s, std::size_t n, std::uint64_t ends,
                           std::int32_t* units)
    {
        if constexpr (kShortReader) {
            P::readShort(s, n, ends, units);
        } else if constexpr (kWindowReader) {
            unsigned char padded[kWindowReach];
            std::memset(padded, '?', sizeof padded);
            copyFew(padded, s, n);
            std::size_t bytes = 0;
            P::readWindow(padded, ends, units, bytes);
        }
    }

    // decodeTo for a string of at most 64 bytes, in one step: the values read
    // at once (before the list grows, so that no call comes between the loads
    // of the string and the reading), their coordinates written into the
    // list's new room. Returns false, changing nothing, for a string that ends
    // inside a value or holds an odd number of values.
    static bool readShortString(Polyline& points, const unsigned char* s, std::size_t n,
                                const Layout& layout)
    {
        const std::uint64_t ends = classifyAt(s, 0, n).ends;
        const std::size_t count = P::popcount(ends);
        if (count % 2 != 0 || ((ends >> (n - 1)) & 1u) == 0) {
            return false;
        }
        const std::size_t whole = count / 2;
        // At the lanes' own alignment, so that the loads of the sums are served
        // by the vector stores that wrote the units.
        alignas(64) std::int32_t units[64 + 16];
        shortUnits(s, n, ends, units);
        reserveToAppend(points, whole);
        const std::size_t old = points.size();
        points.resize(old + whole); // within the reserved room: cannot throw
        writeLine(units, whole, layout, &points[old].first);
        return true;
    }

    // A new result of a string up to this long is still counted first: that
    // costs little, and its list then grows once, exactly.
    static constexpr std::size_t kCountedText = 4096;

    static void decodeTo(Polyline& points, std::string_view coords, const Layout& layout)
    {
        const auto* s = reinterpret_cast<const unsigned char*>(coords.data());
        const std::size_t n = coords.size();
        if (n == 0) {
            return;
        }

        if (kShortStrings && n <= 64) {
            if (readShortString(points, s, n, layout)) {
                return;
            }
        } else if (layout.newResult && n > kCountedText) {
            if (closesValue(s[n - 1])) {
                const PaddedTail padded(s, n);
                if (readLong(points, s, n, classifyAt(s, 0, n).ends, padded, layout)) {
                    return;
                }
                Polyline().swap(points); // new and empty again
            }
        } else {
            // First pass: count the values by their closing bytes.
            const std::uint64_t firstEnds = classifyAt(s, 0, n).ends;
            std::size_t values = P::popcount(firstEnds);
            for (std::size_t b = 64; b < n; b += 64) {
                values += P::popcount(classifyAt(s, b, n).ends);
            }
            if (values % 2 == 0 && closesValue(s[n - 1])) {
                const PaddedTail padded(s, n);
                reserveToAppend(points, values / 2);
                readLong(points, s, n, firstEnds, padded, layout);
                return;
            }
        }
        // Throws the out_of_range of the cut.
        const Polyline decoded =
            plain::decodeList(coords, layout.scale, layout.lngLat, layout.unitSums);
        points.insert(points.end(), decoded.begin(), decoded.end());
    }

    static void validate(std::string_view coords)
    {
        const auto* s = reinterpret_cast<const unsigned char*>(coords.data());
        const std::size_t n = coords.size();
        std::size_t values = 0;
        std::uint64_t faults = 0;
        std::uint64_t previousMore = 0; // continuation bytes of the previous block
        for (std::size_t b = 0; b < n; b += 64) {
            const Masks64 m = classifyAt(s, b, n);
            const std::uint64_t more =
                ~m.ends & ((n - b >= 64) ? ~std::uint64_t{0} : (std::uint64_t{1} << (n - b)) - 1);
            // The bytes that follow six continuation bytes are seventh characters
            // (or later ones): each must be '?' or '@'.
            std::uint64_t seventh = ~std::uint64_t{0};
            for (unsigned k = 1; k <= 6; ++k) {
                seventh &= (more << k) | (previousMore >> (64 - k));
            }
            faults |= m.outside | (seventh & ~m.lowSeventh & (more | m.ends));
            values += P::popcount(m.ends);
            previousMore = more;
        }
        if (faults != 0 || values % 2 != 0 || (n > 0 && !closesValue(s[n - 1]))) {
            plain::validate(coords); // throws the first fault, with its position
        }
    }

    // The coordinates of a line's `whole` points from its units (swapped in
    // place first with lngLat), summed from (0, 0), into `out`.
    static void writeLine(std::int32_t* units, std::size_t whole, const Layout& layout, double* out)
    {
        if (layout.lngLat) {
            swapPairs(units, whole);
        }
        if (layout.unitSums) {
            std::uint64_t sums[2] = {0, 0};
            P::toUnitSums(units, whole, layout.scale, sums, out);
        } else {
            double sums[2] = {0.0, 0.0};
            P::toDegrees(units, whole, layout.scale, sums, out);
        }
    }

    // decodeMany reads the lines of a column a block at a time: their bytes
    // copied one after the other into one buffer, padded with '?', whose
    // closing bytes are classified 64 at a time and whose values are read
    // by the path's reader of long strings (its block or window reader, or
    // one value at a time), so that a short line costs no classification,
    // no reader call and no padded copy of its own, and a line of a few
    // hundred bytes is not read into a list and copied. This keeps every
    // line exact because a line whose last byte closes a value holds whole
    // values: the values of the buffer are those of its lines, in order,
    // and a line's are the ones that close within its bytes. Every line of
    // a block then holds an even number of values exactly when each one
    // starts at an even rank. A block with a line that ends inside a value
    // or holds an odd number of values (which decodeTo refuses), and a line
    // longer than kColumnLine, take the single-line path (decodeOne), which
    // gives the result or throws exactly as decodeTo.
    //
    // A block ends with the line that fills kColumnFill bytes: small, so
    // that reading the strings, reading the values and writing the column
    // overlap as they did a line at a time (blocks of 4 KiB were faster in
    // the cache, and 20 to 40 % slower on a column of 16 MB). Its buffer
    // holds kColumnBytes, so that a line of up to kColumnLine bytes (a
    // track of some hundred points) still takes a block.
    static constexpr std::size_t kColumnBytes = 4096;
    static constexpr std::size_t kColumnFill = 512;
    static constexpr std::size_t kColumnLine = 4096;
    static constexpr std::size_t kColumnLines = 2048;
    // How many lines ahead of its copy a line is asked for: the next block's
    // first lines arrive while this block is read and written.
    static constexpr std::size_t kColumnAhead = 32;
    // The '?' after the lines: what a window reader may load from the start
    // of the last value (at least a last word to classify and a value's 8
    // bytes).
    static constexpr std::size_t kColumnPad = kWindowReach;
    static_assert(kColumnPad >= 64 + 8, "the padding holds a word and a value's bytes");

    // The sink of a block reader over a ColumnBlock: the units of the whole
    // buffer, which has room for them all (see UnitSink for the contract).
    struct BlockSink {
        std::int32_t* units;
        bool unitSums;
        std::size_t count = 0;
        std::size_t taken = 0;
        std::size_t read = 0;
        void take(std::size_t upTo) { taken = upTo; }
    };

    // The units of each value of one or two characters, as unitsAt reads
    // them, by the low 5 bits of its first byte and of the byte after it
    // (the second character, or any byte for one character: bit 10 of the
    // index says two). A byte's payload, (byte - 63) & 31, is (low 5 bits
    // + 1) & 31.
    struct ShortUnits {
        std::int32_t units[2048];
    };
    static constexpr ShortUnits shortUnitsTable()
    {
        ShortUnits table{};
        for (std::uint32_t index = 0; index < 2048; ++index) {
            const std::uint32_t low = ((index & 0x1fu) + 1u) & 0x1fu;
            const std::uint32_t high = index < 1024 ? 0 : (((index >> 5) & 0x1fu) + 1u) & 0x1fu;
            const std::uint32_t z = low | (high << 5);
            const auto half = static_cast<std::int32_t>(z >> 1);
            table.units[index] = (z & 1u) != 0 ? -half - 1 : half; // as unfoldSign
        }
        return table;
    }
    static constexpr ShortUnits kShortUnits = shortUnitsTable();

    struct ColumnBlock {
        std::vector<unsigned char> bytes; // the lines', then kColumnPad of '?'
        std::vector<std::uint64_t> masks; // closing bytes, 64 a word, then a 0
        std::vector<std::uint32_t> ranks; // values before each word
        std::vector<std::int32_t> units;  // every value's, then a reader's slack
        std::vector<std::uint32_t> start; // each line's first byte, then the end
        std::vector<std::uint32_t> first; // each line's first value, then the values
        std::size_t lines = 0;
        std::size_t size = 0; // bytes of the lines
        bool closed = true;   // whether every line's last byte closes a value

        explicit ColumnBlock(std::size_t capacity)
            : bytes(capacity + kColumnPad), masks(capacity / 64 + 2), ranks(capacity / 64 + 2),
              units(capacity + kSinkSlack), start(kColumnLines + 1), first(kColumnLines + 1)
        {
        }

        // Copies lines from `from` on, as many as fit, and returns the end
        // of them (`from` itself if that line is longer than kColumnLine).
        std::size_t gather(const std::string_view* strings, std::size_t from, std::size_t count)
        {
            const std::size_t capacity = bytes.size() - kColumnPad;
            unsigned char* to = bytes.data();
            std::size_t at = 0;
            bool allClosed = true;
            std::size_t i = from;
            for (; i < count && i - from < kColumnLines; ++i) {
                const std::size_t n = strings[i].size();
                if (n > kColumnLine || at + n > capacity) {
                    break;
                }
                if (i + kColumnAhead < count) {
                    __builtin_prefetch(strings[i + kColumnAhead].data());
                }
                start[i - from] = static_cast<std::uint32_t>(at);
                if (n > 0) {
                    const auto* s = reinterpret_cast<const unsigned char*>(strings[i].data());
                    allClosed &= closesValue(s[n - 1]);
                    // Inline, where a call would cost more: a line of 32 to
                    // 64 bytes by two moves of 32 (overlapping).
                    if (n >= 32 && n <= 64) {
                        std::memcpy(to + at, s, 32);
                        std::memcpy(to + at + n - 32, s + n - 32, 32);
                    } else if (n <= kFewBytes) {
                        copyFew(to + at, s, n);
                    } else {
                        std::memcpy(to + at, s, n);
                    }
                    at += n;
                    if (at >= kColumnFill) {
                        ++i; // the block is full enough
                        break;
                    }
                }
            }
            lines = i - from;
            start[lines] = static_cast<std::uint32_t>(at);
            size = at;
            closed = allClosed;
            return i;
        }

        // The values that close before byte `at` of the buffer.
        std::size_t rank(std::size_t at) const
        {
            const std::uint64_t below = (std::uint64_t{1} << (at % 64)) - 1;
            return ranks[at / 64] + P::popcount(masks[at / 64] & below);
        }

        // Classifies the buffer and finds each line's first value. Returns
        // false if a line does not end with a value or holds an odd number
        // of them.
        bool rankLines()
        {
            if (!closed) {
                return false;
            }
            unsigned char* s = bytes.data();
            std::memset(s + size, '?', kColumnPad);
            const std::size_t words = (size + 63) / 64;
            std::size_t values = 0;
            for (std::size_t w = 0; w < words; ++w) {
                std::uint64_t m = P::classify64(s + 64 * w).ends;
                if (size - 64 * w < 64) {
                    m &= (std::uint64_t{1} << (size - 64 * w)) - 1; // not the padding
                }
                masks[w] = m;
                ranks[w] = static_cast<std::uint32_t>(values);
                values += P::popcount(m);
            }
            masks[words] = 0;
            ranks[words] = static_cast<std::uint32_t>(values);
            std::uint32_t odd = 0;
            for (std::size_t k = 0; k < lines; ++k) {
                first[k] = static_cast<std::uint32_t>(rank(start[k]));
                odd |= first[k];
            }
            first[lines] = static_cast<std::uint32_t>(values);
            return ((odd | first[lines]) & 1u) == 0;
        }

        // Reads the values into `units`, once rankLines has found the lines
        // whole.
        void read(const Layout& layout)
        {
            unsigned char* s = bytes.data();
            if constexpr (kBlockReader) {
                BlockSink sink{units.data(), layout.unitSums};
                P::readBlocks(s, size, sink);
            } else if constexpr (kWindowReader) {
                readWindows();
            } else {
                readOneByOne();
            }
        }

        // The path's window reader over the buffer, from each value where
        // the window before stopped: the padding lets it load its reach
        // beyond the last value. It stops only at a value longer than 64
        // bytes, read here on its own.
        void readWindows()
        {
            const unsigned char* s = bytes.data();
            std::int32_t* out = units.data();
            std::size_t count = 0;
            std::size_t at = 0;
            while (at < size) {
                const std::size_t w = at / 64;
                const std::size_t r = at % 64;
                std::uint64_t ends = masks[w] >> r;
                if (r != 0) {
                    ends |= masks[w + 1] << (64 - r);
                }
                std::size_t took = 0;
                std::size_t got = 0;
                if constexpr (kColumnWindowReader) {
                    got = P::readColumnWindow(s + at, ends, out + count, took);
                } else {
                    got = P::readWindow(s + at, ends, out + count, took);
                }
                if (got != 0) {
                    count += got;
                    at += took;
                    continue;
                }
                // The last byte of the buffer closes a value: the search ends.
                std::size_t v = (at + 64) / 64;
                std::uint64_t m = masks[v] & (~std::uint64_t{0} << ((at + 64) % 64));
                while (m == 0) {
                    m = masks[++v];
                }
                const std::size_t last = 64 * v + countTrailingZeros64(m);
                out[count++] = unitsAt(s + at, last - at + 1);
                at = last + 1;
            }
        }

        // One value at a time, as readValues reads them (the padding gives
        // every value its 8 bytes).
        void readOneByOne()
        {
            const unsigned char* s = bytes.data();
            const std::size_t words = (size + 63) / 64;
            std::size_t count = 0;
            std::size_t at = 0;
            for (std::size_t w = 0; w < words; ++w) {
                for (std::uint64_t m = masks[w]; m != 0; m &= m - 1) {
                    const std::size_t last = 64 * w + countTrailingZeros64(m);
                    const std::size_t chars = last - at + 1;
                    if (chars <= 2) {
                        // One or two characters (most values after a line's
                        // first point): their units from the table, by the
                        // two bytes from the value's start (the padding
                        // gives every value a byte after it).
                        const std::size_t index =
                            (s[at] & 0x1fu) | ((s[at + 1] & 0x1fu) << 5) | ((chars - 1) << 10);
                        units[count++] = kShortUnits.units[index];
                    } else {
                        units[count++] = unitsAt(s + at, chars);
                    }
                    at = last + 1;
                }
            }
        }
    };

    // units[j] / scale for each of n units, bit for bit the division: the
    // path's quotients, or the division.
    static void quotientsOf(const std::int32_t* units, std::size_t n, double scale, double* out)
    {
        if constexpr (kQuotients) {
            P::quotients(units, n, scale, out);
        } else {
            for (std::size_t j = 0; j < n; ++j) {
                out[j] = units[j] / scale;
            }
        }
    }

    // Two doubles, a point, in one register where the target has them.
    using PointPair = double __attribute__((vector_size(16)));

    // A point stored, swapped to (second, first) as lngLat swaps the units
    // before their sums.
    template <bool kSwapped> static void storePair(double* at, PointPair sum)
    {
        if constexpr (kSwapped) {
            const PointPair swapped = {sum[1], sum[0]};
            std::memcpy(at, &swapped, sizeof swapped);
        } else {
            std::memcpy(at, &sum, sizeof sum);
        }
    }

    static PointPair loadPair(const double* at)
    {
        PointPair pair;
        std::memcpy(&pair, at, sizeof pair);
        return pair;
    }

    // The degrees of each line of a block from the quotients of its units,
    // in place in `out`: line k is values first[k] .. first[k + 1] - 1, and
    // each point is the sum of its line's quotients so far, added in order
    // as toDegrees adds them, so that every double is decodeTo's bit for bit.
    // A line's first point is its first quotients themselves, as 0.0 + q is
    // q (a quotient is never -0.0). The lines' chains of additions are
    // apart, so that the CPU runs several lines' at once (a line's own
    // chain is one addition per point). Swapped: each pair is written as
    // (second, first), as lngLat swaps the units before their sums.
    template <bool kSwapped>
    static void sumLines(double* out, const std::uint32_t* first, std::size_t lines)
    {
        for (std::size_t k = 0; k < lines; ++k) {
            const std::size_t end = first[k + 1];
            std::size_t j = first[k];
            if (j == end) {
                continue;
            }
            PointPair sum = loadPair(out + j);
            if constexpr (kSwapped) {
                storePair<kSwapped>(out + j, sum); // else it is there
            }
            // Two points a step: half the loop's own instructions.
            for (j += 2; j + 4 <= end; j += 4) {
                sum += loadPair(out + j);
                storePair<kSwapped>(out + j, sum);
                sum += loadPair(out + j + 2);
                storePair<kSwapped>(out + j + 2, sum);
            }
            if (j < end) {
                sum += loadPair(out + j);
                storePair<kSwapped>(out + j, sum);
            }
        }
    }

    // --- Columns (decodeMany, encodeMany) --------------------------------
    //
    // Every line as decodeTo or encodeTo appends it, in one loop that a column
    // call runs once: the path is taken and the layout checked once, not per
    // line. `line` is set to each line's index before it is read, so that the
    // caller can name the line of an exception. A failure (std::bad_alloc
    // included) leaves the outputs exactly as they were, capacity included
    // (see ColumnOutput).

    // decodeMany gives `coords` room first for as many values per byte of
    // text as the first strings hold (up to kSampleBytes of them, read again
    // at once from the cache), and 1/16 more, but for no fewer than a value
    // per 8 bytes: counting every string first (a second pass over strings
    // no longer in the cache) cost more than the decoding. No value takes
    // less than a byte, so `coords` grows at most three times more.
    static constexpr std::size_t kSampleBytes = 4096;
    // decodeMany's stretches of the column (see extend), in values: 1.5 KiB,
    // a dozen short lines, zero-filled by a few vector stores (4096 values
    // were filled by the C library's rep stosb, which callgrind counts per
    // byte: 70 instructions a line more than the per-line resize it saved).
    static constexpr std::size_t kStretch = 192;

    // Appends the coordinates of every string to `coords` and, after each,
    // the points in `coords` to `ends` (which grows once). The next strings
    // are fetched into the cache ahead of their turn.
    static void decodeMany(std::vector<double>& coordsOut, std::vector<std::size_t>& endsOut,
                           const std::string_view* strings, std::size_t count, const Layout& layout,
                           std::size_t& line)
    {
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            bytes += strings[i].size();
        }
        std::size_t sampleBytes = 0;
        std::size_t sampleValues = 0;
        for (std::size_t i = 0; i < count && sampleBytes < kSampleBytes; ++i) {
            const auto* s = reinterpret_cast<const unsigned char*>(strings[i].data());
            const std::size_t n = std::min(strings[i].size(), kSampleBytes);
            for (std::size_t b = 0; b < n; b += 64) {
                sampleValues += P::popcount(classifyAt(s, b, n).ends);
            }
            sampleBytes += n;
        }
        // At most `bytes`, as sampleValues <= sampleBytes.
        std::size_t estimate = sampleBytes == 0
                                   ? 0
                                   : static_cast<std::size_t>(static_cast<double>(bytes) *
                                                              static_cast<double>(sampleValues) /
                                                              static_cast<double>(sampleBytes));
        estimate = std::min(bytes, std::max(bytes / 8, estimate + estimate / 16));
        ColumnOutput<std::vector<double>> coords(coordsOut);
        ColumnOutput<std::vector<std::size_t>> ends(endsOut);
        coords.room(estimate & ~std::size_t{1});
        ends.room(count);
        // The column is grown by resize in stretches of kStretch values at
        // least, within its room, and written in place: a resize per line
        // would zero-fill each line's values by a call of its own (a tenth of
        // a short line's instructions). The first `used` values are the
        // column's; the rest of the stretch is cut off at the end, or by a
        // failure (ColumnOutput restores the size).
        std::size_t used = coords.values().size();
        const auto extend = [&](std::size_t m) {
            if (coords.values().size() - used < m) {
                coords.values().resize(used); // smaller: cannot throw
                coords.room(m);
                std::vector<double>& v = coords.values();
                // Within the room; a stretch at a time, each filled by vector stores.
                const std::size_t size = std::min(v.capacity(), used + std::max(m, kStretch));
                while (v.size() < size) {
                    v.resize(std::min(size, v.size() + kStretch));
                }
            }
            double* at = coords.values().data() + used;
            used += m;
            return at;
        };
        Polyline list; // a line longer than a block takes
        // One line as decodeTo appends it: the plain form of the block path
        // below, and the path of a line it does not take.
        const auto decodeOne = [&](std::size_t i) {
            list.clear();
            decodeTo(list, strings[i], layout); // throws for a string that does not decode
            double* out = extend(2 * list.size());
            if (!list.empty()) {
                std::memcpy(out, &list[0].first, 2 * list.size() * sizeof(double));
            }
            ends.values().push_back(used / 2);
        };
        ColumnBlock block(std::min(bytes, kColumnBytes));
        for (std::size_t i = 0; i < count;) {
            const std::size_t next = block.gather(strings, i, count);
            if (next == i || !block.rankLines()) {
                // A long line alone, or a block with a faulty line line by
                // line, as decodeTo (which throws for that line).
                for (const std::size_t stop = std::max(next, i + 1); i < stop; ++i) {
                    line = i;
                    decodeOne(i);
                }
                continue;
            }
            // Every line of the block into the column, which grows once for
            // them all. Its cache lines are asked for (with the intent to
            // write) before the values are read, so that they arrive in the
            // meantime (as an integer: the room may end before them, and a
            // prefetch there reads nothing).
            const std::uint32_t* first = block.first.data();
            const std::size_t values = first[block.lines];
            const auto room = reinterpret_cast<std::uintptr_t>(coords.values().data() + used);
            for (std::uintptr_t b = 0; b < values * sizeof(double); b += 64) {
                __builtin_prefetch(reinterpret_cast<const void*>(room + b), 1);
            }
            block.read(layout);
            double* out = extend(values);
            const std::size_t before = used - values;
            std::int32_t* units = block.units.data();
            if (!kQuotients || layout.unitSums) {
                // Line by line: the exact unit sums, or on a path whose
                // quotients are the division, the quotients summed as they come.
                for (std::size_t k = 0; k < block.lines; ++k) {
                    writeLine(units + first[k], (first[k + 1] - first[k]) / 2, layout,
                              out + first[k]);
                }
            } else {
                // The path's quotients of the whole block, cheaper than its
                // division, then the sums: the path's own pass that sums
                // each line's quotients as it makes them, or the quotients
                // stored and summed in place.
                if constexpr (kLineDegrees) {
                    P::lineDegrees(units, first, block.lines, layout.scale, layout.lngLat, out);
                } else {
                    quotientsOf(units, values, layout.scale, out);
                    if (layout.lngLat) {
                        sumLines<true>(out, first, block.lines);
                    } else {
                        sumLines<false>(out, first, block.lines);
                    }
                }
            }
            std::vector<std::size_t>& lineEnds = ends.values();
            const std::size_t had = lineEnds.size();
            lineEnds.resize(had + block.lines); // within the room: cannot throw
            std::size_t* lineEnd = lineEnds.data() + had;
            for (std::size_t k = 0; k < block.lines; ++k) {
                lineEnd[k] = (before + first[k + 1]) / 2;
            }
            i = next;
        }
        coords.values().resize(used); // smaller: cannot throw
        coords.done();
        ends.done();
    }

    // encodeMany gives `text` room first for kCharsPerPoint characters a
    // point (lines of roads and tracks take 5 to 8), then, as no point takes
    // more than 14, it grows at most once more.
    static constexpr std::size_t kCharsPerPoint = 8;
    // encodeMany's stretches of the text beyond a line's room where it
    // writes in place, in bytes (zero-filled by vector stores, as
    // decodeMany's kStretch).
    static constexpr std::size_t kTextStretch = 1024;
    // encodeMany takes short lines (up to kBlock values each) in runs of up
    // to kRunValues values, one after another in the input: the run folded
    // as one stream, each line from (0, 0) (so that its first point's offset
    // is its units), into one array of folded values, which a writer then
    // writes as one stream, finding where each line ends. A run's text is
    // the lines' texts one after the other, as each line's values are. So a
    // short line costs no fold or writer call, no partial group of its own
    // and no check of the room. A run with a value out of range is written
    // line by line again by the single-line form (encodeOne), which throws
    // exactly as encodeTo.
    //   - Where foldWrite fuses a path's fold and writer, its own parts for
    //     runs: foldLines and writeMarked (given together). A path with
    //     foldWrite and neither writes line by line.
    //   - Elsewhere (generic, portable), the core's own steps (kPlainRuns):
    //     the fold of a whole run as one stream (foldRunPlain, loops over
    //     the run that the compiler vectorises, no line's setup) and a writer
    //     of the run's lines one after the other, a point of short values by
    //     two table entries (writeRunPlain). On portable these took 15 % less
    //     time than a fold per line and its wide writer.
    static constexpr bool kFoldLines = kProvided<decltype(P::foldLines)>;
    static constexpr bool kPlainRuns = !kFoldWrite;
    static constexpr bool kColumnRuns = kFoldLines || kPlainRuns;
    static constexpr std::size_t kRunValues = 1024;
    static constexpr std::size_t kRunLines = 256;
    // Room for a run's text: seven characters a value, and what a writer
    // may store beyond the last.
    static constexpr std::size_t kRunText = 7 * kRunValues + 64;
    static constexpr std::uintptr_t kColumnReadAhead = 4096;

    // The high 32 bits of a double's absolute value below which every
    // coordinate times `scale` lies within +-(2^30 - 1), inside roundUnits's
    // range: a magnitude below 2^e, the largest e with 2^e scale <= 2^30 - 1
    // (the exponent field below 1023 + e). NaN and infinities lie above.
    static std::uint32_t smallMagnitudes(double scale)
    {
        int e = 30;
        while (e > -1000 && std::ldexp(1.0, e) * scale > 1073741823.0) {
            --e;
        }
        return static_cast<std::uint32_t>(1023 + e) << 20;
    }

    // foldLines in the core's own steps, for a run of coordinates below
    // `limit` (smallMagnitudes): the n values from v (lines one after
    // another) rounded to units as roundUnits (into units + 2, after two
    // zeros), then each value's offset from the unit two before it, which
    // keep[j] (all ones, or zero where value j is a coordinate of a line's
    // first point) zeroes at a line's start, so that each line is folded
    // from (0, 0) as foldOneByOne folds it. The loops run over the whole run
    // without a branch, so that the compiler may vectorise them. False if a
    // coordinate is not below the limit (NaN included) or an offset is out
    // of range: the caller then takes the single-line form.
    static bool foldRunPlain(const double* v, std::size_t n, const std::uint32_t* keep,
                             double scale, std::uint32_t limit, bool lngLat, std::int32_t* units,
                             std::uint32_t* folded)
    {
        // First the magnitudes, by the doubles' bits, so that no conversion
        // below leaves the range of std::int32_t. (limit - 1) - high has bit
        // 31 set exactly when high >= limit, both below 2^31.
        std::uint32_t large = 0;
        for (std::size_t j = 0; j < n; ++j) {
            std::uint64_t bits;
            std::memcpy(&bits, v + j, sizeof bits);
            large |= (limit - 1u) - (static_cast<std::uint32_t>(bits >> 32) & 0x7fffffffu);
        }
        if ((large & 0x80000000u) != 0) {
            return false;
        }
        units[0] = 0;
        units[1] = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // roundUnits, where the product lies in range: the truncation
            // plus that of twice the fraction (exact, in (-2, 2)), which is
            // 1 for a fraction of 0.5 or more and -1 for -0.5 or less.
            const double x = v[j] * scale;
            const auto t = static_cast<std::int32_t>(x);
            const double fraction = x - t;
            units[j + 2] = t + static_cast<std::int32_t>(fraction + fraction);
        }
        if (lngLat) {
            swapPairs(units + 2, n / 2);
        }
        std::uint32_t outOfRange = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // As foldOneByOne: unsigned, in range exactly when bit 31 of
            // offset + 2^30 is clear.
            const std::uint32_t offset = static_cast<std::uint32_t>(units[j + 2]) -
                                         (static_cast<std::uint32_t>(units[j]) & keep[j]);
            outOfRange |= offset + kUnitBias;
            folded[j] = foldSign(offset);
        }
        return (outOfRange & 0x80000000u) == 0;
    }

    // The text of each value z < kShortValues (one or two characters) as
    // writeBlock writes it, bytes 0 and 1 (the word's low 16 bits, the
    // second 0 for one character), and its number of characters in bits 16
    // and up.
    static constexpr std::uint32_t kShortValues = 1024;
    struct ShortText {
        std::uint32_t entries[kShortValues];
    };
    static constexpr ShortText shortTextTable()
    {
        ShortText table{};
        for (std::uint32_t z = 0; z < kShortValues; ++z) {
            const std::uint32_t chars = z > 0x1f ? 2 : 1;
            const auto word = static_cast<std::uint32_t>(((z & 0x1fu) | ((z & 0x3e0u) << 3)) +
                                                         kCharAddend[chars]); // as spreadChunks
            table.entries[z] = word | (chars << 16);
        }
        return table;
    }
    static constexpr ShortText kShortText = shortTextTable();

    // writeMarked in the core's own steps: the run's values as writeBlock
    // writes each (one 8-byte store at its start), the lines one after the
    // other, each mark replaced by the characters written before it.
    static char* writeRunPlain(const std::uint32_t* folded, std::size_t* marks, std::size_t count,
                               char* p)
    {
        char* const begin = p;
        std::size_t j = 0;
        for (std::size_t m = 0; m < count; ++m) {
            // A point at a time: every line holds whole points.
            for (const std::size_t stop = marks[m]; j < stop; j += 2) {
                const std::uint32_t z0 = folded[j];
                const std::uint32_t z1 = folded[j + 1];
                if ((z0 | z1) < kShortValues) {
                    // One or two characters each (most points after a
                    // line's first): their bytes and numbers from the table.
                    const std::uint32_t first = kShortText.entries[z0];
                    const std::uint32_t second = kShortText.entries[z1];
                    const std::uint32_t firstChars = first >> 16;
                    const std::uint32_t both =
                        (first & 0xffffu) | ((second & 0xffffu) << (8 * firstChars));
                    std::memcpy(p, &both, 4);
                    p += firstChars + (second >> 16);
                    continue;
                }
                for (const std::uint32_t z : {z0, z1}) {
                    const unsigned chars = charsOf(z);
                    const std::uint64_t word = P::spreadChunks(z) + kCharAddend[chars];
                    std::memcpy(p, &word, 8);
                    p += chars;
                }
            }
            marks[m] = static_cast<std::size_t>(p - begin);
        }
        return p;
    }

    // Appends the text of every line to `text` and, after each, the size of
    // `text` to `ends` (which grows once). Line i is points
    // [bounds[i], bounds[i + 1]) of `v`, the bounds checked by the caller.
    static void encodeMany(std::string& textOut, std::vector<std::size_t>& endsOut, const double* v,
                           const std::size_t* bounds, std::size_t lines, const Layout& layout,
                           std::size_t& line)
    {
        ColumnOutput<std::string> text(textOut);
        ColumnOutput<std::vector<std::size_t>> ends(endsOut);
        text.room(kCharsPerPoint * (lines == 0 ? 0 : bounds[lines] - bounds[0]));
        ends.room(lines);
        std::string longText; // a long list's, before it is appended
        // The single-line form: line i as encodeTo appends it (on the stack,
        // or in a string for a long line, appended), or throws as encodeTo.
        const auto encodeOne = [&](std::size_t i) {
            line = i;
            const double* first = v + 2 * bounds[i];
            const std::size_t n = 2 * (bounds[i + 1] - bounds[i]);
            if (n > kBlock) {
                longText.clear();
                encodeTo(longText, first, n / 2, layout);
                text.room(longText.size());
                text.values() += longText;
            } else if (n > 0) {
                // As encodeTo's short list.
                char written[kBlockText];
                const char* end = shortText(first, n, layout, written);
                if (end == nullptr) {
                    longText =
                        plain::encodeList(first, n / 2, layout.scale, layout.lngLat); // throws
                    text.room(longText.size());
                    text.values() += longText;
                } else {
                    const auto size = static_cast<std::size_t>(end - written);
                    text.room(size);
                    text.values().append(written, size);
                }
            }
            ends.values().push_back(text.values().size());
        };
        if constexpr (!kColumnRuns) {
            // A short line's text is written in place, into the text's room,
            // as long as that room holds what a writer may fill (kBlockText):
            // the text is grown by resize within its capacity in stretches,
            // as decodeMany's column, and its first `used` bytes are the
            // lines'. Else (near the end of the room, or a value out of
            // range) the line takes the single-line form.
            std::size_t used = text.values().size();
            for (std::size_t i = 0; i < lines; ++i) {
                const double* first = v + 2 * bounds[i];
                const std::size_t n = 2 * (bounds[i + 1] - bounds[i]);
                std::string& t = text.values();
                if (n > 0 && n <= kBlock && t.capacity() - used >= kBlockText) {
                    if (t.size() - used < kBlockText) {
                        t.resize(
                            std::min(t.capacity(), used + kBlockText + kTextStretch)); // no growth
                    }
                    char* at = &t[0] + used;
                    if (const char* end = shortText(first, n, layout, at)) {
                        used += static_cast<std::size_t>(end - at);
                        ends.values().push_back(used);
                        continue;
                    }
                }
                t.resize(used); // smaller: cannot throw
                encodeOne(i);
                used = text.values().size();
            }
            text.values().resize(used); // smaller: cannot throw
        } else {
            // A run's text is written on the stack, where it stays in the
            // cache, and appended: the text is written once, not zero-filled
            // by a resize first and then overwritten.
            alignas(64) std::uint32_t folded[kRunValues + 16];
            char written[kRunText];
            // The run's values after each line, which the writer turns into
            // its characters, then the lines' ends.
            std::size_t lineEnds[kRunLines];
            // With foldLines, the run's values that begin a line, a bit each.
            std::uint64_t starts[kRunValues / 64 + 1];
            // With foldRunPlain, its units and keep (all ones but at the
            // first points of the run being folded).
            std::int32_t plainUnits[kPlainRuns ? kRunValues + 2 : 1];
            std::uint32_t keep[kPlainRuns ? kRunValues + 2 : 1];
            std::uint32_t limit = 0;
            if constexpr (kPlainRuns) {
                std::memset(keep, 0xff, sizeof keep);
                limit = smallMagnitudes(layout.scale);
            }
            std::size_t lastChars = kRunText / 2; // the previous run's text
            // The input is asked for kColumnReadAhead bytes ahead of the
            // lines folded, within it (as integers: v may be null for lines
            // of no points).
            const auto base = reinterpret_cast<std::uintptr_t>(v);
            const std::uintptr_t inputEnd =
                lines == 0 ? base : base + 2 * sizeof(double) * bounds[lines];
            std::uintptr_t fetched = lines == 0 ? base : base + 2 * sizeof(double) * bounds[0];
            for (std::size_t i = 0; i < lines;) {
                // Where this run's text will go, asked for with the intent to
                // write while the run is folded, so that the copy into it does
                // not wait for each cache line (within the text's room).
                {
                    const std::string& t = text.values();
                    const char* end = t.data() + t.size();
                    const std::size_t ahead = std::min(t.capacity() - t.size(), lastChars);
                    for (std::size_t b = 0; b < ahead; b += 64) {
                        __builtin_prefetch(end + b, 1);
                    }
                }
                // The run: the short lines from i on, as many as fit.
                std::size_t values = 0;
                bool ok = true;
                std::size_t k = i;
                if constexpr (kFoldLines) {
                    std::memset(starts, 0, sizeof starts);
                }
                for (; k < lines && k - i < kRunLines; ++k) {
                    const std::size_t n = 2 * (bounds[k + 1] - bounds[k]);
                    if (n > kBlock || values + n > kRunValues) {
                        break;
                    }
                    {
                        const std::uintptr_t want = std::min(
                            inputEnd, base + 2 * sizeof(double) * bounds[k + 1] + kColumnReadAhead);
                        for (; fetched < want; fetched += 64) {
                            __builtin_prefetch(reinterpret_cast<const void*>(fetched), 0);
                        }
                    }
                    if constexpr (kFoldLines) {
                        // Both coordinates of the first point (values is even).
                        starts[values / 64] |= std::uint64_t{3} << (values % 64);
                    } else {
                        keep[values] = 0;
                        keep[values + 1] = 0;
                    }
                    values += n;
                    lineEnds[k - i] = values; // the writer makes it the line's end
                }
                if (k == i) {
                    encodeOne(i); // a long line
                    ++i;
                    continue;
                }
                if constexpr (kFoldLines) {
                    if (values > 0) {
                        // The lines lie one after another in `v`.
                        ok = P::foldLines(v + 2 * bounds[i], values, starts, layout.scale,
                                          layout.lngLat, folded);
                    }
                } else {
                    ok = values == 0 || foldRunPlain(v + 2 * bounds[i], values, keep, layout.scale,
                                                     limit, layout.lngLat, plainUnits, folded);
                    for (std::size_t m = 0; m < k - i; ++m) {
                        const std::size_t at = m == 0 ? 0 : lineEnds[m - 1];
                        keep[at] = ~std::uint32_t{0};
                        keep[at + 1] = ~std::uint32_t{0};
                    }
                }
                if (!ok) {
                    for (; i < k; ++i) {
                        encodeOne(i); // throws at the first line out of range
                    }
                    continue;
                }
                std::memset(folded + values, 0, 16 * sizeof folded[0]);
                const char* end = nullptr;
                if constexpr (kPlainRuns) {
                    end = writeRunPlain(folded, lineEnds, k - i, written);
                } else {
                    end = P::writeMarked(folded, values, lineEnds, k - i, written);
                }
                const auto chars = static_cast<std::size_t>(end - written);
                const std::size_t before = text.values().size();
                text.room(chars);
                text.values().append(written, chars);
                for (std::size_t m = 0; m < k - i; ++m) {
                    lineEnds[m] += before;
                }
                std::vector<std::size_t>& e = ends.values();
                e.insert(e.end(), lineEnds, lineEnds + (k - i)); // within the room: cannot throw
                lastChars = chars;
                i = k;
            }
        }
        text.done();
        ends.done();
    }

    // This path's table entry: its operations, with the name, the CPUs that
    // run it and whether it relies on pdep/pext (see CodecPath).
    static constexpr CodecPath entry(const char* name, bool (*runsOn)(const Cpu&), Pdep pdep)
    {
        CodecPath path{};
        path.name = name;
        path.runsOn = runsOn;
        path.usesPdep = pdep == Pdep::used;
        path.encodeTo = encodeTo;
        path.encode = encode;
        path.decodeTo = decodeTo;
        path.validate = validate;
#if !defined(POLYLINEENCODER_NO_COLUMN_CALLS)
        // (Left out of a build without batch.cpp's column calls, such as
        // the npm package's module, which no call of it reaches: some 15 KB
        // of its 64 KiB.)
        path.decodeMany = decodeMany;
        path.encodeMany = encodeMany;
#endif
        return path;
    }
};

#endif // POLYLINEENCODER_CODEC_CORE_H
