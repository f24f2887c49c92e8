# polylineencoder_add_manpage(TARGET NAME DESCRIPTION COMPONENT): the manual
# page of the program TARGET, section 1, made at build time by help2man from
# the program's --help (the version is the project's, not its --version, which
# names this machine's codec path), compressed as Debian compresses it
# (gzip -9n) and installed with COMPONENT. help2man honours SOURCE_DATE_EPOCH
# for the page's date. Without help2man there is no page, with a warning; in a
# cross build (the program cannot run here) none either.
function(polylineencoder_add_manpage target name description component)
    find_program(POLYLINEENCODER_HELP2MAN help2man)
    if(NOT POLYLINEENCODER_HELP2MAN)
        message(WARNING "help2man was not found (Debian: help2man): the manual page of "
                        "${name} is not made, nor installed.")
        return()
    endif()
    if(CMAKE_CROSSCOMPILING)
        message(STATUS "Cross build: the manual page of ${name} is not made (help2man "
                       "runs ${name} --help)")
        return()
    endif()
    set(page ${CMAKE_CURRENT_BINARY_DIR}/${name}.1)
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${POLYLINEENCODER_HELP2MAN} --no-info --no-discard-stderr
                "--name=${description}" --version-string=${PROJECT_VERSION}
                --output=${page} $<TARGET_FILE:${target}>
        COMMAND gzip -9nf ${page}
        DEPENDS ${target}
        COMMENT "Making the manual page of ${name} with help2man"
        VERBATIM)
    add_custom_target(${target}_manpage ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
