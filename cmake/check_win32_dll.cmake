# Checks the built DLL: PE32 for Intel 80386, exactly the six exports by plain name, and
# no DLL imported beyond Windows' own (the C++ runtime and winpthread linked in).
# Usage: cmake -DDLL=dnsstub.dll -DOBJDUMP=i686-w64-mingw32-objdump -P check_win32_dll.cmake
set(expected_exports IsAuthoritativeAnswer gethostbyname_nt inet_aton res_addnameserver
                     res_config res_init)
set(runtime_dlls_not_allowed libgcc_s libstdc\\+\\+ libwinpthread)

execute_process(COMMAND ${OBJDUMP} -f ${DLL} OUTPUT_VARIABLE header RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -f failed on ${DLL}")
endif()
if(NOT header MATCHES "file format pei-i386" OR NOT header MATCHES "architecture: i386")
  message(FATAL_ERROR "not a PE32 i386 image:\n${header}")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p failed on ${DLL}")
endif()

# The name pointer table: lines "\t[   n] name" after "[Ordinal/Name Pointer] Table".
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no export name table in ${DLL}")
endif()
string(SUBSTRING "${dump}" ${at} -1 tail)
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]+" rows "${tail}")
set(actual_exports)
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" name "${row}")
  list(APPEND actual_exports "${name}")
endforeach()
list(SORT actual_exports)
list(SORT expected_exports)
if(NOT actual_exports STREQUAL expected_exports)
  message(FATAL_ERROR "exports differ\n  expected: ${expected_exports}\n  actual:   ${actual_exports}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(import IN LISTS imports)
  foreach(bad IN LISTS runtime_dlls_not_allowed)
    if(import MATCHES "${bad}")
      message(FATAL_ERROR "imports a runtime DLL that Windows does not ship: ${import}")
    endif()
  endforeach()
endforeach()
message(STATUS "exports: ${actual_exports}")
message(STATUS "imports: ${imports}")
