// codec_core.h - the list codec, written once and compiled once per path.
//
// No include guard: each path_<name>.cpp includes this file inside a
// namespace of its own, after codec_shared.h, after defining POLYLINE_TARGET
// (the path's target attribute) and the path's primitives:
//   std::uint64_t spreadChunks(std::uint32_t folded)  5-bit groups to bytes 0..6
//   std::uint32_t gatherChunks(std::uint64_t payload) bytes' low 5 bits to groups,
//                                                     truncated to 32 bits
//   Masks64 classify64(const unsigned char* p)        masks of 64 bytes
//   void toDegrees(const std::int32_t* units, std::size_t points, double scale,
//                  double* sums, double* out)         units / scale, running sums
//                                                     (with lngLat the units come swapped)
//   void toUnitSums(const std::int32_t* units, std::size_t points, double scale,
//                   std::uint64_t* sums, double* out) exact unit sums / scale
//   bool toUnits(const double* v, std::size_t n, double scale, std::int32_t* units)
//   char* writeEights(const std::uint32_t* folded, std::size_t n, char* p,
//                     std::size_t& done)             writes a first part of the values
//                                                    (never beyond the last one); called
//                                                    again after the core writes eight
//   kWideFold, and if true:
//   bool foldEights(...)                              foldBlock, eight lanes at a time
//   kWideReader, and if true:
//   void readEights(const unsigned char* s, std::size_t n, std::size_t start,
//                   std::uint64_t ends, std::int32_t* units)
//                                                     reads the 8 values from start, whose
//                                                     closing bytes are the first of `ends`
//   unsigned eighthBit(std::uint64_t x)               position of the eighth set bit
//   kTailMasks, and if true:
//   Masks64 tailMasks(const unsigned char* p, std::size_t len)
//                                                     masks of the len < 64 bytes from p,
//                                                     loading no byte beyond them
//   kWindowReader, and if true:
//   std::size_t readWindow(const unsigned char* p, std::size_t avail,
//                          std::int32_t* units, std::size_t& bytes)
//                                                     reads the values that close in the
//                                                     first min(avail, 64) bytes from p (the
//                                                     first starts at p) into units, writing
//                                                     at most 64; sets `bytes` to the bytes
//                                                     they take and returns their number
//                                                     (0 if none closes there); may load the
//                                                     kWindowReach bytes from p
// (`using namespace narrow;` supplies the defaults of the parts not widened.)
//
// Both list operations make a first pass that finds the exact output size and
// every problem; on a problem they rerun the plain form, which throws exactly
// its exception (or, should the first pass have been too cautious, gives the
// right result). Nothing is appended before the first pass has succeeded.

