# Runs a test on the path NARVOLEN_PATH names, which the caller sets in the
# environment to PATH_NAME:
#   cmake -DPATH_NAME=<name> -P on_path.cmake <probe command> -- <test command>
# The probe (chosen_path.cpp) prints the path it chose and the paths the CPU
# runs. A path the CPU lacks makes the test skipped, with its reason; one it
# runs but did not choose fails; else the test command runs, its output
# passed through, and fails the script when it fails.
cmake_minimum_required(VERSION 3.16)

# The arguments after the script's name, split at "--".
set(probe "")
set(command "")
set(target probe)
set(after_script FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(n RANGE 1 ${last})
  set(arg "${CMAKE_ARGV${n}}")
  if(NOT after_script)
    if(arg STREQUAL "-P")
      math(EXPR script_index "${n} + 1")
    elseif(DEFINED script_index AND n EQUAL script_index)
      set(after_script TRUE)
    endif()
  elseif(arg STREQUAL "--" AND target STREQUAL "probe")
    set(target command)
  else()
    list(APPEND ${target} "${arg}")
  endif()
endforeach()
if("${PATH_NAME}" STREQUAL "" OR "${probe}" STREQUAL "" OR "${command}" STREQUAL "")
  message(FATAL_ERROR "usage: cmake -DPATH_NAME=<name> -P on_path.cmake <probe> -- <command>")
endif()
if(NOT "$ENV{NARVOLEN_PATH}" STREQUAL "${PATH_NAME}")
  message(FATAL_ERROR "NARVOLEN_PATH is '$ENV{NARVOLEN_PATH}', not ${PATH_NAME}")
endif()

execute_process(COMMAND ${probe} OUTPUT_VARIABLE probed RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the path probe failed (${rc}): ${probed}")
endif()
string(REGEX REPLACE "[ \t\r\n]+" ";" probed "${probed}")
list(POP_FRONT probed chosen)
if(NOT PATH_NAME IN_LIST probed)
  string(REPLACE ";" ", " runs "${probed}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo
    "skipped: this CPU lacks the ${PATH_NAME} path; it runs ${runs}")
  return()
endif()
if(NOT chosen STREQUAL PATH_NAME)
  message(FATAL_ERROR "NARVOLEN_PATH=${PATH_NAME} not honoured: the ${chosen} path was chosen")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "on the ${PATH_NAME} path")
execute_process(COMMAND ${command} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "failed on the ${PATH_NAME} path (${rc})")
endif()
