# The Win32 DLL: dnsstub.dll exporting the six names of src/dnsstub.def undecorated
# (cdecl), its import libraries beside it, and only Windows' own DLLs needed at run time.
# The tests link the static library; it needs the same system libraries.
target_link_libraries(dnsstub_static PUBLIC ws2_32 advapi32)

# The static archive has a name of its own, so that -ldnsstub finds the import library
# (libdnsstub.dll.a) and not the archive.
set_target_properties(dnsstub_static PROPERTIES OUTPUT_NAME dnsstub_static)

# The entry point belongs to the DLL alone: a host module linking the static library
# keeps its own, or the C runtime's.
target_sources(dnsstub PRIVATE ${PROJECT_SOURCE_DIR}/src/dnsstub.def
                               ${PROJECT_SOURCE_DIR}/src/frame/dllmain.cpp)
# A host calls WSAGetLastError from ws2_32 to read the codes.
target_link_libraries(dnsstub PUBLIC ws2_32 PRIVATE advapi32)
target_link_options(dnsstub PRIVATE -static -Wl,--no-undefined)
set_target_properties(dnsstub PROPERTIES PREFIX "" OUTPUT_NAME dnsstub)

# An import library for Microsoft's linker, made from the .def beside the GNU one.
find_program(DNSSTUB_DLLTOOL NAMES ${CMAKE_DLLTOOL} ${MINGW_TRIPLE}-dlltool REQUIRED)
set(DNSSTUB_MSVC_IMPLIB ${PROJECT_BINARY_DIR}/dnsstub.lib)
add_custom_command(TARGET dnsstub POST_BUILD
                   COMMAND ${DNSSTUB_DLLTOOL} -m i386 -d ${PROJECT_SOURCE_DIR}/src/dnsstub.def
                           -D dnsstub.dll -l ${DNSSTUB_MSVC_IMPLIB}
                   BYPRODUCTS ${DNSSTUB_MSVC_IMPLIB} VERBATIM)

# Test programs run under Wine through a launcher that keeps its prefix in the build tree.
find_program(DNSSTUB_WINE wine)
set(DNSSTUB_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix of the tests")
string(REPLACE "/" "\\" DNSSTUB_BUILD_DIR_WIN "${PROJECT_BINARY_DIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run.sh
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(DNSSTUB_TEST_LAUNCHER ${PROJECT_BINARY_DIR}/wine-run.sh CACHE STRING
    "Command that runs a test program")

if(DNSSTUB_TESTS)
  enable_testing()
  add_test(NAME win32.dll_exports
           COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:dnsstub>
                   -DOBJDUMP=${CMAKE_OBJDUMP}
                   -P ${CMAKE_CURRENT_LIST_DIR}/check_win32_dll.cmake)
endif()
