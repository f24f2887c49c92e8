// codec_shared.h - internal: the primitives every codec path shares, in
// standard C++ (with the compilers' bit-counting builtins), and the
// constants of the format's units. Each path file names some of these as its
// parts (path_parts.h).

#ifndef POLYLINEENCODER_CODEC_SHARED_H
#define POLYLINEENCODER_CODEC_SHARED_H

#include "codec_paths.h"
#include "plain_codec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Words of bytes are read and written with the first byte lowest.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the codec assumes a little-endian CPU");

namespace polylineencoder_detail {

// Coordinates (and decoded values) handled per block: small enough to stay
// in registers and L1, even so that a block holds whole points.
constexpr std::size_t kBlock = 256;

// Values a reader may store beyond the count it has told the sink: the
// values of one 64-byte block, and one vector's lanes beyond them.
constexpr std::size_t kSinkSlack = 64 + 16;

// Units the sink holds: a reader takes them at least every kBlock values.
constexpr std::size_t kSinkUnits = 4 * kBlock;

// A coordinate's units, and an offset between two points' units, lie in
// [-2^30, 2^30 - 1]: a value v does exactly when v + kUnitBias (2^30 units)
// has bit 31 clear, in 32-bit (or wider) unsigned arithmetic.
constexpr std::uint32_t kUnitBias = 0x40000000u;
// A coordinate times the scale rounds to units in that range exactly when
// it lies strictly between these (-2^30 - 0.5 and 2^30 - 0.5, in units).
constexpr double kScaledAbove = -1073741824.5;
constexpr double kScaledBelow = 1073741823.5;

// How far ahead of the fold the coordinates' cache lines are asked for, in
// bytes (512 doubles): enough for memory to deliver them in time.
constexpr std::uintptr_t kReadAheadBytes = 4096;

// The low 5 bits (a chunk's payload) of each of 8 bytes.
constexpr std::uint64_t kChunkBits = 0x1f1f1f1f1f1f1f1fu;

// Added to the spread chunks of a value of `chars` characters: 63 to each
// byte, and the continuation flag 32 to all but the last. No byte exceeds
// 31 + 63 + 32 = 126, so no carry crosses bytes.
constexpr std::uint64_t charAddend(unsigned chars)
{
    std::uint64_t addend = 0;
    for (unsigned k = 0; k < chars; ++k) {
        addend |= std::uint64_t{k + 1 < chars ? 63u + 32u : 63u} << (8 * k);
    }
    return addend;
}
constexpr std::uint64_t kCharAddend[8] = {0,
                                          charAddend(1),
                                          charAddend(2),
                                          charAddend(3),
                                          charAddend(4),
                                          charAddend(5),
                                          charAddend(6),
                                          charAddend(7)};

// Characters of a folded value z < 2^31 by its count of leading zeros:
// ceil(bit length / 5), at least 1.
constexpr std::uint8_t kCharsByLeadingZeros[33] = {7, 7, 6, 6, 6, 6, 6, 5, 5, 5, 5,
                                                   5, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3,
                                                   2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1};
inline unsigned charsOf(std::uint32_t z)
{
    return kCharsByLeadingZeros[__builtin_clz(z | 1u)];
}

// readUnits goes on while byte - 63 (8-bit wrap) is 32 ... 127: bytes 95 ... 190.
inline bool closesValue(unsigned char byte)
{
    return static_cast<unsigned char>(byte - 95u) >= 96u;
}

inline unsigned popcount64(std::uint64_t x)
{
    return static_cast<unsigned>(__builtin_popcountll(x));
}

inline unsigned countTrailingZeros64(std::uint64_t x)
{
    return static_cast<unsigned>(__builtin_ctzll(x));
}

// One bit per byte of a 64-byte block.
struct Masks64 {
    std::uint64_t ends;       // closes a value (readUnits's rule, any byte)
    std::uint64_t outside;    // not in '?' ... '~'
    std::uint64_t lowSeventh; // '?' or '@', the valid seventh characters
};

// --- eight bytes at a time in a 64-bit word, for the paths without vector
// compares ---

constexpr std::uint64_t kByteOnes = 0x0101010101010101u; // 1 in each byte of 8
constexpr std::uint32_t kByteOnes32 = 0x01010101u;       // 1 in each byte of 4
constexpr std::uint64_t kByteTops = 0x8080808080808080u;

// The top bit of each byte of `w` set where the byte is at least `c` (1 ...
// 255), and nothing else. Exact for every byte: the low 7 bits plus 128 - c
// (or 256 - c) stay below 256, so no carry crosses into the next byte; that
// sum's top bit says low >= c (or low >= c - 128), combined with the byte's
// own top bit.
constexpr std::uint64_t bytesAtLeast(std::uint64_t w, unsigned c)
{
    const std::uint64_t sum = (w & ~kByteTops) + (c < 128 ? 128 - c : 256 - c) * kByteOnes;
    return (c < 128 ? w | sum : w & sum) & kByteTops;
}

// The bytes' top bits gathered into the low 8 bits, byte k to bit k: bit 8k
// (after the shift) times the multiplier's bit 7j + 7 lands on bit 56 + k
// when j = 7 - k; no other product reaches bits 56 ... 63, and those below
// are at distinct bits, so nothing carries into them.
constexpr std::uint64_t gatherTops(std::uint64_t tops)
{
    return ((tops >> 7) * 0x0102040810204080u) >> 56;
}

inline Masks64 classify64Words(const unsigned char* p)
{
    Masks64 m{0, 0, 0};
    for (unsigned k = 0; k < 8; ++k) {
        std::uint64_t w;
        std::memcpy(&w, p + 8 * k, 8);
        const std::uint64_t from63 = bytesAtLeast(w, 63);
        const std::uint64_t more = bytesAtLeast(w, 95) & ~bytesAtLeast(w, 191); // 95 ... 190
        const std::uint64_t inside = from63 & ~bytesAtLeast(w, 127);            // '?' ... '~'
        const std::uint64_t lowSeventh = from63 & ~bytesAtLeast(w, 65);         // '?', '@'
        m.ends |= gatherTops(~more & kByteTops) << (8 * k);
        m.outside |= gatherTops(~inside & kByteTops) << (8 * k);
        m.lowSeventh |= gatherTops(lowSeventh) << (8 * k);
    }
    return m;
}

// offset << 1, inverted for a negative offset, as appendUnits does; the
// offset is a signed 32-bit number taken as unsigned.
inline std::uint32_t foldSign(std::uint32_t offset)
{
    return (offset << 1) ^ (0u - (offset >> 31));
}

// std::round(x) to whole units if it lies in [-2^30, 2^30 - 1], that is if
// -2^30 - 0.5 < x < 2^30 - 0.5 (false for NaN and infinities). Exact: in that
// range the truncation t fits 32 bits and x - t is the fraction of x without
// rounding, so halves (and 0.49999999999999994) go exactly as std::round's.
inline bool roundUnits(double x, std::int32_t& units)
{
    const bool in = x > kScaledAbove && x < kScaledBelow;
    const double y = in ? x : 0.0; // keeps the conversion defined
    const auto t = static_cast<std::int32_t>(y);
    const double fraction = y - t;
    units = t + (fraction >= 0.5) - (fraction <= -0.5);
    return in;
}

inline bool toUnitsScalar(const double* v, std::size_t n, double scale, std::int32_t* units)
{
    bool ok = true;
    for (std::size_t j = 0; j < n; ++j) {
        ok &= roundUnits(v[j] * scale, units[j]);
    }
    return ok;
}

// Copies len <= kFewBytes bytes by moves of 16, 8, 4 or 1 bytes, the last
// one ending at the last byte (overlapping the one before): for the few
// bytes of a short string, cheaper than a call or a string instruction. (The
// moves of 16 stop at a fixed count too: a loop of them bounded by len alone
// is compiled into a string instruction, whose start costs more than the
// whole copy.)
constexpr std::size_t kFewBytes = 128;
inline void copyFew(unsigned char* to, const unsigned char* from, std::size_t len)
{
    if (len >= 16) {
        const std::size_t last = len - 16;
        for (std::size_t k = 0; k < kFewBytes - 16; k += 16) {
            if (k >= last) {
                break;
            }
            std::memcpy(to + k, from + k, 16);
        }
        std::memcpy(to + last, from + last, 16);
    } else if (len >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + len - 8, from + len - 8, 8);
    } else if (len >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + len - 4, from + len - 4, 4);
    } else if (len > 0) {
        to[0] = from[0];
        to[len / 2] = from[len / 2];
        to[len - 1] = from[len - 1];
    }
}

