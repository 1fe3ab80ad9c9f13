# SPDX-License-Identifier: MIT
# Fails unless LIBRARY's dynamic symbol table defines exactly the seven
# exports and the library carries the SONAME EXPECTED_SONAME.
# cmake -DLIBRARY=... -DNM=... -DREADELF=... -DEXPECTED_SONAME=... -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

set(names "")
string(REPLACE "\n" ";" lines "${table}")
foreach(line IN LISTS lines)
  # "<address> <type> <name>[@@version]"; type A marks the version node.
  if(line MATCHES "^[0-9a-fA-F]* ([^ A]) ([^@ ]+)")
    list(APPEND names ${CMAKE_MATCH_2})
  endif()
endforeach()
list(SORT names)
set(expected CreateDevice DestroyDevice GetData SendCommand SetData SetFirmware SetImageFull)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected: ${expected}")
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed OR NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[([^]]*)\\]")
  message(FATAL_ERROR "no SONAME in ${LIBRARY}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL EXPECTED_SONAME)
  message(FATAL_ERROR "SONAME ${CMAKE_MATCH_1}, expected ${EXPECTED_SONAME}")
endif()
