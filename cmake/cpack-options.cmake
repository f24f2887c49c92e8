# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE). The
# source tarball (its configuration names the package after the source
# package) holds one folder, polylineencoder-<version>, and is not installed
# into a prefix; the binary tarball holds usr/... at its root.
if(CPACK_PACKAGE_FILE_NAME STREQUAL CPACK_SOURCE_PACKAGE_FILE_NAME)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    set(CPACK_SET_DESTDIR OFF)
    set(CPACK_PACKAGING_INSTALL_PREFIX "")
endif()
