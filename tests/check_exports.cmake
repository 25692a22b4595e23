# libqv.so exports exactly the documented functions. The list has one source,
# the linker's version script MAP (its global: names); this script checks that
#   - the library LIB exports (nm -D) exactly the names of MAP, and
#   - MAP names exactly the functions the public HEADERS declare with QV_API,
# and fails on any missing or extra name.
cmake_minimum_required(VERSION 3.25)
find_program(NM nm REQUIRED)

# The names a version script makes global, between "global:" and "local:".
function(version_script_names path out)
  file(READ ${path} text)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}") # comments
  if(NOT text MATCHES "global:(.*)local:")
    message(FATAL_ERROR "${path} has no global: and local: sections")
  endif()
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*[ \t\r\n]*;" entries "${CMAKE_MATCH_1}")
  set(names "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "[ \t\r\n]*;$" "" entry "${entry}")
    list(APPEND names ${entry})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The functions declared "QV_API <type> name(" in the headers.
function(declared_names headers out)
  set(names "")
  foreach(header IN LISTS headers)
    if(header STREQUAL "")
      continue()
    endif()
    file(STRINGS ${header} lines REGEX "^QV_API ")
    foreach(line IN LISTS lines)
      if(line MATCHES "^QV_API [^(]*[ *]([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\(")
        list(APPEND names ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Fails unless lists `got` and `want` hold the same names.
function(expect_same what got want)
  set(extra ${got})
  set(missing ${want})
  if(want)
    list(REMOVE_ITEM extra ${want})
  endif()
  if(got)
    list(REMOVE_ITEM missing ${got})
  endif()
  if(extra OR missing)
    message(FATAL_ERROR "${what} differ.\n  extra: ${extra}\n  missing: ${missing}")
  endif()
endfunction()

execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(exported "")
foreach(line IN LISTS lines)
  # Any defined symbol counts (functions, data, weak); versions are not expected.
  if(line MATCHES "^[0-9a-f]+ [A-Za-z] ([^ @]+)")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()

version_script_names(${MAP} listed)
declared_names("${HEADERS}" declared)
list(LENGTH listed n)
if(n EQUAL 0)
  message(FATAL_ERROR "${MAP} lists no names")
endif()
expect_same("the exported symbols and the names of ${MAP}" "${exported}" "${listed}")
expect_same("the names of ${MAP} and the functions the headers declare" "${listed}" "${declared}")
message(STATUS "libqv exports exactly the ${n} documented functions")
