# Fails unless every global or weak symbol that the kernel objects (the
# members of ARCHIVES whose names match MEMBERS) define lies in one of
# Highway's per-target namespaces (narvolen::N_AVX2::, narvolen::N_EMU128::,
# ...) or the namespace of a SLEEF wrapper (narvolen::sleef_avx::, ...): code compiled for one instruction set must never be what the linker
# picks for a name that other code uses. Type descriptions that sanitizers
# emit for function types are data the same in every object, not code, and
# are let through.
if(NOT NM)
  find_program(NM nm REQUIRED)
endif()
execute_process(COMMAND ${NM} -A -C -g --defined-only ${ARCHIVES} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${ARCHIVES}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(kernels 0)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[^:]*:([^: ]+): ?[0-9a-f]+ ([A-Za-z]) (.*)$")
    continue()
  endif()
  set(member "${CMAKE_MATCH_1}")
  set(kind "${CMAKE_MATCH_2}")
  set(name "${CMAKE_MATCH_3}")
  if(NOT member MATCHES "${MEMBERS}" OR name MATCHES "^typeinfo (name )?for ")
    continue()
  endif()
  if(name MATCHES "^narvolen::(N_[A-Z0-9_]+|sleef_avx|sleef_avx512)::[A-Za-z0-9]+\\(")
    math(EXPR kernels "${kernels} + 1")
  else()
    message(FATAL_ERROR "${member} defines ${kind} ${name}, outside every per-target namespace")
  endif()
endforeach()
if(kernels EQUAL 0)
  message(FATAL_ERROR "${ARCHIVES} define no kernel in members ${MEMBERS}")
endif()
message(STATUS "${kernels} kernels, each in its target's namespace, and nothing else")
