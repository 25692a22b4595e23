# Compares the version macros in HEADER (qv_common.h) with the built library
# LIB: its file must be libqv.so.MAJOR.MINOR.PATCH and its SONAME
# libqv.so.MAJOR, so that a host compiled against the header loads a library
# of the same major version.
file(STRINGS ${HEADER} lines REGEX "^#define QV_VERSION_(MAJOR|MINOR|PATCH) ")
foreach(part MAJOR MINOR PATCH)
  if(NOT lines MATCHES "#define QV_VERSION_${part} ([0-9]+)")
    message(FATAL_ERROR "${HEADER} defines no QV_VERSION_${part}")
  endif()
  set(${part} ${CMAKE_MATCH_1})
endforeach()

get_filename_component(file_name ${LIB} NAME)
if(NOT file_name STREQUAL "libqv.so.${MAJOR}.${MINOR}.${PATCH}")
  message(FATAL_ERROR "library file ${file_name}, header version ${MAJOR}.${MINOR}.${PATCH}")
endif()

find_program(OBJDUMP objdump REQUIRED)
execute_process(COMMAND ${OBJDUMP} -p ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIB}")
endif()
if(NOT out MATCHES "SONAME[ \t]+([^\n]+)")
  message(FATAL_ERROR "${LIB} has no SONAME")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL "libqv.so.${MAJOR}")
  message(FATAL_ERROR "SONAME ${CMAKE_MATCH_1}, header major version ${MAJOR}")
endif()
message(STATUS "${file_name}, SONAME libqv.so.${MAJOR}: header version ${MAJOR}.${MINOR}.${PATCH}")
