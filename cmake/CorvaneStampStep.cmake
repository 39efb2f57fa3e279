# The build step behind corvane_stamp(): runs Corvane into <output>.tmp and
# renames that onto <output> only when the tool succeeded and <output> is
# still not the template, since links may have changed after configuring.
# Run as: cmake -DCORVANE=<tool> -DARGUMENTS=<file> -P CorvaneStampStep.cmake
cmake_minimum_required(VERSION 3.25)
include("${ARGUMENTS}")
include("${CMAKE_CURRENT_LIST_DIR}/CorvaneStamp.cmake")
set(temporary "${OUTPUT}.tmp")

function(fail message)
  # A temporary file that is the template is never removed.
  _corvane_stamp_replaces("${temporary}" "${TEMPLATE}" replaces)
  if(NOT replaces)
    file(REMOVE "${temporary}")
  endif()
  message(FATAL_ERROR "${message}")
endfunction()

execute_process(COMMAND "${CORVANE}" "${TEMPLATE}" "${OPENING}" "${CLOSING}" "${ANCHOR}" "${temporary}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  fail("Corvane ended with status ${status}: ${OUTPUT} was not stamped")
endif()
_corvane_stamp_replaces("${OUTPUT}" "${TEMPLATE}" replaces)
if(replaces)
  fail("${OUTPUT} is now the template ${TEMPLATE} itself: a link changed after configuring")
endif()
if(ALWAYS AND EXISTS "${OUTPUT}")
  file(SHA256 "${OUTPUT}" old)
  file(SHA256 "${temporary}" new)
  if(old STREQUAL new)
    # Unchanged: the output keeps its time, so nothing after it rebuilds.
    file(REMOVE "${temporary}")
    return()
  endif()
endif()
file(RENAME "${temporary}" "${OUTPUT}")