// Makes room for `extra` more bytes at the end of `out`, to be appended.
// `out` grows at most once; if that throws, `out` is unchanged. Nothing is
// zero-filled: the caller appends. An empty string grows to exactly its new
// size (at least the 30 bytes of a string's first heap buffer); one that
// holds text grows as the string itself would, to at least twice its
// capacity, so that appending many texts to one string stays linear. (The
// doubling is asked for: libstdc++'s reserve doubles by itself, libc++'s,
// which the WebAssembly build uses, takes exactly the size asked for.)
inline void reserveToAppend(std::string& out, std::size_t extra)
{
    const std::size_t old = out.size();
    if (out.capacity() - old < extra) {
        out.reserve(old == 0 ? old + extra : std::max(old + extra, 2 * out.capacity()));
    }
}

// Gives `out` room for `capacity` characters, exactly: by a new string
// (whose reserve takes the size asked for), where reserve on `out` could
// take twice its capacity instead.
inline void reserveExactly(std::string& out, std::size_t capacity)
{
    std::string bigger;
    bigger.reserve(capacity);
    bigger.append(out);
    out.swap(bigger);
}

// Appends n bytes to `out`, growing it as reserveToAppend does. (Not by a
// new string moved into an empty `out`: the move reads the new string's
// size and capacity as one 16-byte load just after their two 8-byte stores,
// which the CPU cannot forward, and that stall cost a tenth of a short
// encode.)
inline void appendGrowing(std::string& out, const char* text, std::size_t n)
{
    reserveToAppend(out, n);
    out.append(text, n);
}

