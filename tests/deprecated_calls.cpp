// Compiled by deprecated_calls.sh only, not built into a test: the calls the
// earlier single-value overloads trap must warn, and their new names must not.
#include <polylineencoder.h>

#include <cstddef>
#include <string>

int main()
{
    std::size_t p = 6;
#ifdef NEW_NAMES
    const std::string s = PolylineEncoder::encodeValue({});
    const double v = PolylineEncoder::decodeValue(s, p);
#else
    const std::string s = PolylineEncoder::encode({}); // "?", not an empty list's ""
    const double v = PolylineEncoder::decode(s, p);    // one value, not precision 6
#endif
    return s.empty() || v != 0.0;
}
