# The PostgreSQL extensions (postgres/) as a CPack component, `postgres`: the
# Debian package postgresql-<major>-polylineencoder, for the server that
# POLYLINEENCODER_PG_CONFIG names. Off by default; with it on, the build makes
# the extensions' module (the library's implementation linked in) and the
# package installs it and the extensions' files into that server's folders,
# as `make -C postgres install` does.
option(POLYLINEENCODER_BUILD_POSTGRES
       "Build the PostgreSQL extensions and their Debian package (needs pg_config)" OFF)
if(NOT POLYLINEENCODER_BUILD_POSTGRES)
    return()
endif()

find_program(POLYLINEENCODER_PG_CONFIG pg_config REQUIRED)
foreach(item includedir-server pkglibdir sharedir version)
    execute_process(COMMAND ${POLYLINEENCODER_PG_CONFIG} --${item}
                    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(MAKE_C_IDENTIFIER ${item} name)
    set(pg_${name} ${value})
endforeach()
string(REGEX MATCH "[0-9]+" pg_major "${pg_version}")

add_library(polylineencoder_postgres MODULE ${PROJECT_SOURCE_DIR}/postgres/polylineencoder_pg.cpp
                                            $<TARGET_OBJECTS:polylineencoder_impl>)
target_include_directories(polylineencoder_postgres PRIVATE
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_BINARY_DIR}/include ${pg_includedir_server})
target_compile_features(polylineencoder_postgres PRIVATE cxx_std_17)
# Hardened as PGXS builds a server's modules (pg_config's flags).
target_compile_options(polylineencoder_postgres PRIVATE -Wno-register -D_FORTIFY_SOURCE=2)
target_link_options(polylineencoder_postgres PRIVATE -Wl,-z,relro -Wl,-z,now)
set_target_properties(polylineencoder_postgres PROPERTIES PREFIX "" OUTPUT_NAME polylineencoder)

install(TARGETS polylineencoder_postgres LIBRARY DESTINATION ${pg_pkglibdir} COMPONENT postgres)
install(FILES ${PROJECT_SOURCE_DIR}/postgres/polylineencoder.control
              ${PROJECT_SOURCE_DIR}/postgres/polylineencoder--1.0.sql
              ${PROJECT_SOURCE_DIR}/postgres/polylineencoder_postgis.control
              ${PROJECT_SOURCE_DIR}/postgres/polylineencoder_postgis--1.0.sql
        DESTINATION ${pg_sharedir}/extension COMPONENT postgres)

list(APPEND CPACK_COMPONENTS_ALL postgres)
set(CPACK_DEBIAN_POSTGRES_PACKAGE_NAME postgresql-${pg_major}-polylineencoder)
set(CPACK_DEBIAN_POSTGRES_PACKAGE_SECTION database)
set(CPACK_DEBIAN_POSTGRES_PACKAGE_DEPENDS "postgresql-${pg_major}")
set(CPACK_DEBIAN_POSTGRES_PACKAGE_SUGGESTS "postgresql-${pg_major}-postgis-3")
set(CPACK_COMPONENT_POSTGRES_DESCRIPTION
    "Encoded Polyline Algorithm Format codec (PostgreSQL ${pg_major} extensions)
${POLYLINEENCODER_DEB_DESCRIPTION}
This package holds the PostgreSQL extensions polylineencoder (polylines to
and from float8 arrays and rows, an aggregate) and polylineencoder_postgis
(to and from PostGIS geometries), with the library linked in.")
