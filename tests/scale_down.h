// scale_down.h - how much of its inputs the longest checks run:
// POLYLINEENCODER_TEST_SCALE_DOWN=N (a whole number, at least 1) makes the
// sweep and the million-list differential test run about 1/N of theirs, for
// slow runs such as under an emulator. All of them by default.

#ifndef POLYLINEENCODER_TESTS_SCALE_DOWN_H
#define POLYLINEENCODER_TESTS_SCALE_DOWN_H

#include <algorithm>
#include <cstdlib>

inline long testScaleDown()
{
    const char* requested = std::getenv("POLYLINEENCODER_TEST_SCALE_DOWN");
    return requested == nullptr ? 1 : std::max(1L, std::atol(requested));
}

#endif // POLYLINEENCODER_TESTS_SCALE_DOWN_H