// Text kept on the heap until it is appended: chunks of 64 KiB, so that
// the memory stays within the text's size and one chunk, and none of it is
// copied before it is appended.
class TextChunks {
public:
    // Room for `bytes` (at most a chunk) from the returned position on.
    char* room(std::size_t bytes)
    {
        if (m_last == nullptr || kChunk - m_last->used < bytes) {
            // One allocation per chunk, its header inside: a text of up to
            // 64 KiB costs one scratch buffer.
            std::unique_ptr<Chunk> chunk(new Chunk);
            Chunk* added = chunk.get();
            (m_last == nullptr ? m_first : m_last->next) = std::move(chunk);
            m_last = added;
        }
        return m_last->text + m_last->used;
    }

    // The text now ends at `end`, in the room last given.
    void used(const char* end) { m_last->used = static_cast<std::size_t>(end - m_last->text); }

    std::size_t size() const
    {
        std::size_t total = 0;
        for (const Chunk* c = m_first.get(); c != nullptr; c = c->next.get()) {
            total += c->used;
        }
        return total;
    }

    void appendTo(std::string& out) const
    {
        for (const Chunk* c = m_first.get(); c != nullptr; c = c->next.get()) {
            out.append(c->text, c->used);
        }
    }

    ~TextChunks()
    {
        // Released front to back, without a recursion as deep as the list.
        while (m_first != nullptr) {
            m_first = std::move(m_first->next);
        }
    }

private:
    static constexpr std::size_t kChunk = 64 * 1024 - 64;
    struct Chunk {
        std::unique_ptr<Chunk> next;
        std::size_t used = 0;
        char text[kChunk];
    };
    std::unique_ptr<Chunk> m_first;
    Chunk* m_last = nullptr;
};

// The same for `extra` more points: an empty list grows to exactly its new
// size (a vector's reserve is exact), one that holds points to at least twice
// its capacity.
inline void reserveToAppend(Polyline& out, std::size_t extra)
{
    const std::size_t old = out.size();
    if (out.capacity() - old < extra) {
        out.reserve(old == 0 ? extra : std::max(old + extra, 2 * out.capacity()));
    }
}

// The points of a run of coordinates, read two at a time: the range that
// the sink appends to the list. The list's insert copy-constructs each
// element from it (in vector moves), so that no element is zero-filled
// first and written again. (Outside every path's target region: the
// standard library's insert, which has no target, inlines its calls.)
struct StagedPoints {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Polyline::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = value_type;

    const double* at;

    value_type operator*() const { return {at[0], at[1]}; }
    value_type operator[](difference_type k) const { return {at[2 * k], at[2 * k + 1]}; }
    StagedPoints& operator++()
    {
        at += 2;
        return *this;
    }
    StagedPoints operator++(int)
    {
        const StagedPoints before = *this;
        at += 2;
        return before;
    }
    StagedPoints& operator--()
    {
        at -= 2;
        return *this;
    }
    StagedPoints& operator+=(difference_type k)
    {
        at += 2 * k;
        return *this;
    }
    StagedPoints operator+(difference_type k) const { return StagedPoints{at + 2 * k}; }
    difference_type operator-(const StagedPoints& other) const { return (at - other.at) / 2; }
    bool operator==(const StagedPoints& other) const { return at == other.at; }
    bool operator!=(const StagedPoints& other) const { return at != other.at; }
};

