# Runs inside CPack once the packages are made. A .deb whose Depends field
# came out empty (dpkg-shlibdeps or file found but not working) would
# install where its C library is missing or too old: it is removed, and
# the run fails.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT CPACK_CORVANE_DEPENDS_ON_LIBC OR NOT package MATCHES "[.]deb$")
    continue()
  endif()
  execute_process(COMMAND dpkg-deb --field "${package}" Depends OUTPUT_VARIABLE depends
                  RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT depends MATCHES "(^|, )libc6")
    file(REMOVE "${package}")
    message(FATAL_ERROR "The .deb's Depends field came out as '${depends}', without the C library: "
                        "dpkg-shlibdeps and file (Debian packages dpkg-dev and file) must work here. "
                        "No .deb was kept; run scripts/deps.sh --package, then cpack again.")
  endif()
endforeach()
