# Fails when the library's own code (ARCHIVES) holds a fused multiply-add:
# it rounds once where the maps round twice, and would change words.
# Highway's AVX2, AVX-512 and SVE targets let the compiler use FMA, so
# -ffp-contract=off is what keeps a*b+c two operations there.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${ARCHIVES} OUTPUT_VARIABLE code RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${ARCHIVES}")
endif()
# x86: vfmadd/vfmsub/vfnmadd/vfnmsub and their 4-operand AMD forms;
# Arm: fmla, fmls, fmad, fmsb, fmadd, fmsub, fnmadd, fnmsub, fnmla, fnmls
# (on vector and scalar registers), and vfma/vfms on 32-bit Arm.
string(REGEX MATCHALL "[ \t](vfn?m(add|sub)[a-z0-9]*|vfmaddsub[a-z0-9]*|vfmsubadd[a-z0-9]*|fn?ml[as]|fn?m(add|sub)|fma[d]|fmsb|vfm[as]\\.f[0-9]+)[ \t]"
       found "${code}")
list(LENGTH found count)
if(count GREATER 0)
  list(REMOVE_DUPLICATES found)
  message(FATAL_ERROR "${count} fused multiply-adds in ${ARCHIVES}: ${found}")
endif()
string(LENGTH "${code}" bytes)
if(bytes LESS 1000)
  message(FATAL_ERROR "no code disassembled from ${ARCHIVES}")
endif()
message(STATUS "no fused multiply-add in ${ARCHIVES}")
