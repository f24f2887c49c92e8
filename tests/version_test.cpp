// The version macros agree with the shared library the program runs with: it
// is loaded by its SONAME, libpolylineencoder.so.MAJOR, a link to the file
// libpolylineencoder.so.MAJOR.MINOR.PATCH.

#include <polylineencoder.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::string fileName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

TEST(Version, MacrosMatchTheSonameAndTheLibrarysFileName)
{
    const std::string major = std::to_string(POLYLINEENCODER_VERSION_MAJOR);
    const std::string version = major + "." + std::to_string(POLYLINEENCODER_VERSION_MINOR) + "." +
                                std::to_string(POLYLINEENCODER_VERSION_PATCH);
    // activePath() returns a string of the library's own: its address tells
    // which file the library was loaded from.
    Dl_info info{};
    ASSERT_NE(dladdr(PolylineEncoder::activePath(), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    EXPECT_EQ(fileName(info.dli_fname), "libpolylineencoder.so." + major);

    const std::unique_ptr<char, decltype(&std::free)> target(realpath(info.dli_fname, nullptr),
                                                             &std::free);
    ASSERT_NE(target, nullptr) << info.dli_fname;
    EXPECT_EQ(fileName(target.get()), "libpolylineencoder.so." + version);
}

} // namespace
