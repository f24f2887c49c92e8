// tool_io.h - input and output of the polyline tool: file descriptors with
// buffers of the tool's own, so that every failure is seen where it happens,
// finished output is written before the tool waits for more input, and
// memory stays within what the tool asks for.
#ifndef POLYLINE_TOOL_IO_H
#define POLYLINE_TOOL_IO_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tool {

// A failure that ends the run: reported on standard error with the line (and
// the column, if not 0) where it happened, exit status 1.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& cause, std::size_t column = 0)
        : std::runtime_error(cause), m_column(column)
    {
    }
    std::size_t column() const { return m_column; }

private:
    std::size_t m_column;
};

// Anonymous memory that grows in place or is moved by the kernel, never
// copied: a large line or list costs its own size while it grows, not twice
// it, and only the pages written to become resident.
class Block {
public:
    Block() = default;
    ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    char* data() const { return m_data; }
    std::size_t capacity() const { return m_capacity; }

    // Makes room for at least `bytes`, doubling when it grows; false if the
    // system gives no more (the contents stay as they were).
    bool reserve(std::size_t bytes);

private:
    char* m_data = nullptr;
    std::size_t m_capacity = 0;
};

// Points as two doubles each, in the order they were read.
class PointList {
public:
    std::size_t size() const { return m_size; }
    const double* data() const { return reinterpret_cast<const double*>(m_block.data()); }
    void clear() { m_size = 0; }

    // Throws std::bad_alloc if there is no room for another point.
    void push(double first, double second)
    {
        if ((m_size + 1) * kPointBytes > m_block.capacity() &&
            !m_block.reserve((m_size + 1) * kPointBytes)) {
            throw std::bad_alloc();
        }
        double* p = reinterpret_cast<double*>(m_block.data()) + 2 * m_size;
        p[0] = first;
        p[1] = second;
        ++m_size;
    }

private:
    static constexpr std::size_t kPointBytes = 2 * sizeof(double);
    Block m_block;
    std::size_t m_size = 0;
};

// Standard output, written in blocks; the first failure throws, and every
// later call does nothing.
class Output {
public:
    Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void write(std::string_view text)
    {
        if (text.size() > kCapacity - m_size) {
            writeLong(text);
            return;
        }
        std::memcpy(m_buffer + m_size, text.data(), text.size());
        m_size += text.size();
    }
    void put(char c)
    {
        if (m_size == kCapacity) {
            flush();
        }
        m_buffer[m_size++] = c;
    }
    // Room for at least `bytes` (at most kRoom) from the returned pointer to
    // roomEnd(); commit() then says how far it was filled.
    char* room(std::size_t bytes)
    {
        if (bytes > kCapacity - m_size) {
            flush();
        }
        return m_buffer + m_size;
    }
    // The end of the room that room() gives.
    char* roomEnd() { return m_buffer + kCapacity; }
    void commit(const char* end) { m_size = static_cast<std::size_t>(end - m_buffer); }
    // Writes everything buffered.
    void flush();
    bool failed() const { return m_failed; }

    static constexpr std::size_t kRoom = 4096;

private:
    void writeLong(std::string_view text);
    void writeAll(const char* data, std::size_t size);

    static constexpr std::size_t kCapacity = 64 * 1024;
    char m_buffer[kCapacity];
    std::size_t m_size = 0;
    bool m_failed = false;
};

// A file or standard input, read as lines or as single bytes. A UTF-8
// byte-order mark at the start is skipped. Before each read that may wait,
// the output is flushed, so that a pipeline sees every finished result.
class Input {
public:
    // Standard input, named "standard input" in messages.
    explicit Input(Output& output);
    // Opens `path`; throws Failure (the system's reason) if it cannot.
    Input(Output& output, const char* path);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    enum class Line { text, end, tooLong };

    // Reads the next line into `line`, without its "\n" and a "\r" before
    // it; `line` stays valid until the next call. If the line is longer
    // than `maxLength`, gives tooLong with its first `maxLength` bytes, and
    // skipRest() then moves past its end. Throws Failure if reading fails,
    // std::bad_alloc if the line does not fit in memory.
    Line next(std::string_view& line, std::size_t maxLength = SIZE_MAX)
    {
        // A whole line in the buffer: most of them.
        const char* begin = m_buffer.data() + m_begin;
        const void* newline = m_end > m_begin ? std::memchr(begin, '\n', m_end - m_begin) : nullptr;
        if (newline == nullptr) {
            return nextSlowly(line, maxLength);
        }
        auto length = static_cast<std::size_t>(static_cast<const char*>(newline) - begin);
        if (length > maxLength) {
            return nextSlowly(line, maxLength);
        }
        m_begin += length + 1;
        m_line = ++m_given;
        if (length > 0 && begin[length - 1] == '\r') {
            --length;
        }
        line = std::string_view(begin, length);
        return Line::text;
    }
    void skipRest();

    // The unread bytes, for a reader that scans them where they lie: from
    // window() to windowEnd(). consume(p) marks the bytes before p read
    // (counting their lines); more() reads more after windowEnd(), keeping
    // the unread bytes, which may move (take window() again), and gives
    // false at the end of the input. more() throws as next() does.
    const char* window() const { return m_buffer.data() + m_begin; }
    const char* windowEnd() const { return m_buffer.data() + m_end; }
    void consume(const char* to);
    bool more() { return refill(); }

    // The line being read or last given by next(), or that of the next
    // unread byte (from 1); while no byte of it has been read, the line
    // before, so that a line named always exists.
    long line() const { return m_line - (m_begin == m_end && m_newlineLast ? 1 : 0); }
    const std::string& name() const { return m_name; }

private:
    Line nextSlowly(std::string_view& line, std::size_t maxLength);
    // Reads more after m_end; false at the end of the input.
    bool refill();
    void skipMark();

    Output& m_output;
    std::string m_name;
    int m_fd = 0;
    bool m_owned = false;
    bool m_ended = false;
    bool m_atStart = true;
    Block m_buffer;
    std::size_t m_begin = 0; // the unread bytes are m_begin .. m_end
    std::size_t m_end = 0;
    long m_line = 1;
    long m_given = 0;           // lines given by next()
    bool m_newlineLast = false; // whether consume() passed a newline last
};

// The text as a message shows it: at most `limit` bytes of it, then "..."
// if it goes on; a backslash, control characters, and bytes that are not
// UTF-8 written as escapes (\\, \n, \r, \t, \xHH), so that nothing in it
// acts on a terminal or cuts the message short.
std::string printable(std::string_view text, std::size_t limit = 64);

// The length of the UTF-8 sequence at `text` (of `size` bytes, at least
// 1): 1 to 4, or 0 if the bytes there are none (a stray or missing
// continuation byte, an overlong form, a surrogate, or above U+10FFFF).
std::size_t utf8Sequence(const char* text, std::size_t size);

} // namespace tool

#endif // POLYLINE_TOOL_IO_H
