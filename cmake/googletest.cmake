# polylineencoder_find_googletest(<found-var>): makes GTest::gtest and
# GTest::gtest_main available and sets <found-var> to whether it could.
#
# A native build uses the installed GoogleTest (Debian: libgtest-dev). A cross
# build cannot link the host's copy, so it builds GoogleTest for the target
# from its source: POLYLINEENCODER_GOOGLETEST_SOURCE, by default Debian's
# /usr/src/googletest (package googletest).
set(POLYLINEENCODER_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest's source, built for the target in a cross build")

function(polylineencoder_find_googletest found)
    if(TARGET GTest::gtest_main)
        set(${found} ON PARENT_SCOPE)
    elseif(CMAKE_CROSSCOMPILING)
        if(EXISTS ${POLYLINEENCODER_GOOGLETEST_SOURCE}/CMakeLists.txt)
            set(BUILD_GMOCK OFF CACHE BOOL "")
            set(INSTALL_GTEST OFF CACHE BOOL "")
            add_subdirectory(${POLYLINEENCODER_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest
                             EXCLUDE_FROM_ALL)
            set(${found} ON PARENT_SCOPE)
        else()
            set(${found} OFF PARENT_SCOPE)
        endif()
    else()
        find_package(GTest QUIET)
        set(${found} ${GTest_FOUND} PARENT_SCOPE)
    endif()
endfunction()
