# Disassembles LIB and fails on any fused multiply-add instruction (FMA3, FMA4
# or AVX-512 forms). The equalizer's output is defined with every product
# rounded on its own, so a contracted a*b+c anywhere in the library is a fault.
find_program(OBJDUMP objdump REQUIRED)
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]*[ \t]vfn?m(add|sub)[a-z0-9]*[ \t][^\n]*" fused "${out}")
if(fused)
  list(LENGTH fused n)
  list(JOIN fused "\n" shown)
  message(FATAL_ERROR "${n} fused multiply-add instructions in ${LIB}:\n${shown}")
endif()
message(STATUS "no fused multiply-add in ${LIB}")
