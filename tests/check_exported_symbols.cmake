# Compares the dynamic symbols a shared library defines with a committed list
# and with the functions the public header declares exported.
#   cmake -DNM=nm -DLIBRARY=libasf_demux.so -DEXPECTED=abi/exported-symbols.txt
#         -DHEADER=include/asf_demux.h -P check_exported_symbols.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var NM LIBRARY EXPECTED HEADER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE nm_output RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIBRARY} failed")
endif()
string(REPLACE "\n" ";" nm_lines "${nm_output}")
set(exported "")
foreach(line IN LISTS nm_lines)
  # "<address> <type> <name>"; type A is the version node, not a symbol.
  if(line MATCHES "^[0-9a-fA-F]* +([A-Za-z]) +(.+)$" AND NOT CMAKE_MATCH_1 STREQUAL "A")
    list(APPEND exported "${CMAKE_MATCH_2}")
  endif()
endforeach()

file(STRINGS ${EXPECTED} expected REGEX "^[^#]")

foreach(symbol IN LISTS exported)
  if(NOT symbol IN_LIST expected)
    message(SEND_ERROR "exported but not in ${EXPECTED}: ${symbol}")
  endif()
endforeach()
foreach(symbol IN LISTS expected)
  if(NOT symbol IN_LIST exported)
    message(SEND_ERROR "in ${EXPECTED} but not exported: ${symbol}")
  endif()
endforeach()

# Every ASF_DEMUX_API declaration, and nothing else, is in the list.
file(STRINGS ${HEADER} declarations REGEX "^ASF_DEMUX_API ")
set(declared "")
foreach(line IN LISTS declarations)
  string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*) *\\(" _ "${line}")
  list(APPEND declared "${CMAKE_MATCH_1}")
endforeach()
set(listed "")
foreach(symbol IN LISTS expected)
  string(REGEX REPLACE "@.*" "" name "${symbol}")
  list(APPEND listed "${name}")
  if(NOT name IN_LIST declared)
    message(SEND_ERROR "in ${EXPECTED} but not declared ASF_DEMUX_API in ${HEADER}: ${name}")
  endif()
endforeach()
foreach(name IN LISTS declared)
  if(NOT name IN_LIST listed)
    message(SEND_ERROR "declared ASF_DEMUX_API in ${HEADER} but not in ${EXPECTED}: ${name}")
  endif()
endforeach()
list(LENGTH exported count)
message(STATUS "${count} exported symbols checked")
