# corvane_stamp(<output> TEMPLATE <template> OPENING <marker> CLOSING <marker>
#               ANCHOR <anchor> [ALWAYS] [ALLOW_EXTRA_MARKERS] [TARGET <name>])
#
# Adds a custom command that stamps <template> into <output> with Corvane,
# and a target that owns <output>, so that targets in other folders can
# depend on it: <name>, or stamp_ and <output>'s path below the top binary
# folder as an identifier (stamp_stamped_trial_js for stamped/trial.js).
# A relative <output> is taken in the current binary folder, a relative
# <template> in the current source folder. The command creates the output's
# folder, hands each argument to the tool exactly as given, and writes a
# temporary file of a name of its own that is renamed onto <output> only
# when the tool succeeded: a failing run fails the build, shows the tool's
# report with one line saying what the status means, removes the temporary
# file and leaves the previous output as it was. More fence lines than one
# block has fail the build too, unless ALLOW_EXTRA_MARKERS is given. A
# successful run prints nothing beyond the step's comment. It reruns when
# the template or the tool changes; with ALWAYS it runs on every build,
# since a stamp is a moment and an old one may be close to expiry, and
# replaces <output> only when the stamped text differs. An output that is
# the template itself, under any spelling or through a linked folder, is
# refused when configuring and again before the rename.
include_guard(GLOBAL)

# Where a path's last name stands once every link in its folders is
# followed; the part that does not exist yet is kept as written.
function(_corvane_stamp_place path result)
  cmake_path(ABSOLUTE_PATH path NORMALIZE)
  set(existing "${path}")
  set(rest "")
  while(NOT EXISTS "${existing}" AND NOT IS_SYMLINK "${existing}")
    cmake_path(GET existing FILENAME last)
    cmake_path(GET existing PARENT_PATH parent)
    if(parent STREQUAL existing)
      break()
    endif()
    set(rest "/${last}${rest}")
    set(existing "${parent}")
  endwhile()
  # The last name is kept as a name: replacing it never touches what a
  # link there points to.
  if(rest STREQUAL "")
    cmake_path(GET existing FILENAME last)
    cmake_path(GET existing PARENT_PATH existing)
    set(rest "/${last}")
  endif()
  file(REAL_PATH "${existing}" resolved)
  set(place "${resolved}${rest}")
  if(CMAKE_HOST_WIN32 OR CMAKE_HOST_APPLE)
    # Their file systems ignore letter case by default.
    string(TOLOWER "${place}" place)
  endif()
  set(${result} "${place}" PARENT_SCOPE)
endfunction()

# Whether writing <output> would replace the template: the output's name
# stands where the template's name does, or where a link named as the
# template leads.
function(_corvane_stamp_replaces output template result)
  _corvane_stamp_place("${output}" output_place)
  _corvane_stamp_place("${template}" template_place)
  set(places "${template_place}")
  if(EXISTS "${template}")
    file(REAL_PATH "${template}" target)
    _corvane_stamp_place("${target}" target_place)
    list(APPEND places "${target_place}")
  endif()
  if(output_place IN_LIST places)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(corvane_stamp output)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALWAYS;ALLOW_EXTRA_MARKERS" "TEMPLATE;OPENING;CLOSING;ANCHOR;TARGET" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "corvane_stamp: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(keyword IN ITEMS TEMPLATE OPENING CLOSING ANCHOR)
    if(NOT DEFINED arg_${keyword})
      message(FATAL_ERROR "corvane_stamp: ${keyword} is missing")
    endif()
  endforeach()
  if(NOT TARGET Corvane::Corvane)
    message(FATAL_ERROR "corvane_stamp: no Corvane::Corvane; use find_package(Corvane) first")
  endif()

  cmake_path(ABSOLUTE_PATH output BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE)
  cmake_path(ABSOLUTE_PATH arg_TEMPLATE BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
  cmake_path(GET output PARENT_PATH folder)
  cmake_path(GET output FILENAME name)
  _corvane_stamp_replaces("${output}" "${arg_TEMPLATE}" replaces)
  if(replaces)
    message(FATAL_ERROR "corvane_stamp: ${output} is the template ${arg_TEMPLATE} itself; "
                        "stamping would replace it")
  endif()
  if(NOT DEFINED arg_TARGET)
    file(RELATIVE_PATH below_top "${CMAKE_BINARY_DIR}" "${output}")
    string(MAKE_C_IDENTIFIER "stamp_${below_top}" arg_TARGET)
  endif()
  if(TARGET "${arg_TARGET}")
    message(FATAL_ERROR "corvane_stamp: there is a target ${arg_TARGET} already; "
                        "name the stamp's own with TARGET")
  endif()

  # The arguments travel in a file of their own, as bracket arguments
  # written without any expansion, so that each arrives byte for byte:
  # @NAME@, ${NAME}, a semicolon, a quote or a backslash included.
  string(MD5 key "${output}")
  set(arguments_file "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/corvane_stamp/${name}-${key}.cmake")
  set(arg_OUTPUT "${output}")
  set(content "")
  foreach(variable IN ITEMS TEMPLATE OPENING CLOSING ANCHOR OUTPUT)
    if(arg_${variable} MATCHES "]==]")
      message(FATAL_ERROR "corvane_stamp: ${variable} must not hold ]==]")
    endif()
    string(APPEND content "set(${variable} [==[${arg_${variable}}]==])\n")
  endforeach()
  foreach(flag IN ITEMS ALWAYS ALLOW_EXTRA_MARKERS)
    string(APPEND content "set(${flag} ${arg_${flag}})\n")
  endforeach()
  # Rewritten only when it changes, so that it does not rerun the step.
  set(written "")
  if(EXISTS "${arguments_file}")
    file(READ "${arguments_file}" written)
  endif()
  if(NOT written STREQUAL content)
    file(WRITE "${arguments_file}" "${content}")
  endif()

  set(step "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CorvaneStampStep.cmake")
  set(depends "${arg_TEMPLATE}" Corvane::Corvane "${step}" "${arguments_file}")
  if(arg_ALWAYS)
    # A file that is never made keeps the step out of date with every
    # generator. It is the output of a step of its own, not a second output
    # of the stamp's: Makefiles delete an output whose partner is missing.
    set(witness "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/corvane_stamp/${name}-${key}.always")
    set_source_files_properties("${witness}" PROPERTIES SYMBOLIC TRUE)
    add_custom_command(OUTPUT "${witness}" COMMAND "${CMAKE_COMMAND}" -E true VERBATIM)
    list(APPEND depends "${witness}")
  endif()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
    COMMAND "${CMAKE_COMMAND}" "-DCORVANE=$<TARGET_FILE:Corvane::Corvane>"
            "-DARGUMENTS=${arguments_file}" -P "${step}"
    DEPENDS ${depends}
    COMMENT "Stamping ${name}"
    VERBATIM)
  add_custom_target("${arg_TARGET}" DEPENDS "${output}")
endfunction()
