# Configures the project with each spelling of NARVOLEN_LUA that is not one
# of the five values (a Debian package name, another case, a bare number)
# and checks that each is refused in one message, never taken for some Lua.
#   SOURCE  the project's source tree
#   WORK    a scratch directory
foreach(spelling lua5.1 lua5.3 LuaJIT 51 5.1.5)
  set(build "${WORK}/lua-choice")
  file(REMOVE_RECURSE "${build}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${build}" "-DNARVOLEN_LUA=${spelling}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(status EQUAL 0)
    message(FATAL_ERROR "NARVOLEN_LUA=${spelling} configured:\n${out}")
  endif()
  string(FIND "${err}" "NARVOLEN_LUA must be 5.1, luajit, 5.2, 5.3 or 5.4, not '${spelling}'" at)
  if(at LESS 0)
    message(FATAL_ERROR "NARVOLEN_LUA=${spelling}: not the refusal expected:\n${err}")
  endif()
  string(FIND "${out}" "Checking for module" asked)
  if(asked GREATER -1)
    message(FATAL_ERROR "NARVOLEN_LUA=${spelling}: pkg-config was asked for a Lua:\n${out}")
  endif()
  message(STATUS "NARVOLEN_LUA=${spelling}: refused")
endforeach()
file(REMOVE_RECURSE "${WORK}/lua-choice")
