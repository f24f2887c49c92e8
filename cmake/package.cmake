# Packages made by CPack from the install rules, in a build folder:
#   cpack -G DEB   three Debian packages, split as Debian splits a library:
#     libpolylineencoder1     the shared library (runtime component), named
#                             after its SONAME so that a later major version
#                             can be installed beside it;
#     libpolylineencoder-dev  the header, the libpolylineencoder.so link, the
#                             CMake package and the pkg-config file (dev);
#     polylineencoder-tools   the polyline tool (tool);
#   cpack -G TGZ   one tarball of the whole installed tree.
# The packages install under CMAKE_INSTALL_PREFIX; configure with
# -DCMAKE_INSTALL_PREFIX=/usr for packages of the system's layout (then the
# library goes to GNUInstallDirs' multiarch folder, lib/<triplet>).

set(POLYLINEENCODER_LICENSE "unspecified" CACHE STRING
    "Licence named in the packages' copyright files (a short name, e.g. MIT)")
set(POLYLINEENCODER_LICENSE_TEXT " The project has not chosen a licence yet." CACHE STRING
    "The licence's text in the copyright files (each line indented by a space)")
set(POLYLINEENCODER_COPYRIGHT "2026 polylineencoder developers" CACHE STRING
    "Copyright notice of the packages' copyright files: years and holders")
# The placeholder address is in the reserved .invalid domain: a distributor
# gives its own. (A build folder that cached the earlier default, a name
# without an address, gets the new one.)
set(contact_default "polylineencoder developers <maintainers@polylineencoder.invalid>")
set(contact_doc "Maintainer of the Debian packages: a name and <an e-mail address>")
set(POLYLINEENCODER_PACKAGE_CONTACT "${contact_default}" CACHE STRING "${contact_doc}")
if(POLYLINEENCODER_PACKAGE_CONTACT STREQUAL "polylineencoder developers")
    set(POLYLINEENCODER_PACKAGE_CONTACT "${contact_default}" CACHE STRING "${contact_doc}" FORCE)
endif()
if(NOT POLYLINEENCODER_PACKAGE_CONTACT MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
    message(WARNING "POLYLINEENCODER_PACKAGE_CONTACT is '${POLYLINEENCODER_PACKAGE_CONTACT}': "
                    "the Debian packages' Maintainer needs a name and <an e-mail address>.")
endif()

set(CPACK_PACKAGE_NAME polylineencoder)
set(CPACK_PACKAGE_VENDOR "polylineencoder developers")
set(CPACK_PACKAGE_CONTACT "${POLYLINEENCODER_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB TGZ)
# The packages hold the tree that `cmake --install` writes, at the configured
# prefix (the pkg-config file names it), not relocated.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL runtime dev)
if(POLYLINEENCODER_BUILD_TOOLS)
    list(APPEND CPACK_COMPONENTS_ALL tool)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file in the library's package, so that programs packaged against
# it depend on it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The tool's dependency on the library, built here and so in no installed
# package yet, is declared below instead.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})

set(POLYLINEENCODER_DEB_RUNTIME libpolylineencoder${PROJECT_VERSION_MAJOR})
# Each package's description: its first line is the synopsis. CPack would put
# CPACK_PACKAGE_DESCRIPTION_SUMMARY before it unless that is CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(POLYLINEENCODER_DEB_DESCRIPTION
    "Converts lists of geographic points to and from the Encoded Polyline
Algorithm Format, exactly and without drift, at 0 to 6 decimals.
")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${POLYLINEENCODER_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Encoded Polyline Algorithm Format codec (shared library)
${POLYLINEENCODER_DEB_DESCRIPTION}
This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libpolylineencoder-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${POLYLINEENCODER_DEB_RUNTIME} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "Encoded Polyline Algorithm Format codec (development files)
${POLYLINEENCODER_DEB_DESCRIPTION}
This package holds the C++17 header, the CMake package and the pkg-config
file.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME polylineencoder-tools)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${POLYLINEENCODER_DEB_RUNTIME} (>= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "Encoded Polyline Algorithm Format codec (polyline tool)
${POLYLINEENCODER_DEB_DESCRIPTION}
This package holds the polyline command, which encodes points read from a
file or standard input and decodes polylines to points or GeoJSON.")

include(${CMAKE_CURRENT_LIST_DIR}/postgres.cmake) # the PostgreSQL extensions' package, if built

# Each Debian package carries in /usr/share/doc/<package> its copyright file
# (machine-readable format) and the Debian changelog, compressed as Debian
# compresses it (gzip -9n: no name or date, the same bytes every time). A
# native package (the version has no Debian revision) names it changelog.gz.
# Only the component installs of the Debian packages write them
# (EXCLUDE_FROM_ALL).
set(POLYLINEENCODER_DEBIAN_DIR ${PROJECT_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in
               ${POLYLINEENCODER_DEBIAN_DIR}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
               ${POLYLINEENCODER_DEBIAN_DIR}/changelog @ONLY)
file(STRINGS ${POLYLINEENCODER_DEBIAN_DIR}/changelog changelog_top LIMIT_COUNT 1)
string(REGEX MATCH "^polylineencoder \\(([^)]*)\\)" changelog_top "${changelog_top}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(WARNING "The top entry of cmake/debian/changelog.in is for version "
                    "'${CMAKE_MATCH_1}', not ${PROJECT_VERSION}: add one for the packages.")
endif()
execute_process(COMMAND gzip -9nc ${POLYLINEENCODER_DEBIAN_DIR}/changelog
                OUTPUT_FILE ${POLYLINEENCODER_DEBIAN_DIR}/changelog.gz
                RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip failed on the Debian changelog: ${gzip_result}")
endif()
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    install(FILES ${POLYLINEENCODER_DEBIAN_DIR}/copyright ${POLYLINEENCODER_DEBIAN_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
        COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# The library's package has dpkg run ldconfig through a trigger (that of
# libc-bin), once per dpkg run, instead of maintainer scripts: no package
# has any, so that `dpkg -r` leaves nothing behind (no state rc). CPack writes
# a postinst and a postrm calling ldconfig for a library in /usr/lib unless
# CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA names its own, and skips a named file that
# does not exist: naming these two, never made, leaves both out.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/triggers
    ${POLYLINEENCODER_DEBIAN_DIR}/none/postinst ${POLYLINEENCODER_DEBIAN_DIR}/none/postrm)

# `cpack --config CPackSourceConfig.cmake` (the target package_source): the
# source tarball polylineencoder-<version>.tar.gz, whose one folder
# polylineencoder-<version> holds the source tree without what git ignores (a
# test compares it with git's list), for FetchContent or a build of its own.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION})
string(REPLACE "." "\\." source_dir_regex "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES
    "/\\.git/" "/\\.git$" # the repository, or a worktree's link to it
    "^${source_dir_regex}/build[^/]*/" "^${source_dir_regex}/\\.cache/" "/compile_commands\\.json$"
    "^${source_dir_regex}/python/build/" "^${source_dir_regex}/python/[^/]*\\.egg-info/" "/__pycache__/")
# The settings that differ between the source tarball and the packages.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-options.cmake)

include(CPack)
