# Install rules: the header, the library with its SONAME links, a CMake package
# exporting polylineencoder::polylineencoder, and a pkg-config file. Each
# belongs to a component, one per Debian package (cmake/package.cmake):
# runtime (the versioned library and its SONAME link), dev (the rest).
include(CMakePackageConfigHelpers)

set(POLYLINEENCODER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/polylineencoder)

install(TARGETS polylineencoder EXPORT polylineencoderTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/polylineencoder.h
              ${PROJECT_BINARY_DIR}/include/polylineencoder_version.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

install(EXPORT polylineencoderTargets
    NAMESPACE polylineencoder::
    DESTINATION ${POLYLINEENCODER_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/polylineencoderConfig.cmake.in
    ${PROJECT_BINARY_DIR}/polylineencoderConfig.cmake
    INSTALL_DESTINATION ${POLYLINEENCODER_CMAKE_DIR})
# 1.x releases keep the ABI of 1.0 (the SONAME is libpolylineencoder.so.1).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/polylineencoderConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/polylineencoderConfig.cmake
              ${PROJECT_BINARY_DIR}/polylineencoderConfigVersion.cmake
    DESTINATION ${POLYLINEENCODER_CMAKE_DIR} COMPONENT dev)

# The pkg-config file is written at install time, so that its prefix is the
# one installed into (cmake --install --prefix included).
foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        set(POLYLINEENCODER_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
        set(POLYLINEENCODER_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
install(CODE "
    set(POLYLINEENCODER_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(POLYLINEENCODER_PC_LIBDIR [[${POLYLINEENCODER_PC_LIBDIR}]])
    set(POLYLINEENCODER_PC_INCLUDEDIR [[${POLYLINEENCODER_PC_INCLUDEDIR}]])
    set(PROJECT_DESCRIPTION [[${PROJECT_DESCRIPTION}]])
    set(PROJECT_VERSION [[${PROJECT_VERSION}]])
    configure_file([[${CMAKE_CURRENT_LIST_DIR}/polylineencoder.pc.in]]
                   [[${PROJECT_BINARY_DIR}/polylineencoder.pc]] @ONLY)
" COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/polylineencoder.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
