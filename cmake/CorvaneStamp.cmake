# corvane_stamp(<output> TEMPLATE <template> OPENING <marker> CLOSING <marker>
#               ANCHOR <anchor> [ALWAYS] [ALLOW_EXTRA_MARKERS] [TARGET <name>]
#               [MAP_LINES [MAP_FORM <c|js>] [MAP_NAME <name>]])
#
# Stamps <template> into <output> with the build step corvane-stamp, which
# holds every rule of the stamp: the output is replaced whole or not at all,
# more fence lines than one block fail unless ALLOW_EXTRA_MARKERS is given,
# a success prints nothing, and a failure shows the tool's report and one
# line saying what failed. This function only hands the step its arguments,
# each exactly as given.
#
# A target owns <output>: <name>, or stamp_ and <output>'s path below the
# top binary folder as an identifier (stamp_stamped_trial_js for
# stamped/trial.js). A target that compiles <output> depends on it:
#   add_dependencies(<your target> <that target>)
# so that one build stamps once, before anything is made from the stamp.
# A relative <output> is taken in the current binary folder, a relative
# <template> in the current source folder. Without ALWAYS the step runs when
# the template or the step changes; with ALWAYS it runs once in every build,
# since a stamp is a moment and an old one may be close to expiry, and an
# output whose text is unchanged keeps its time.
#
# MAP_LINES has the output say where its lines came from (--map-lines):
# #line directives for C and C++, an inline source map for JavaScript, the
# form told by <output>'s extension or named by MAP_FORM. A #line names the
# template relative to the top source folder (--map-root), so that a build
# in any folder writes the same copy; MAP_NAME names it as given instead.
include_guard(GLOBAL)
# The functions below run under the policies of the CMake they were written
# for, whatever minimum the calling project declares (a project that says
# 3.0 would otherwise give them 3.0's if() and IN_LIST). A function keeps
# the policies in force where it is defined, and include() scopes these to
# this file.
cmake_policy(VERSION 3.10...3.25)

# The exact arguments that CMake hands to the shell as operators, unquoted.
set(_corvane_stamp_shell_operators "<" ">" "<<" ">>" "|" "||" "&&" "&>" "1>" "2>" "2>&1" "1>&2")

# Refuses a value that cannot reach the step as written, and escapes "$<",
# which would start a generator expression. Each value is then handed to
# the command as a quoted argument of its own, never through a list, whose
# splitting would stop at a bracket or a semicolon.
function(_corvane_stamp_argument keyword value result)
  if(value MATCHES "[\r\n]")
    message(FATAL_ERROR "corvane_stamp: ${keyword} holds a line break, which no line of a "
                        "template can hold: ${value}")
  endif()
  if(value MATCHES [[\$\([^)]*\)]])
    message(FATAL_ERROR "corvane_stamp: ${keyword} holds $(...), which make would expand: ${value}")
  endif()
  if(value IN_LIST _corvane_stamp_shell_operators)
    message(FATAL_ERROR "corvane_stamp: ${keyword} is a shell operator, which CMake cannot pass "
                        "to a command as an argument: ${value}")
  endif()
  string(REPLACE "$<" "$<1:$><" value "${value}")
  set(${result} "${value}" PARENT_SCOPE)
endfunction()

