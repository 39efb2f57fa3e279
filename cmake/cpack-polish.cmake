# Runs inside CPack before a package is made. Fixes the packages' moment,
# gzips the manual pages and the changelog, keeping no name or time stamp
# so that builds repeat, adds lintian's overrides to the .deb alone, and
# drops the sections that Debian strips from every binary (.comment and
# .note). cpack-check.cmake judges the .deb's Depends field once it is made.

# Two runs from one source give one package: every time in it is the
# changelog's latest entry's, as Debian's own builds take it, unless
# SOURCE_DATE_EPOCH names another.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_CORVANE_CHANGELOG)
  include(${CMAKE_CURRENT_LIST_DIR}/changelog-epoch.cmake)
  corvane_changelog_epoch("${CPACK_CORVANE_CHANGELOG}" epoch)
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()

file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.[1-9]")
list(FILTER pages INCLUDE REGEX "/man/man[1-9]/[^/]+$")
file(GLOB_RECURSE changelogs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*/changelog")
foreach(file IN LISTS pages changelogs)
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_CORVANE_LINTIAN_OVERRIDES)
  set(overrides "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
  file(MAKE_DIRECTORY "${overrides}")
  file(COPY_FILE "${CPACK_CORVANE_LINTIAN_OVERRIDES}" "${overrides}/corvane")
  # Whatever the clone's or the caller's umask gave them.
  file(CHMOD "${overrides}/corvane" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(dir_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                      WORLD_EXECUTE)
  file(CHMOD "${overrides}" "${overrides}/.." PERMISSIONS ${dir_permissions})
endif()

if(CPACK_CORVANE_STRIP)
  file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
  foreach(program IN LISTS programs)
    execute_process(COMMAND "${CPACK_CORVANE_STRIP}" --remove-section=.comment --remove-section=.note
                            "${program}" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()
