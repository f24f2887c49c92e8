#include "tool_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace tool {

namespace {

constexpr std::size_t kPage = 4096;
// The first size of a block, and of the input buffer.
constexpr std::size_t kFirstBlock = 128 * 1024;
// The most one read asks for: a long line then costs little more than
// itself, whatever follows it in a file.
constexpr std::size_t kReadSize = 1024 * 1024;

std::size_t pages(std::size_t bytes)
{
    return (bytes + kPage - 1) / kPage * kPage;
}

std::string reason()
{
    return std::strerror(errno);
}

} // namespace

// ------------------------------------------------------------------ Block

Block::~Block()
{
    if (m_data != nullptr) {
        ::munmap(m_data, m_capacity);
    }
}

bool Block::reserve(std::size_t bytes)
{
    if (bytes <= m_capacity) {
        return true;
    }
    if (bytes > SIZE_MAX / 4) {
        return false;
    }
    // Twice the size first; if the system refuses that, exactly the need.
    const std::size_t sizes[] = {pages(std::max({bytes, 2 * m_capacity, kFirstBlock})),
                                 pages(bytes)};
    for (const std::size_t size : sizes) {
        void* p = m_data == nullptr ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                    : ::mremap(m_data, m_capacity, size, MREMAP_MAYMOVE);
        if (p != MAP_FAILED) {
            m_data = static_cast<char*>(p);
            m_capacity = size;
            return true;
        }
    }
    return false;
}

// ----------------------------------------------------------------- Output

Output::Output() = default;

void Output::flush()
{
    const std::size_t size = m_size;
    m_size = 0;
    writeAll(m_buffer, size);
}

void Output::writeLong(std::string_view text)
{
    flush();
    writeAll(text.data(), text.size());
}

void Output::writeAll(const char* data, std::size_t size)
{
    if (m_failed) {
        return;
    }
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            m_failed = true;
            throw Failure("cannot write standard output: " +
                          (n < 0 ? reason() : std::string("nothing written")));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// ------------------------------------------------------------------ Input

Input::Input(Output& output) : m_output(output), m_name("standard input"), m_fd(STDIN_FILENO)
{
    // A pipe of 1 MiB, as much as one read asks for, where the system allows
    // it (Linux): a fast writer then hands over its data in 16 times fewer
    // turns. Nothing changes if it refuses.
#ifdef F_SETPIPE_SZ
    ::fcntl(STDIN_FILENO, F_SETPIPE_SZ, static_cast<int>(kReadSize));
#endif
}

Input::Input(Output& output, const char* path) : m_output(output), m_name(printable(path))
{
    do {
        m_fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        throw Failure(reason());
    }
    m_owned = true;
}

Input::~Input()
{
    if (m_owned) {
        ::close(m_fd);
    }
}

bool Input::refill()
{
    const std::size_t unread = m_end - m_begin;
    while (!m_ended) {
        // Room after m_end: the unread bytes move to the front when they
        // leave little of it, and the buffer grows when they fill it.
        if (m_begin > 0 && m_buffer.capacity() - m_end < kFirstBlock / 2) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        if (m_end == m_buffer.capacity() && !m_buffer.reserve(m_end + kFirstBlock)) {
            throw std::bad_alloc();
        }
        m_output.flush(); // what is finished goes out before a read that may wait
        const std::size_t room = std::min(m_buffer.capacity() - m_end, kReadSize);
        ssize_t n = 0;
        do {
            n = ::read(m_fd, m_buffer.data() + m_end, room);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            throw Failure("cannot read " + m_name + ": " + reason());
        }
        if (n == 0) {
            m_ended = true;
            break;
        }
        m_end += static_cast<std::size_t>(n);
        if (m_atStart) {
            skipMark();
        }
        if (!m_atStart && m_end - m_begin > unread) {
            return true;
        }
    }
    m_atStart = false;
    return m_end - m_begin > unread;
}

void Input::skipMark()
{
    static const char kMark[] = "\xEF\xBB\xBF";
    const std::size_t n = std::min<std::size_t>(m_end - m_begin, 3);
    if (std::memcmp(m_buffer.data() + m_begin, kMark, n) != 0) {
        m_atStart = false;
    } else if (n == 3) {
        m_begin += 3;
        m_atStart = false;
    } // else the start of a mark so far: more is read before deciding
}

Input::Line Input::nextSlowly(std::string_view& line, std::size_t maxLength)
{
    // The next line, once a byte of it is there.
    m_line = m_end > m_begin ? m_given + 1 : std::max(m_given, 1L);
    std::size_t scanned = 0; // bytes from m_begin known to hold no '\n'
    std::size_t length = 0;
    bool complete = true;
    for (;;) {
        const char* begin = m_buffer.data() + m_begin;
        const void* newline = m_end - m_begin > scanned
                                  ? std::memchr(begin + scanned, '\n', m_end - m_begin - scanned)
                                  : nullptr;
        if (newline != nullptr) {
            length = static_cast<std::size_t>(static_cast<const char*>(newline) - begin);
            break;
        }
        scanned = m_end - m_begin;
        if (scanned > maxLength) {
            break;
        }
        if (!refill()) {
            if (m_end == m_begin) {
                return Line::end;
            }
            length = m_end - m_begin;
            complete = false; // the last line, without a "\n"
            break;
        }
        m_line = m_given + 1;
    }
    ++m_given;
    const char* begin = m_buffer.data() + m_begin;
    if (scanned > maxLength || length > maxLength) {
        line = std::string_view(begin, maxLength);
        return Line::tooLong; // skipRest() moves past it
    }
    m_begin += length + (complete ? 1 : 0);
    if (length > 0 && begin[length - 1] == '\r') {
        --length;
    }
    line = std::string_view(begin, length);
    return Line::text;
}

void Input::consume(const char* to)
{
    const char* from = window();
    if (to == from) {
        return;
    }
    // memchr: lines are long in most JSON, and it skips them fast.
    for (const char* p = from;
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(to - p)))) !=
         nullptr;
         ++p) {
        ++m_line;
    }
    m_newlineLast = to[-1] == '\n';
    m_begin += static_cast<std::size_t>(to - from);
}

