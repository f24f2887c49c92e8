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
    "Licence named in the packages' copyright files")
set(POLYLINEENCODER_PACKAGE_CONTACT "polylineencoder developers" CACHE STRING
    "Maintainer field of the Debian packages")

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

# Each Debian package carries its copyright file, with the licence. Only the
# component installs of the Debian packages write them (EXCLUDE_FROM_ALL).
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    install(FILES ${PROJECT_BINARY_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
        COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
