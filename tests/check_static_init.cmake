# Fails when any of the library's object files carries a static constructor
# (.init_array or .ctors): all state must be constant-initialised, ready the
# moment the library is loaded.
find_program(READELF readelf REQUIRED)
foreach(obj IN LISTS OBJECTS)
  execute_process(COMMAND ${READELF} -SW ${obj} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${obj}")
  endif()
  if(sections MATCHES "\\.init_array|\\.ctors")
    message(FATAL_ERROR "${obj} has a dynamic initializer")
  endif()
endforeach()
message(STATUS "no dynamic initializers")
