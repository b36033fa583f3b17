# Installation and packages: the man page, made for both; on Windows a zip; elsewhere the
# changelog, the install rules, the Debian package and a .tar.gz of the same files.

# The man page, its header made from the version and release date (CMakeLists.txt), at
# configure time, which a change to docs/palvex.1.in brings about.
string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" _date
       "${PALVEX_RELEASE_DATE}")
if(NOT _date)
  message(FATAL_ERROR "PALVEX_RELEASE_DATE is not YYYY-MM-DD: ${PALVEX_RELEASE_DATE}")
endif()
set(_months January February March April May June July August September October November
    December)
math(EXPR _month "${CMAKE_MATCH_2} - 1")
list(GET _months ${_month} _month_name)
math(EXPR _day "${CMAKE_MATCH_3}")
set(PALVEX_MAN_DATE "${_month_name} ${_day}, ${CMAKE_MATCH_1}")
# Only these two are replaced: the page also shows the board's own @WORD@ macros.
file(READ docs/palvex.1.in _page)
string(REPLACE "@PROJECT_VERSION@" "${PROJECT_VERSION}" _page "${_page}")
string(REPLACE "@PALVEX_MAN_DATE@" "${PALVEX_MAN_DATE}" _page "${_page}")
file(WRITE ${CMAKE_BINARY_DIR}/palvex.1.new "${_page}")
configure_file(${CMAKE_BINARY_DIR}/palvex.1.new palvex.1 COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS docs/palvex.1.in)
if(WIN32)
  # The Windows zip: the program, the README, the manual as a web page made from the same page,
  # the example board and the Task Scheduler example, to unpack anywhere.
  find_program(PALVEX_MANDOC mandoc REQUIRED
    DOC "mandoc, to make the manual's web page for the Windows zip (Debian: mandoc)")
  execute_process(COMMAND ${PALVEX_MANDOC} -T html -O toc ${CMAKE_BINARY_DIR}/palvex.1
    OUTPUT_FILE ${CMAKE_BINARY_DIR}/palvex.html RESULT_VARIABLE _made)
  if(NOT _made EQUAL 0)
    message(FATAL_ERROR "mandoc could not make palvex.html from palvex.1")
  endif()
  install(TARGETS palvex RUNTIME DESTINATION .)
  install(FILES README.md ${CMAKE_BINARY_DIR}/palvex.html DESTINATION .)
  install(FILES examples/PALVEX.CFG examples/USERS.DAT DESTINATION example-board)
  install(FILES examples/windows/palvex-task.xml examples/windows/add-task.cmd
          DESTINATION task-scheduler)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "palvex-${PROJECT_VERSION}-windows-x64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

# The changelog, and the man page gzipped as Debian wants them (CPack leaves files as they are
# installed).
configure_file(packaging/changelog changelog COPYONLY)
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT palvex.1.gz changelog.gz
  COMMAND ${GZIP} -9 -n -k -f palvex.1 changelog
  DEPENDS ${CMAKE_BINARY_DIR}/palvex.1 ${CMAKE_BINARY_DIR}/changelog
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  VERBATIM)
add_custom_target(palvex_docs ALL DEPENDS palvex.1.gz changelog.gz)

# Installation, following GNUInstallDirs: the program, its man page, and in the doc directory
# the README, the licence, the changelog and the examples (the example board beside the
# scheduler examples, as in the source tree).
include(GNUInstallDirs)
install(TARGETS palvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (CPack's) also drops .comment, the compilers' version strings, as dh_strip.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/palvex\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(FILES ${CMAKE_BINARY_DIR}/palvex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/PALVEX.CFG examples/USERS.DAT examples/cron
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES examples/systemd/palvex@.service examples/systemd/palvex@.timer
        examples/systemd/display-elsewhere.conf DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/systemd)
# Bash completion, where bash-completion loads it on first use.
install(FILES packaging/palvex.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME palvex)

# Packages: palvex_<version>_amd64.deb and a .tar.gz of the same files.
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME palvex)
set(CPACK_PACKAGE_VENDOR "The Palvex Developers")
set(CPACK_PACKAGE_CONTACT "The Palvex Developers <palvex@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bulletin of a BBS's users by security level")
set(CPACK_PACKAGE_DESCRIPTION "\
Palvex is a batch utility for bulletin-board systems, meant to run from a
nightly scheduled event. It reads its configuration, counts the records of the
board's user file by security level, and writes a colour display file (.BBS)
that the board shows to its callers: a boxed table of levels, descriptions,
user counts and shares, in code page 437 with the board's @X colour codes.
.
The display file is replaced whole or not at all. Drive letters can be mapped
to host directories for a board that runs in a DOS emulator, and the package
includes an example board, examples of a nightly run with cron and with a
systemd timer for each board, and bash completion.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(palvex_static)
  # A program linked whole needs no package, but names the sources of what it carries.
  set(CPACK_PALVEX_COMPILER ${CMAKE_CXX_COMPILER})
  set(CPACK_PALVEX_STATIC_LIBRARIES libc.a libm.a libstdc++.a libgcc.a libgcc_eh.a)
  set(CPACK_PALVEX_LINTIAN_OVERRIDES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/static_deb.cmake)
endif()
include(CPack)
