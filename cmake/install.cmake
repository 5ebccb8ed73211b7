# Installation: libraries, header, tool, man pages, a CMake package and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DNSSTUB_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/dnsstub.h ${PROJECT_SOURCE_DIR}/include/dnsstub_report.h
                           ${PROJECT_BINARY_DIR}/include/dnsstub_version.h)
install(FILES ${DNSSTUB_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# Components: lib (what a host runs with), dev (what a build needs), tool.
install(TARGETS dnsstub dnsstub_static EXPORT dnsstub-targets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
set_target_properties(dnsstub_static PROPERTIES EXPORT_NAME dnsstub_static)
set_target_properties(dnsstub PROPERTIES EXPORT_NAME dnsstub)

if(TARGET dnsstub_tool)
  # The installed tool finds the library beside its own prefix, wherever that lies.
  if(NOT WIN32 AND NOT APPLE)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
      set(tool_runpath "${CMAKE_INSTALL_LIBDIR}")
    else()
      file(RELATIVE_PATH tool_to_libdir /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
      set(tool_runpath "$ORIGIN/${tool_to_libdir}")
    endif()
    set_target_properties(dnsstub_tool PROPERTIES INSTALL_RPATH "${tool_runpath}")
  endif()
  install(TARGETS dnsstub_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  if(NOT WIN32 AND NOT APPLE)
    # Under /usr (a Debian package) the library lies where the loader looks anyway.
    install(CODE "cmake_policy(SET CMP0054 NEW)
                  set(dnsstub_installed_tool \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/dnsstub\")
                  if(CMAKE_INSTALL_PREFIX MATCHES \"/usr/?$\" AND EXISTS \"\${dnsstub_installed_tool}\")
                    file(RPATH_REMOVE FILE \"\${dnsstub_installed_tool}\")
                  endif()" COMPONENT tool)
  endif()
endif()
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/src/dnsstub.def ${DNSSTUB_MSVC_IMPLIB}
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  # What the README's Windows roads need beside the libraries: the toolchain file for
  # find_package and the examples they build.
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
          DESTINATION ${CMAKE_INSTALL_DATADIR}/dnsstub COMPONENT dev)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/consumer/CMakeLists.txt
                ${PROJECT_SOURCE_DIR}/examples/consumer/lookup.c
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/consumer COMPONENT dev)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/win32/host.c
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/win32 COMPONENT dev)
endif()

# `source` compressed to `packed`, as gzip -9n does (no name, no time: the same bytes
# for the same text).
function(dnsstub_gzip source packed)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  get_filename_component(dir ${packed} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  find_program(DNSSTUB_GZIP gzip REQUIRED)
  execute_process(COMMAND ${DNSSTUB_GZIP} -9nc ${source} OUTPUT_FILE ${packed}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip of ${source} failed")
  endif()
endfunction()

# A page per export; the names the C library also has live in a section of their own.
# The POSIX error-slot names share one page (the last three only point to it).
set(DNSSTUB_MAN3_PAGES dnsstub.3 gethostbyname_nt.3 res_config.3 res_addnameserver.3
                       IsAuthoritativeAnswer.3 res_init.3dnsstub inet_aton.3dnsstub
                       dnsstub_lookup_report.3)
if(NOT WIN32)
  # Installed compressed, as man reads them and Debian's policy wants them; made when
  # the tree is configured (again whenever a page changes), so that installing needs
  # no build target of its own.
  list(APPEND DNSSTUB_MAN3_PAGES WSAGetLastError.3 WSASetLastError.3 GetLastError.3
                                 SetLastError.3)
  foreach(page dnsstub.1 ${DNSSTUB_MAN3_PAGES})
    dnsstub_gzip(${PROJECT_SOURCE_DIR}/docs/man/${page} ${PROJECT_BINARY_DIR}/man/${page}.gz)
  endforeach()
  list(TRANSFORM DNSSTUB_MAN3_PAGES REPLACE "^(.+)$" "${PROJECT_BINARY_DIR}/man/\\1.gz"
       OUTPUT_VARIABLE man3_pages)
  install(FILES ${PROJECT_BINARY_DIR}/man/dnsstub.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT tool)
  install(FILES ${man3_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
else()
  # Windows has no man: the pages as plain text.
  find_program(DNSSTUB_GROFF groff REQUIRED)
  set(text_pages)
  foreach(page dnsstub.1 ${DNSSTUB_MAN3_PAGES})
    set(text ${PROJECT_BINARY_DIR}/man/${page}.txt)
    add_custom_command(OUTPUT ${text}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
                       COMMAND sh -c "${DNSSTUB_GROFF} -man -Tascii -P-cbou \"$1\" >\"$2\""
                               groff ${PROJECT_SOURCE_DIR}/docs/man/${page} ${text}
                       DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page} VERBATIM)
    list(APPEND text_pages ${text})
  endforeach()
  add_custom_target(dnsstub_man_text ALL DEPENDS ${text_pages})
  install(FILES ${text_pages} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
endif()

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/dnsstub)
install(EXPORT dnsstub-targets NAMESPACE dnsstub:: DESTINATION ${config_dir} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dnsstub-config.cmake.in
                              ${PROJECT_BINARY_DIR}/dnsstub-config.cmake
                              INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dnsstub-config-version.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dnsstub-config.cmake
              ${PROJECT_BINARY_DIR}/dnsstub-config-version.cmake
        DESTINATION ${config_dir} COMPONENT dev)

# The .pc files find their prefix from where they lie, so an installed tree can move.
# dnsstub links the shared library (the DLL's import library on Windows); dnsstub-static
# names the archive by its path, so that no linker can take the shared one instead.
file(RELATIVE_PATH DNSSTUB_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
set(DNSSTUB_PC_NAME dnsstub)
set(DNSSTUB_PC_WHAT "")
set(DNSSTUB_PC_LIBS "-L\${libdir} -ldnsstub")
if(WIN32)
  string(APPEND DNSSTUB_PC_LIBS " -lws2_32")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/dnsstub.pc.in ${PROJECT_BINARY_DIR}/dnsstub.pc @ONLY)
set(DNSSTUB_PC_NAME dnsstub-static)
set(DNSSTUB_PC_WHAT ", static library")
set(DNSSTUB_PC_LIBS "\${libdir}/$<TARGET_FILE_NAME:dnsstub_static>")
if(WIN32)
  string(APPEND DNSSTUB_PC_LIBS " -lws2_32 -ladvapi32")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/dnsstub.pc.in ${PROJECT_BINARY_DIR}/dnsstub-static.pc.gen
               @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/dnsstub-static.pc
     INPUT ${PROJECT_BINARY_DIR}/dnsstub-static.pc.gen)
install(FILES ${PROJECT_BINARY_DIR}/dnsstub.pc ${PROJECT_BINARY_DIR}/dnsstub-static.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# Under /usr on Linux the tree is laid out as a Debian system wants it (GNUInstallDirs
# puts the libraries in lib/<multiarch>), and each Debian package gets its changelog.
if(NOT WIN32 AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
  set(DNSSTUB_DEBIAN_LAYOUT ON)
else()
  set(DNSSTUB_DEBIAN_LAYOUT OFF)
endif()
include(cmake/packages.cmake)
