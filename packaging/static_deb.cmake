# CPack's post-build script for the .deb of a program linked whole. Adds the Built-Using field
# Debian asks of it, naming the source package and version of each static library the compiler
# linked in as the installed -dev packages say (glibc, gcc-12), and lintian's override for the
# one tag a static position-independent program draws. CPack writes no such field, so the
# package is unpacked and built again with dpkg-deb.
#
# From CPack: CPACK_PACKAGE_FILES, CPACK_PALVEX_COMPILER, CPACK_PALVEX_STATIC_LIBRARIES (the
# archive names, libc.a and the like) and CPACK_PALVEX_LINTIAN_OVERRIDES.

set(sources "")
foreach(library IN LISTS CPACK_PALVEX_STATIC_LIBRARIES)
  execute_process(COMMAND ${CPACK_PALVEX_COMPILER} -print-file-name=${library}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  file(REAL_PATH "${path}" path)
  execute_process(COMMAND dpkg-query -S "${path}" OUTPUT_VARIABLE owner
    RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "static_deb: no installed package holds ${path}, linked into palvex")
  endif()
  string(REGEX REPLACE ":.*" "" owner "${owner}")
  execute_process(COMMAND dpkg-query -W "-f=\${source:Package} (= \${source:Version})" ${owner}
    OUTPUT_VARIABLE source COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND sources "${source}")
endforeach()
list(REMOVE_DUPLICATES sources)
list(SORT sources)
list(JOIN sources ", " built_using)

set(override_path usr/share/lintian/overrides/palvex)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  # One paragraph: the field goes before the blank line that ends it.
  file(READ ${tree}/DEBIAN/control control)
  string(STRIP "${control}" control)
  file(WRITE ${tree}/DEBIAN/control "${control}\nBuilt-Using: ${built_using}\n")
  foreach(directory usr/share/lintian usr/share/lintian/overrides)
    file(MAKE_DIRECTORY ${tree}/${directory})
    file(CHMOD ${tree}/${directory} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  file(COPY_FILE ${CPACK_PALVEX_LINTIAN_OVERRIDES} ${tree}/${override_path})
  file(CHMOD ${tree}/${override_path} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(MD5 ${tree}/${override_path} md5)
  file(APPEND ${tree}/DEBIAN/md5sums "${md5}  ${override_path}\n")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -b ${tree} ${package}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
  message(STATUS "static_deb: ${package}: Built-Using: ${built_using}")
endforeach()
