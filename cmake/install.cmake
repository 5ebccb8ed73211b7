# Installation: libraries, header, tool, man pages, a CMake package and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DNSSTUB_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/dnsstub.h
                           ${PROJECT_BINARY_DIR}/include/dnsstub_version.h)
install(FILES ${DNSSTUB_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

install(TARGETS dnsstub dnsstub_static EXPORT dnsstub-targets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT dev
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
  install(TARGETS dnsstub_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(WIN32 AND EXISTS ${PROJECT_SOURCE_DIR}/src/dnsstub.def)
  install(FILES ${PROJECT_SOURCE_DIR}/src/dnsstub.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/dnsstub.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/dnsstub.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
endif()

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/dnsstub)
install(EXPORT dnsstub-targets NAMESPACE dnsstub:: DESTINATION ${config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dnsstub-config.cmake.in
                              ${PROJECT_BINARY_DIR}/dnsstub-config.cmake
                              INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dnsstub-config-version.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dnsstub-config.cmake
              ${PROJECT_BINARY_DIR}/dnsstub-config-version.cmake
        DESTINATION ${config_dir})

# The .pc file finds its prefix from where it lies, so an installed tree can move.
file(RELATIVE_PATH DNSSTUB_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/dnsstub.pc.in ${PROJECT_BINARY_DIR}/dnsstub.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dnsstub.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
