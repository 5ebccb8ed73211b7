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

# An import library for Microsoft's linker, made from the .def beside the GNU one: a
# short-import library, whose members Microsoft's x86 /SAFESEH check accepts and which
# name the DLL alone, never the build's path.
find_program(DNSSTUB_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
set(DNSSTUB_MSVC_IMPLIB ${PROJECT_BINARY_DIR}/dnsstub.lib)
add_custom_command(TARGET dnsstub POST_BUILD
                   COMMAND ${DNSSTUB_LLVM_DLLTOOL} -m i386 -d ${PROJECT_SOURCE_DIR}/src/dnsstub.def
                           -D dnsstub.dll -l ${DNSSTUB_MSVC_IMPLIB}
                   BYPRODUCTS ${DNSSTUB_MSVC_IMPLIB} VERBATIM)

# The version resource and the image version of a binary of the release, from the
# project's version: what Explorer and GetFileVersionInfo show. The image version goes
# among the libraries, after the 0.0 CMake passes from the unset VERSION property (which
# would also rename an executable).
enable_language(RC)
function(dnsstub_version_resource target file type description)
  set(DNSSTUB_RC_FILE ${file})
  set(DNSSTUB_RC_TYPE ${type})
  set(DNSSTUB_RC_DESCRIPTION "${description}")
  get_filename_component(DNSSTUB_RC_NAME ${file} NAME_WE)
  set(rc ${PROJECT_BINARY_DIR}/version/${file}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  target_link_libraries(${target} PRIVATE
    -Wl,--major-image-version,${PROJECT_VERSION_MAJOR},--minor-image-version,${PROJECT_VERSION_MINOR})
endfunction()
dnsstub_version_resource(dnsstub dnsstub.dll VFT_DLL "${PROJECT_DESCRIPTION}")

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
  # dnsstub.lib names no build path and takes a Microsoft-style link with the linker's
  # defaults; the program runs.
  find_program(DNSSTUB_CLANG clang)
  find_program(DNSSTUB_LLD_LINK lld-link)
  if(DNSSTUB_CLANG AND DNSSTUB_LLD_LINK)
    add_test(NAME win32.import_library_for_microsofts_linker
             COMMAND ${PROJECT_SOURCE_DIR}/tests/consumer/msvc-link.sh --check-build
                     ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
    set_tests_properties(win32.import_library_for_microsofts_linker PROPERTIES TIMEOUT 120)
  endif()
endif()