function(corvane_stamp output)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALWAYS;ALLOW_EXTRA_MARKERS;MAP_LINES"
                        "TEMPLATE;OPENING;CLOSING;ANCHOR;TARGET;MAP_FORM;MAP_NAME" "")
  if(arg_UNPARSED_ARGUMENTS)
    # Most often the rest of a marker written unquoted, which CMake splits
    # at its blanks.
    message(FATAL_ERROR "corvane_stamp: unexpected arguments: ${arg_UNPARSED_ARGUMENTS} (a marker "
                        "holding a blank must be one argument, quoted)")
  endif()
  # CMake's parsing drops an empty value as if its keyword were missing:
  # the arguments themselves tell the two apart, and an empty value is
  # most often an unset variable.
  math(EXPR last "${ARGC} - 1")
  foreach(at RANGE 1 ${last})
    math(EXPR next "${at} + 1")
    if(next LESS ARGC AND "${ARGV${next}}" STREQUAL "" AND "${ARGV${at}}" MATCHES "^(TEMPLATE|OPENING|CLOSING|ANCHOR|MAP_FORM|MAP_NAME)$")
      message(FATAL_ERROR "corvane_stamp: ${ARGV${at}} is empty (an unset variable?)")
    endif()
  endforeach()
  foreach(keyword IN ITEMS TEMPLATE OPENING CLOSING ANCHOR)
    if(NOT DEFINED arg_${keyword})
      message(FATAL_ERROR "corvane_stamp: ${keyword} is missing")
    endif()
  endforeach()
  if(NOT TARGET Corvane::corvane-stamp)
    message(FATAL_ERROR "corvane_stamp: no Corvane::corvane-stamp; use find_package(Corvane) first")
  endif()

  cmake_path(ABSOLUTE_PATH output BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE)
  cmake_path(ABSOLUTE_PATH arg_TEMPLATE BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
  # CMake's lists of files split names at a semicolon, read a backslash as
  # a folder separator, and take no "<", ">" or "#" in a command's output.
  foreach(file IN ITEMS output arg_TEMPLATE)
    if("${${file}}" MATCHES "[<>#]")
      message(FATAL_ERROR "corvane_stamp: the name ${${file}} holds <, > or #, which CMake "
                          "does not take in a list of files")
    endif()
    if("${${file}}" MATCHES ";")
      message(FATAL_ERROR "corvane_stamp: the name ${${file}} holds a semicolon, which CMake "
                          "cannot keep in a list of files")
    endif()
    if(NOT CMAKE_HOST_WIN32 AND "${${file}}" MATCHES [[\\]])
      message(FATAL_ERROR "corvane_stamp: the name ${${file}} holds a backslash, which CMake "
                          "takes for a folder separator")
    endif()
  endforeach()
  cmake_path(GET output PARENT_PATH folder)
  cmake_path(GET output FILENAME name)
  # The step refuses the template as its output when it runs, but a build
  # tool that takes the template for an up-to-date output never runs it.
  set(output_place "${output}")
  if(EXISTS "${folder}")
    file(REAL_PATH "${folder}" real_folder)
    set(output_place "${real_folder}/${name}")
  endif()
  file(REAL_PATH "${arg_TEMPLATE}" template_place)
  if(output_place STREQUAL template_place OR output STREQUAL arg_TEMPLATE)
    message(FATAL_ERROR "corvane_stamp: the output ${output} is the template itself")
  endif()
  if(NOT DEFINED arg_TARGET)
    file(RELATIVE_PATH below_top "${CMAKE_BINARY_DIR}" "${output}")
    string(MAKE_C_IDENTIFIER "stamp_${below_top}" arg_TARGET)
  endif()
  if(TARGET "${arg_TARGET}")
    message(FATAL_ERROR "corvane_stamp: there is a target ${arg_TARGET} already; "
                        "name the stamp's own with TARGET")
  endif()

  _corvane_stamp_argument(TEMPLATE "${arg_TEMPLATE}" template_argument)
  _corvane_stamp_argument(OUTPUT "${output}" output_argument)
  foreach(option IN ITEMS OPENING CLOSING ANCHOR)
    _corvane_stamp_argument(${option} "${arg_${option}}" ${option}_argument)
  endforeach()
  set(allow_extra_markers "")
  if(arg_ALLOW_EXTRA_MARKERS)
    set(allow_extra_markers --allow-extra-markers)
  endif()
  foreach(option IN ITEMS MAP_FORM MAP_NAME)
    if(DEFINED arg_${option} AND NOT arg_MAP_LINES)
      message(FATAL_ERROR "corvane_stamp: ${option} is given without MAP_LINES")
    endif()
  endforeach()
  set(map_lines "")
  if(arg_MAP_LINES)
    set(map_lines --map-lines)
    if(DEFINED arg_MAP_FORM)
      _corvane_stamp_argument(MAP_FORM "${arg_MAP_FORM}" map_form)
      set(map_lines "--map-lines=${map_form}")
    endif()
    if(DEFINED arg_MAP_NAME)
      if(arg_MAP_NAME MATCHES ";")
        message(FATAL_ERROR "corvane_stamp: MAP_NAME holds a semicolon, which CMake cannot keep "
                            "in a command's arguments: ${arg_MAP_NAME}")
      endif()
      _corvane_stamp_argument(MAP_NAME "${arg_MAP_NAME}" map_name)
      list(APPEND map_lines --map-name "${map_name}")
    else()
      _corvane_stamp_argument(MAP_ROOT "${CMAKE_SOURCE_DIR}" map_root)
      list(APPEND map_lines --map-root "${map_root}")
    endif()
  endif()

  file(MAKE_DIRECTORY "${folder}")
  if(arg_ALWAYS)
    # The target's own command runs once in every build, in that target
    # alone, so every artefact of one build carries the same stamp.
    add_custom_target("${arg_TARGET}"
      COMMAND "$<TARGET_FILE:Corvane::corvane-stamp>" --template "${template_argument}"
              --output "${output_argument}" --opening "${OPENING_argument}"
              --closing "${CLOSING_argument}" --anchor "${ANCHOR_argument}" ${allow_extra_markers}
              ${map_lines}
      BYPRODUCTS "${output}"
      DEPENDS "${arg_TEMPLATE}"
      COMMENT "Stamping ${name}"
      VERBATIM)
  else()
    add_custom_command(
      OUTPUT "${output}"
      COMMAND "$<TARGET_FILE:Corvane::corvane-stamp>" --template "${template_argument}"
              --output "${output_argument}" --opening "${OPENING_argument}"
              --closing "${CLOSING_argument}" --anchor "${ANCHOR_argument}" ${allow_extra_markers}
              ${map_lines}
      DEPENDS "${arg_TEMPLATE}" Corvane::corvane-stamp
      COMMENT "Stamping ${name}"
      VERBATIM)
    add_custom_target("${arg_TARGET}" DEPENDS "${output}")
  endif()
endfunction()
