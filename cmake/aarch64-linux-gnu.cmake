# Cross build for aarch64 Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu); programs built for the target, tests included, run
# under qemu-user (qemu-aarch64) with the cross libraries' root:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(POLYLINEENCODER_TARGET_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${POLYLINEENCODER_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${POLYLINEENCODER_TARGET_TRIPLET}-g++)

# Libraries and headers of the target only; programs of the host. CMake
# packages from the target's root, then from the host's folders outside its
# architecture's (/usr/share/cmake, /usr/lib/cmake), which hold header-only
# packages (their headers in /usr/include, which the cross compiler searches
# after the target's own).
set(CMAKE_FIND_ROOT_PATH /usr/${POLYLINEENCODER_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${POLYLINEENCODER_TARGET_TRIPLET})
