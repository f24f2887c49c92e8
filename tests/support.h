// support.h - what the tests share about failures: what a call threw.

#ifndef POLYLINEENCODER_TESTS_SUPPORT_H
#define POLYLINEENCODER_TESTS_SUPPORT_H

#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

namespace support {

// What a call threw: the kind of exception ("" if it returned) and its message.
struct Thrown {
    std::string type;
    std::string message;

    bool operator==(const Thrown& o) const { return type == o.type && message == o.message; }
    bool operator!=(const Thrown& o) const { return !(*this == o); }
};

inline std::ostream& operator<<(std::ostream& os, const Thrown& t)
{
    return os << (t.type.empty() ? "returned" : t.type + ": " + t.message);
}

// The names of the kinds the library throws (and std::bad_alloc).
template <typename E> const char* const kTypeName = "other exception";
template <> inline const char* const kTypeName<std::invalid_argument> = "invalid_argument";
template <> inline const char* const kTypeName<std::out_of_range> = "out_of_range";
template <> inline const char* const kTypeName<std::bad_alloc> = "bad_alloc";

// Runs f and says what it threw.
template <typename F> Thrown thrownBy(F&& f)
{
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return {kTypeName<std::invalid_argument>, e.what()};
    } catch (const std::out_of_range& e) {
        return {kTypeName<std::out_of_range>, e.what()};
    } catch (const std::bad_alloc& e) {
        return {kTypeName<std::bad_alloc>, e.what()};
    } catch (const std::exception& e) {
        return {kTypeName<void>, e.what()};
    } catch (...) {
        return {kTypeName<void>, ""};
    }
    return {};
}

} // namespace support

#endif // POLYLINEENCODER_TESTS_SUPPORT_H
