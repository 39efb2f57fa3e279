# What a user, a packager or a CMake project installs: the tool, its manual,
# its license, and a CMake package (Corvane::Corvane, the build step
# Corvane::corvane-stamp and corvane_stamp()).
# CPack makes a .deb and a .tar.gz on Linux and a .zip on Windows.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
# Folders made by the install are 0755 whatever the umask, so that a
# package made under umask 0002 is the one made under 0022.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The extensions whose form of line map the step knows come from their one
# list in the code, as the manual's roff: ".BR .c ," a line, the last with
# a colon.
set(map_names_header ${PROJECT_SOURCE_DIR}/src/map_names.hpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${map_names_header})
file(READ ${map_names_header} map_names_text)
foreach(form IN ITEMS c js)
  string(REGEX MATCHALL "{\"[a-z]+\", LineMapForm::${form}}" entries "${map_names_text}")
  set(roff "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "{\"([a-z]+)\".*" ".BR .\\1 ,\n" line "${entry}")
    string(APPEND roff "${line}")
  endforeach()
  if(roff STREQUAL "")
    message(FATAL_ERROR "no extension of the form ${form} found in ${map_names_header}")
  endif()
  string(REGEX REPLACE " ,\n$" " :" MAP_EXTENSIONS_${form} "${roff}")
endforeach()

set(corvane_manuals Corvane corvane-stamp)
foreach(page IN LISTS corvane_manuals)
  configure_file(doc/${page}.1.in ${page}.1 @ONLY)
endforeach()
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Corvane)

if(WIN32)
  # A zip to unpack anywhere: everything at its top, the manual as text,
  # which groff renders. Without groff the tool still builds; only its
  # installation, which the zip is made from, needs the manual.
  set(CMAKE_INSTALL_BINDIR .)
  find_program(CORVANE_GROFF groff)
  if(CORVANE_GROFF)
    set(manual_texts "")
    foreach(page IN LISTS corvane_manuals)
      add_custom_command(
        OUTPUT ${page}-manual.txt
        COMMAND ${CMAKE_COMMAND} -DGROFF=${CORVANE_GROFF} -DIN=${CMAKE_CURRENT_BINARY_DIR}/${page}.1
                -DOUT=${CMAKE_CURRENT_BINARY_DIR}/${page}-manual.txt
                -P ${PROJECT_SOURCE_DIR}/cmake/render-manual.cmake
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${page}.1 ${PROJECT_SOURCE_DIR}/doc/${page}.1.in
        VERBATIM)
      list(APPEND manual_texts ${CMAKE_CURRENT_BINARY_DIR}/${page}-manual.txt)
    endforeach()
    add_custom_target(corvane_manual_text ALL DEPENDS ${manual_texts})
    file(READ packaging/README-archive.md archive_readme)
    string(REPLACE "@VERSION@" "${PROJECT_VERSION}" archive_readme "${archive_readme}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/README-archive.md "${archive_readme}")
    install(FILES ${manual_texts} LICENSE DESTINATION .)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README-archive.md DESTINATION . RENAME README.md)
  else()
    message(STATUS "groff not found: the manual's text (Corvane-manual.txt) is skipped; "
                   "installing and packaging need it (Debian package groff-base)")
    install(CODE "message(FATAL_ERROR \"The manual's text needs groff (Debian package groff-base): \"
                                      \"install it and configure again\")")
  endif()
else()
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Corvane.1 ${CMAKE_CURRENT_BINARY_DIR}/corvane-stamp.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Debian's machine-readable copyright, made from LICENSE, and the changelog.
  file(READ LICENSE license)
  string(REGEX REPLACE "^.*(Permission is hereby granted)" "\\1" license "${license}")
  string(STRIP "${license}" license)
  string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
  string(REGEX REPLACE "\n" "\n " license " ${license}")
  set(LICENSE_PARAGRAPHS "${license}")
  configure_file(packaging/copyright.in copyright @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright packaging/changelog
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvane)
  # Lintian's overrides belong in the .deb only: cpack-polish.cmake adds them.
  set(CPACK_CORVANE_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides)
  # Its latest entry's moment is the packages' own.
  set(CPACK_CORVANE_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)
endif()

install(TARGETS Corvane corvane-stamp EXPORT CorvaneTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32)
  install(EXPORT CorvaneTargets NAMESPACE Corvane:: DESTINATION ${package_dir})
  configure_package_config_file(cmake/CorvaneConfig.cmake.in CorvaneConfig.cmake
                                INSTALL_DESTINATION ${package_dir})
  # The package is a program, so a project of any word size may use it.
  write_basic_package_version_file(CorvaneConfigVersion.cmake COMPATIBILITY SameMajorVersion
                                   ARCH_INDEPENDENT)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/CorvaneConfig.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/CorvaneConfigVersion.cmake cmake/CorvaneStamp.cmake
          DESTINATION ${package_dir})
  # configure.ac's CORVANE_PROG_STAMP, where aclocal looks.
  install(FILES packaging/aclocal/corvane.m4 DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/aclocal)
endif()

set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR "Corvane developers")
set(CPACK_PACKAGE_CONTACT "Corvane developers <dev@corvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "Corvane copies a source file, drops the two comment-fence lines around a
block so that it becomes live code, and replaces an anchor inside the block
with the moment thirty days from now, in milliseconds since 1970 (UTC). Its
exit status tells the calling build whether the fences and the anchor were
found.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-polish.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-check.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME corvane-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR "DEB;TGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_CORVANE_STRIP ${CMAKE_STRIP})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # A program linked to the C library must say which it needs.
  if(NOT CORVANE_FULLY_STATIC)
    set(CPACK_CORVANE_DEPENDS_ON_LIBC ON)
  endif()
endif()
include(CPack)