// An output of a column call (decodeMany, encodeMany): appended to in place
// while it has the room; otherwise its contents are copied into a grown one
// (as its own growth would copy them), which replaces it only when the call
// has succeeded. A failure (std::bad_alloc included) leaves the output
// exactly as it was, capacity included. Each growth is to at least twice the
// capacity, or exactly to the size asked for, so that many calls appending
// to one output stay linear in time. (Outside every path's target region, as
// StagedPoints.)
template <typename Values> class ColumnOutput {
public:
    explicit ColumnOutput(Values& out) : m_out(out), m_into(&out), m_size(out.size()) {}
    ColumnOutput(const ColumnOutput&) = delete;
    ColumnOutput& operator=(const ColumnOutput&) = delete;
    ~ColumnOutput()
    {
        if (!m_done && m_into == &m_out) {
            m_out.resize(m_size); // smaller: cannot throw
        }
    }

    Values& values() { return *m_into; }

    void room(std::size_t extra)
    {
        Values& v = *m_into;
        if (v.capacity() - v.size() >= extra) {
            return;
        }
        const std::size_t capacity = std::max(v.size() + extra, 2 * v.capacity());
        m_grown.reserve(capacity);
        if (m_into == &m_out) {
            m_grown.assign(m_out.begin(), m_out.end());
            m_into = &m_grown;
        }
    }

    // The call has succeeded.
    void done()
    {
        if (m_into == &m_grown) {
            m_out.swap(m_grown);
        }
        m_done = true;
    }

private:
    Values& m_out;
    Values m_grown;
    Values* m_into;
    std::size_t m_size;
    bool m_done = false;
};

// Swaps the two halves of each of `pairs` pairs.
template <typename T> inline void swapPairs(T* v, std::size_t pairs)
{
    for (std::size_t k = 0; k < pairs; ++k) {
        std::swap(v[2 * k], v[2 * k + 1]);
    }
}

// Unit sums, exact: 64-bit, wrapping past 2^63 (a string of over 4 billion
// values) so that even that stays defined, as in the plain form; each sum
// converted to double and divided by the scale.
inline void toUnitSumsScalar(const std::int32_t* units, std::size_t points, double scale,
                             std::uint64_t sums[2], double* out)
{
    // The sums in locals, so that they stay in registers.
    std::uint64_t first = sums[0];
    std::uint64_t second = sums[1];
    for (std::size_t k = 0; k < points; ++k) {
        first += static_cast<std::uint64_t>(static_cast<std::int64_t>(units[2 * k]));
        second += static_cast<std::uint64_t>(static_cast<std::int64_t>(units[2 * k + 1]));
        out[2 * k] = static_cast<double>(plain::toSigned64(first)) / scale;
        out[2 * k + 1] = static_cast<double>(plain::toSigned64(second)) / scale;
    }
    sums[0] = first;
    sums[1] = second;
}

// Divides each value by the scale (a true division, as units / scale in the
// plain form) and adds it to the running sums in order: lat = offset +
// previous lat, so every double is the plain form's bit for bit. The first
// sums start at +0.0, and +0.0 + offset is offset (an offset is never -0.0).
inline void toDegreesScalar(const std::int32_t* units, std::size_t points, double scale,
                            double sums[2], double* out)
{
    double first = sums[0]; // in registers, as above
    double second = sums[1];
    for (std::size_t k = 0; k < points; ++k) {
        first += units[2 * k] / scale;
        second += units[2 * k + 1] / scale;
        out[2 * k] = first;
        out[2 * k + 1] = second;
    }
    sums[0] = first;
    sums[1] = second;
}

// --- chunks moved with shifts: 5-bit groups to bytes in three halvings ---

inline std::uint64_t spreadChunksShifts(std::uint32_t z)
{
    std::uint64_t t = z;
    t = (t & 0xfffffu) | ((t & 0xfff00000u) << 12);                   // 20 bits per 32
    t = (t & 0x000003ff000003ffu) | ((t & 0x000ffc00000ffc00u) << 6); // 10 bits per 16
    t = (t & 0x001f001f001f001fu) | ((t & 0x03e003e003e003e0u) << 3); //  5 bits per 8
    return t;
}

inline std::uint32_t gatherChunksShifts(std::uint64_t w)
{
    w = (w & 0x001f001f001f001fu) | ((w >> 3) & 0x03e003e003e003e0u);
    w = (w & 0x000003ff000003ffu) | ((w >> 6) & 0x000ffc00000ffc00u);
    w = (w & 0xfffffu) | ((w >> 12) & 0xfffff00000u);
    return static_cast<std::uint32_t>(w); // readUnits keeps 32 bits
}

// The payload bits of the value of `chars` characters whose first 8 bytes
// are at `at`, each chunk in its own byte, as readUnits reads them.
inline std::uint64_t chunksAt(const unsigned char* at, std::size_t chars)
{
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    // The byte minus 63 with 8-bit wrap-around has the low 5 bits of byte + 1
    // (63 = 64 - 1); adding 1 to the low 5 bits alone cannot carry into the
    // next byte.
    word = ((word & kChunkBits) + kByteOnes) & kChunkBits;
    // Keep the value's own bytes. Eight or more: readUnits keeps the low 32
    // bits of the first seven chunks, which the truncation of eight keeps too.
    if (chars < 8) {
        word &= (std::uint64_t{1} << (8 * chars)) - 1;
    }
    return word;
}

} // namespace polylineencoder_detail

#endif // POLYLINEENCODER_CODEC_SHARED_H
