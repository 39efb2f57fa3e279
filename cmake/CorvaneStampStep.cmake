# The build step behind corvane_stamp(): runs Corvane into a temporary file
# of a name of its own, and renames that onto <output> only when the tool
# succeeded, found no more fence lines than one block has (unless they are
# allowed), and <output> is still not the template, since links may have
# changed after configuring. Quiet when it succeeds; on failure it shows the
# tool's report and says what the status means.
# Run as: cmake -DCORVANE=<tool> -DARGUMENTS=<file> -P CorvaneStampStep.cmake
cmake_minimum_required(VERSION 3.25)
include("${ARGUMENTS}")
include("${CMAKE_CURRENT_LIST_DIR}/CorvaneStamp.cmake")
# Unique to this run: two copies of the step, as Makefiles give each target
# that lists the output, never write one file, and a name left behind by
# someone else is never written through.
string(RANDOM LENGTH 12 run)
set(temporary "${OUTPUT}.${run}.tmp")

function(fail message)
  # A temporary file that is the template is never removed.
  _corvane_stamp_replaces("${temporary}" "${TEMPLATE}" replaces)
  if(NOT replaces)
    file(REMOVE "${temporary}")
  endif()
  if(NOT report STREQUAL "")
    message("${report}")
  endif()
  message(FATAL_ERROR "corvane_stamp: ${message}")
endfunction()

set(meanings
  "the template could not be read"
  "the output could not be opened for writing"
  "the block holds no date anchor"
  "the comment markers were not found: fewer than two fence lines"
  "the markers or the anchor were refused"
  "writing the output failed"
  "memory ran out")

if(EXISTS "${temporary}" OR IS_SYMLINK "${temporary}")
  file(REMOVE "${temporary}")
endif()
set(report "")
execute_process(COMMAND "${CORVANE}" "${TEMPLATE}" "${OPENING}" "${CLOSING}" "${ANCHOR}" "${temporary}"
                RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
set(files "Template ${TEMPLATE}; ${OUTPUT} was not stamped and is left as it was.")
if(status MATCHES "^[1-7]$")
  math(EXPR index "${status} - 1")
  list(GET meanings ${index} meaning)
  fail("Corvane ended with status ${status}: ${meaning}. ${files}")
elseif(NOT status STREQUAL "0")
  fail("Corvane could not run (${status}): ${CORVANE}. ${files}")
endif()
if(NOT ALLOW_EXTRA_MARKERS AND report MATCHES "Too many comment markers found")
  fail("the template has more fence lines than one block, whose blocks would stay unstamped (ALLOW_EXTRA_MARKERS accepts them). ${files}")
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
