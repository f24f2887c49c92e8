// polylineencoder_path_names - prints the names of the codec paths this CPU
// runs, one a line; with --active, the name of the path the library takes
// (POLYLINEENCODER_FORCE_PATH included). .ci/paths.sh runs the test suite
// once per printed path, and checks with --active that forcing took effect.

#include "codec_paths.h"

#include <cstdio>
#include <cstring>

namespace detail = polylineencoder_detail;

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--active") == 0) {
        std::puts(detail::activePath().name);
        return 0;
    }
    if (argc != 1) {
        std::fputs("usage: polylineencoder_path_names [--active]\n", stderr);
        return 2;
    }
    for (std::size_t k = 0; k < detail::kPathCount; ++k) {
        if (detail::supported(*detail::kPaths[k])) {
            std::puts(detail::kPaths[k]->name);
        }
    }
    return 0;
}
