# Fails when the map driver's object (MEMBER of ARCHIVE) holds no prefetch
# instruction: the driver asks for the source lines of the next block while
# it samples one, and a compiler that finds the requests to have no effect
# may drop them without a word (GCC did, for a function of nothing but
# prefetches). The words stay the same; only the time shows it.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${ARCHIVE} OUTPUT_VARIABLE code RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${ARCHIVE}")
endif()
string(FIND "${code}" "\n${MEMBER}:" start)
if(start LESS 0)  # llvm-objdump names a member archive(member)
  string(FIND "${code}" "(${MEMBER}):" start)
endif()
if(start LESS 0)
  message(FATAL_ERROR "${MEMBER} not found in ${ARCHIVE}")
endif()
string(SUBSTRING "${code}" ${start} -1 code)
string(FIND "${code}" "file format" first)
math(EXPR rest "${first} + 11")
string(SUBSTRING "${code}" ${rest} -1 after)
string(FIND "${after}" "file format" next)
if(next GREATER 0)
  string(SUBSTRING "${after}" 0 ${next} after)
endif()
# x86: prefetcht0/t1/t2/nta; 64-bit Arm: prfm; 32-bit Arm: pld.
string(REGEX MATCHALL "[ \t](prefetch[a-z0-9]*|prfm|pld)[ \t]" found "${after}")
list(LENGTH found count)
if(count EQUAL 0)
  message(FATAL_ERROR "no prefetch instruction in ${MEMBER}: the driver's line requests were dropped")
endif()
message(STATUS "${count} prefetch instructions in ${MEMBER}")
