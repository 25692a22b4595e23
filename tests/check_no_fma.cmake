# Disassembles LIB with OBJDUMP and fails on any fused multiply-add
# instruction of the target architecture ARCH (CMAKE_SYSTEM_PROCESSOR): FMA3,
# FMA4 and AVX-512 forms on x86-64; on aarch64 the vector fmla/fmls and the
# scalar fmadd/fmsub/fnmadd/fnmsub. The equalizer's output is defined with
# every product rounded on its own, so a contracted a*b+c anywhere in the
# library is a fault.
find_program(OBJDUMP objdump REQUIRED)
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIB}")
endif()
if(ARCH MATCHES "^(aarch64|arm64)")
  set(mnemonic "(fn?ml[as]|fn?madd|fn?msub)")
else()
  set(mnemonic "vfn?m(add|sub)[a-z0-9]*")
endif()
string(REGEX MATCHALL "[^\n]*[ \t]${mnemonic}[ \t][^\n]*" fused "${out}")
if(fused)
  list(LENGTH fused n)
  list(JOIN fused "\n" shown)
  message(FATAL_ERROR "${n} fused multiply-add instructions in ${LIB}:\n${shown}")
endif()
message(STATUS "no fused multiply-add in ${LIB}")
