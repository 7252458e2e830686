# Reads the library's export table with objdump, as a loader would see it: the library exports
# MorvaneToBuildLocation at ordinal 1 and nothing else. (The imports: tests/check_imports.sh.)
#   cmake -DOBJDUMP=... -DLIBRARY=morvane.dll -P check_binary_tables.cmake

function(dump binary out)
  execute_process(COMMAND ${OBJDUMP} -p ${binary} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${binary} failed: ${status}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

dump(${LIBRARY} library)
string(REGEX MATCH "Ordinal Base[ \t]+([0-9]+)" found "${library}")
set(base ${CMAKE_MATCH_1})
# The name table lists each name with its index from the ordinal base.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[ *[0-9]+\\] [^\n]+\n)*)" found
       "${library}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" names "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\]" addresses "${library}")
list(LENGTH names name_count)
list(LENGTH addresses address_count)
if(NOT base OR NOT name_count EQUAL 1 OR NOT address_count EQUAL 1)
  message(FATAL_ERROR "${LIBRARY}: want exactly one export, got names [${names}], "
                      "${address_count} addresses, ordinal base '${base}'")
endif()
string(REGEX MATCH "\\[ *([0-9]+)\\] (.+)" found "${names}")
math(EXPR ordinal "${base} + ${CMAKE_MATCH_1}")
if(NOT CMAKE_MATCH_2 STREQUAL "MorvaneToBuildLocation" OR NOT ordinal EQUAL 1)
  message(FATAL_ERROR "${LIBRARY}: exports '${CMAKE_MATCH_2}' at ordinal ${ordinal}, "
                      "want MorvaneToBuildLocation at 1")
endif()
message(STATUS "${LIBRARY}: exports MorvaneToBuildLocation at ordinal 1, and nothing else")
