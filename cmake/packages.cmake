# Release packages: cpack in a configured tree. POSIX: one .tar.gz of everything and
# Debian packages of the library, the development files and the tool. Windows: one .zip.
set(CPACK_PACKAGE_NAME dnsstub)
set(CPACK_PACKAGE_VENDOR dnsstub)
set(CPACK_PACKAGE_CONTACT "dnsstub developers <dnsstub@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL lib dev tool)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
# One archive of every component; one Debian package per component.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_grouping.cmake)
set(CPACK_COMPONENT_DEV_DEPENDS lib)
set(CPACK_COMPONENT_TOOL_DEPENDS lib)

# The changelog of each Debian package, compressed in its documentation folder; the
# changelog's first entry must be this version.
function(dnsstub_debian_changelogs)
  set(source ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
  file(STRINGS ${source} first LIMIT_COUNT 1)
  if(NOT first MATCHES "^dnsstub \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "${source}: the first entry is not version ${PROJECT_VERSION}")
  endif()
  set(packed ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  dnsstub_gzip(${source} ${packed})
  foreach(component lib dev tool)
    string(TOUPPER ${component} upper)
    install(FILES ${packed}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
            COMPONENT ${component})
  endforeach()
endfunction()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
elseif(NOT DNSSTUB_DEBIAN_LAYOUT)
  # Debian packages put their libraries where Debian's loader and linker look, which
  # GNUInstallDirs knows only for the /usr prefix.
  set(CPACK_GENERATOR TGZ)
  message(STATUS "cpack: a .tar.gz only; Debian packages from a tree configured with "
                 "-DCMAKE_INSTALL_PREFIX=/usr")
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The tool's libdnsstub.so.0 comes from the library package, built here.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
  set(CPACK_DEBIAN_LIB_PACKAGE_NAME libdnsstub${PROJECT_VERSION_MAJOR})
  # A shlibs file, and the loader cache refreshed by trigger rather than by script.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/triggers)
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libdnsstub-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME dnsstub)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION net)
  # Each under the summary line: the part of the library the package holds.
  set(CPACK_COMPONENT_LIB_DESCRIPTION "The shared library, for hosts that look names up with it.")
  set(CPACK_COMPONENT_DEV_DESCRIPTION
      "Header, static library, pkg-config and CMake files, manual pages.")
  set(CPACK_COMPONENT_TOOL_DESCRIPTION "The dnsstub command, which looks host names up through the library.")
  dnsstub_debian_changelogs()
endif()
include(CPack)
