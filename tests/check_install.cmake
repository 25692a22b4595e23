# Installs the built project into a scratch prefix, then configures, builds
# and runs tests/consumer against it. A cross build passes its TOOLCHAIN file
# and sysroot (CROSS_SYSROOT), and the EMULATOR command line that runs the
# consumer.
set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
endfunction()
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --strip)
# The installed tool finds the installed library through its RPATH, with no
# LD_LIBRARY_PATH (a cross build leaves the tool out).
if(EXISTS ${prefix}/bin/qv AND NOT TOOLCHAIN)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${prefix}/bin/qv presets
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "PS_rock")
    message(FATAL_ERROR "the installed qv does not run on its own: ${rc}\n${out}\n${err}")
  endif()
  execute_process(COMMAND ldd ${prefix}/bin/qv OUTPUT_VARIABLE linked)
  if(NOT linked MATCHES "${prefix}/bin/../lib[^ ]*/libqv.so")
    message(FATAL_ERROR "the installed qv does not take the installed library:\n${linked}")
  endif()
endif()
set(cross_args "")
if(TOOLCHAIN)
  # The cross build looks for libraries and packages inside its roots only.
  set(cross_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DQV_CROSS_SYSROOT=${CROSS_SYSROOT}
                 -DCMAKE_FIND_ROOT_PATH=${prefix})
endif()
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_INSTALL_RPATH=${prefix}/lib -DCMAKE_BUILD_RPATH=${prefix}/lib ${cross_args})
run(${CMAKE_COMMAND} --build ${WORK}/build)
foreach(exe consumer_cmake consumer_pkgconfig)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ${emulator} ${WORK}/build/${exe})
endforeach()
message(STATUS "installed package found and linked through CMake and pkg-config")