// Folds one block of coordinates into the format's unsigned values: units
// (rounded), offsets from the previous point's units, sign folded, and adds
// their number of characters to `chars`. With `lngLat` each pair is read as
// (longitude, latitude). `previous` holds the units of the point before the
// block and is moved on. Returns false if any coordinate or offset is out of
// range.
POLYLINE_TARGET inline bool foldBlock(const double* v, std::size_t n, double scale, bool lngLat,
                                      std::int32_t previous[2], std::uint32_t* folded,
                                      std::size_t& chars)
{
    if (kWideFold) {
        return foldEights(v, n, scale, lngLat, previous, folded, chars);
    }
    // units[0..1] is the previous point, so each offset is units[j + 2] - units[j].
    std::int32_t units[kBlock + 2];
    units[0] = previous[0];
    units[1] = previous[1];
    bool ok = toUnits(v, n, scale, units + 2);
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
        outOfRange |= offset + 0x40000000u;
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

// Writes the values folded[0 .. count - 1] from p on, writing nothing at or
// beyond `end` (which the values fill exactly), and returns the end of the
// last one. The path's writeEights takes as many as it can; the next eight
// are written with one 8-byte store each while 8 bytes remain, and then
// writeEights goes on.
POLYLINE_TARGET inline char* writeBlock(const std::uint32_t* folded, std::size_t count, char* p,
                                        const char* end)
{
    std::size_t j = 0;
    while (j < count) {
        std::size_t done = 0;
        p = writeEights(folded + j, count - j, p, done);
        j += done;
        const std::size_t stop = std::min(count, j + 8);
        for (; j < stop; ++j) {
            const std::uint32_t z = folded[j];
            const unsigned chars = charsOf(z);
            // Bytes 0 .. chars - 1 get 63, all but the last the continuation flag.
            const std::uint64_t word = spreadChunks(z) + kCharAddend[chars];
            std::memcpy(p, &word, end - p >= 8 ? 8 : chars);
            p += chars;
        }
    }
    return p;
}

POLYLINE_TARGET inline void encodeTo(std::string& out, const double* v, std::size_t points,
                                     const Layout& layout)
{
    const std::size_t n = 2 * points;
    if (n == 0) {
        return;
    }
    // The folded values of the first pass, kept for the second: reading the
    // 16 bytes of doubles per point again costs more than 4 bytes per value.
    // Short lists keep them on the stack; the room is a whole number of
    // groups of 8 (see writeEights).
    std::uint32_t onStack[kBlock];
    std::unique_ptr<std::uint32_t[]> scratch;
    std::uint32_t* folded = onStack;
    if (n > kBlock) {
        scratch.reset(new std::uint32_t[(n + 7) / 8 * 8]);
        folded = scratch.get();
    }

    std::size_t total = 0;
    std::int32_t previous[2] = {0, 0};
    for (std::size_t k = 0; k < n; k += kBlock) {
        const std::size_t count = std::min(kBlock, n - k);
        if (!foldBlock(v + k, count, layout.scale, layout.lngLat, previous, folded + k, total)) {
            // Throws for the first bad point.
            out += plain::encodeList(v, points, layout.scale, layout.lngLat);
            return;
        }
    }
    char* p = growExactly(out, total);
    writeBlock(folded, n, p, p + total);
}

// The masks of the 64 bytes from `begin`, of which only the first
// `end - begin` exist: the rest count as '?' (a one-character value), and
// their bits are cleared.
POLYLINE_TARGET inline Masks64 classifyAt(const unsigned char* s, std::size_t begin,
                                          std::size_t end)
{
    if (end - begin >= 64) {
        return classify64(s + begin);
    }
    if (kTailMasks) {
        return tailMasks(s + begin, end - begin);
    }
    unsigned char tail[64];
    std::memset(tail, '?', sizeof tail);
    std::memcpy(tail, s + begin, end - begin);
    Masks64 m = classify64(tail);
    const std::uint64_t present = (std::uint64_t{1} << (end - begin)) - 1;
    m.ends &= present;
    m.outside &= present;
    m.lowSeventh &= present;
    return m;
}

// The units of the value of `chars` characters whose first 8 bytes are at
// `at`, as readUnits computes them.
POLYLINE_TARGET inline std::int32_t unitsAt(const unsigned char* at, std::size_t chars)
{
    return plain::unfoldSign(gatherChunks(chunksAt(at, chars)));
}

// The running state of a decode: the sums and how points are written.
struct Accumulator {
    double scale;
    bool unitSums;
    bool lngLat;
    double degrees[2];
    std::uint64_t units[2];
};

// Turns the units of `points` points into coordinates at `out`, as the sums
// say. With lngLat the units are swapped first (half the bytes of the
// coordinates), so the sums run in that order too: each coordinate's sum is
// the same. (A function, not a lambda: a lambda would not get the path's
// target.)
POLYLINE_TARGET inline void emitPoints(std::int32_t* units, std::size_t points, Accumulator& sums,
                                       double* out)
{
    if (sums.lngLat) {
        swapPairs(units, points);
    }
    if (sums.unitSums) {
        toUnitSums(units, points, sums.scale, sums.units, out);
    } else {
        toDegrees(units, points, sums.scale, sums.degrees, out);
    }
}

// Turns the buffered units into points and empties the buffer.
POLYLINE_TARGET inline void flushUnits(std::int32_t* units, std::size_t& count, Accumulator& sums,
                                       double*& out)
{
    emitPoints(units, count / 2, sums, out);
    out += count;
    count = 0;
}

// Turns the buffered whole points into coordinates and keeps a last odd
// value (a latitude without its longitude yet) at the start of the buffer.
POLYLINE_TARGET inline void flushPoints(std::int32_t* units, std::size_t& count, Accumulator& sums,
                                        double*& out)
{
    const std::size_t odd = count % 2;
    const std::int32_t last = units[count - 1]; // (count > 0; kept only if odd)
    count -= odd;
    flushUnits(units, count, sums, out);
    units[0] = last;
    count = odd;
}

POLYLINE_TARGET inline void decodeTo(Polyline& points, std::string_view coords,
                                     const Layout& layout)
{
    const auto* s = reinterpret_cast<const unsigned char*>(coords.data());
    const std::size_t n = coords.size();
    if (n == 0) {
        return;
    }

    // First pass: count the values by their closing bytes.
    const std::uint64_t firstEnds = classifyAt(s, 0, n).ends;
    std::size_t values = popcount64(firstEnds);
    for (std::size_t b = 64; b < n; b += 64) {
        values += popcount64(classifyAt(s, b, n).ends);
    }
    if (values % 2 != 0 || !closesValue(s[n - 1])) {
        // Throws the out_of_range of the cut.
        const Polyline decoded =
            plain::decodeList(coords, layout.scale, layout.lngLat, layout.unitSums);
        points.insert(points.end(), decoded.begin(), decoded.end());
        return;
    }

    // The last 8 bytes again, then zeros: a value that starts there is read
    // from this copy, so that every value is read with one 8-byte load. (A
    // window reader needs it only if it stops early.)
    const std::size_t tailStart = n >= 8 ? n - 8 : 0;
    unsigned char tail[16] = {};
    if (!kWindowReader) {
        std::memcpy(tail, s + tailStart, n - tailStart);
    }

    // The window reader's copy of the last bytes (see below), made before
    // the output grows, so that its stores are done by the time it is read.
    unsigned char padded[2 * kWindowReach];
    const std::size_t copiedBytes = std::min(n, kWindowReach);
    if (kWindowReader) {
        std::memset(padded, '?', sizeof padded);
        copyFew(padded, s + n - copiedBytes, copiedBytes);
    }

    double* out = growExactly(points, values / 2);
    Accumulator sums{layout.scale, layout.unitSums, layout.lngLat, {0.0, 0.0}, {0, 0}};
    std::int32_t units[kBlock];
    std::size_t count = 0;
    // The path's wide reader takes eight values at a time while it can. The
    // closing bytes of the 64 bytes from `start` come from the masks of the
    // aligned blocks, so that finding the next start does not wait for the
    // loads of the values.
    std::size_t start = 0;
    if (kWideReader) {
        std::size_t block = 0; // the aligned block that holds `start`
        std::uint64_t ends0 = firstEnds;
        std::uint64_t ends1 = 64 < n ? classifyAt(s, 64, n).ends : 0;
        for (;;) {
            const std::size_t shift = start - block;
            const std::uint64_t window =
                shift == 0 ? ends0 : (ends0 >> shift) | (ends1 << (64 - shift));
            if (popcount64(window) < 8) {
                break;
            }
            // Accumulated at once (4 points), so that the chain of additions
            // overlaps the reading of the next values.
            readEights(s, n, start, window, units);
            emitPoints(units, 4, sums, out);
            out += 8;
            start += eighthBit(window) + 1;
            while (start - block >= 64) {
                block += 64;
                ends0 = ends1;
                ends1 = block + 64 < n ? classifyAt(s, block + 64, n).ends : 0;
            }
        }
    }
    if (kWindowReader) {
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
                q = padded + (copiedBytes - left);
                copied = true;
            }
            if (count > kBlock - 64) {
                flushPoints(units, count, sums, out);
            }
            std::size_t bytes = 0;
            const std::size_t got = readWindow(q, left, units + count, bytes);
            if (got == 0) {
                break;
            }
            count += got;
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
            ends &= ~std::uint64_t{0} << (start - b); // drop what the wide reader took
        }
        for (; ends != 0; ends &= ends - 1) {
            const std::size_t last = b + countTrailingZeros64(ends);
            const unsigned char* at = start + 8 <= n ? s + start : tail + (start - tailStart);
            if (count == kBlock) {
                flushUnits(units, count, sums, out);
            }
            units[count++] = unitsAt(at, last - start + 1);
            start = last + 1;
        }
    }
    flushUnits(units, count, sums, out);
}

POLYLINE_TARGET inline void validate(std::string_view coords)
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
        values += popcount64(m.ends);
        previousMore = more;
    }
    if (faults != 0 || values % 2 != 0 || (n > 0 && !closesValue(s[n - 1]))) {
        plain::validate(coords); // throws the first fault, with its position
    }
}
