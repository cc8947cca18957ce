# Fails unless the DLL MODULE exports luaopen_Narvolen and nothing else and
# imports from LUA_DLL and Windows' own DLLs only (the C and C++ run-times,
# libgcc and winpthreads are linked in). OBJDUMP reads the PE headers.
cmake_minimum_required(VERSION 3.16)
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p failed on ${MODULE}")
endif()

# The export name table: "\t[   0] name" lines after "[Ordinal/Name Pointer] Table".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t[^\n]+\n)*" table "${headers}")
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" exports "${table}")
list(TRANSFORM exports REPLACE "^\t\\[ *[0-9]+\\] " "")
if(NOT exports STREQUAL "luaopen_Narvolen")
  message(FATAL_ERROR "${MODULE} exports: ${exports}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
list(TRANSFORM imports REPLACE "^DLL Name: " "")
set(system_dll "^(kernel32|msvcrt|ucrtbase|ntdll|advapi32|user32|bcrypt|api-ms-win-[a-z0-9-]+)\\.dll$")
foreach(dll ${imports})
  string(TOLOWER "${dll}" lower)
  if(NOT lower STREQUAL LUA_DLL AND NOT lower MATCHES "${system_dll}")
    message(FATAL_ERROR "${MODULE} imports ${dll}; all imports: ${imports}")
  endif()
endforeach()
if(NOT "${LUA_DLL}" IN_LIST imports)
  message(FATAL_ERROR "${MODULE} does not import ${LUA_DLL}; imports: ${imports}")
endif()
message(STATUS "${MODULE} exports ${exports}; imports ${imports}")