void Input::skipRest()
{
    for (;;) {
        const char* begin = m_buffer.data() + m_begin;
        const void* newline = m_end > m_begin ? std::memchr(begin, '\n', m_end - m_begin) : nullptr;
        if (newline != nullptr) {
            m_begin += static_cast<std::size_t>(static_cast<const char*>(newline) - begin) + 1;
            return;
        }
        m_begin = m_end;
        if (!refill()) {
            return;
        }
    }
}

// ---------------------------------------------------------------- messages

std::size_t utf8Sequence(const char* text, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto within = [&](std::size_t i, unsigned low, unsigned high) {
        return i < size && p[i] >= low && p[i] <= high;
    };
    const unsigned lead = p[0];
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return within(1, 0x80, 0xBF) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        // No overlong form (E0 A0 and up), no surrogate (ED below A0).
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return within(1, low, high) && within(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // From U+10000 (F0 90 and up) to U+10FFFF (F4 8F at most).
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return within(1, low, high) && within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

std::string printable(std::string_view text, std::size_t limit)
{
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t n = utf8Sequence(text.data() + i, text.size() - i);
        // C1 controls (U+0080 to U+009F) are escaped too: some terminals act on them.
        if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            n = 0;
        }
        if (i + std::max<std::size_t>(n, 1) > limit) {
            shown += "...";
            break;
        }
        if (n > 1 || (n == 1 && c >= 0x20 && c != 0x7F && c != '\\')) {
            shown.append(text, i, n);
            i += n;
            continue;
        }
        switch (c) {
        case '\\':
            shown += "\\\\";
            break;
        case '\n':
            shown += "\\n";
            break;
        case '\r':
            shown += "\\r";
            break;
        case '\t':
            shown += "\\t";
            break;
        default:
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 15];
        }
        ++i;
    }
    return shown;
}

} // namespace tool
