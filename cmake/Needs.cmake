# What the tests and the benchmark need beyond the run-time packages.
#
#   NARVOLEN_BUILD_TESTS, NARVOLEN_BUILD_BENCH
#     AUTO (default)  build the part when all it needs is found; whatever is
#                     left out is named, with the Debian package that brings
#                     it, in one status line at the end of the configure
#     ON              a missing need stops the configure
#     OFF             leave the part out
set(NARVOLEN_BUILD_TESTS AUTO CACHE STRING "Build the test suite: AUTO, ON or OFF")
set(NARVOLEN_BUILD_BENCH AUTO CACHE STRING "Build the benchmark: AUTO, ON or OFF")
set_property(CACHE NARVOLEN_BUILD_TESTS PROPERTY STRINGS AUTO ON OFF)
set_property(CACHE NARVOLEN_BUILD_BENCH PROPERTY STRINGS AUTO ON OFF)

# Appends "WHAT [PACKAGE]" to the list LIST unless FOUND is true.
macro(narvolen_need list found what package)
  if(NOT ${found})
    list(APPEND ${list} "${what} [${package}]")
  endif()
endmacro()

# Sets RESULT to whether PART, governed by the cache variable SETTING, is
# built, given the needs in the list variable MISSING that were not found.
function(narvolen_decide setting part missing result)
  set(value "${${setting}}")
  set(built FALSE)
  if(value STREQUAL "AUTO")
    if(${missing})
      list(JOIN ${missing} ", " names)
      set_property(GLOBAL APPEND PROPERTY NARVOLEN_SKIPPED "${part}, for want of ${names}")
    else()
      set(built TRUE)
    endif()
  elseif(value)
    if(${missing})
      list(JOIN ${missing} ", " names)
      message(FATAL_ERROR "${setting}=${value}, but ${part} cannot be built "
                          "for want of ${names}: scripts/setup.sh --test installs them")
    endif()
    set(built TRUE)
  endif()
  set(${result} ${built} PARENT_SCOPE)
endfunction()

# The one status line of what AUTO left out; call at the end of the configure.
function(narvolen_report_skipped)
  get_property(skipped GLOBAL PROPERTY NARVOLEN_SKIPPED)
  if(skipped)
    list(JOIN skipped "; " text)
    message(STATUS "Not built: ${text} (Debian packages in brackets; "
                   "scripts/setup.sh --test installs them)")
  endif()
endfunction()

# The Debian package of the Lua library that test hosts and the benchmark link.
set(_narvolen_lua_dev_packages 5.1 liblua5.1-0-dev luajit libluajit-5.1-dev
    5.2 liblua5.2-dev 5.3 liblua5.3-dev 5.4 liblua5.4-dev)
list(FIND _narvolen_lua_dev_packages "${NARVOLEN_LUA}" _index)
math(EXPR _index "${_index} + 1")
list(GET _narvolen_lua_dev_packages ${_index} NARVOLEN_LUA_DEV_PACKAGE)
