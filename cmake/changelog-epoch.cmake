# The moment of a Debian changelog's latest entry, in seconds since 1970
# (UTC), read from its first trailer line:
#  -- Name <address>  Fri, 11 Dec 2026 09:00:00 +0000
function(corvane_changelog_epoch changelog result)
  file(STRINGS "${changelog}" trailer REGEX "^ -- " LIMIT_COUNT 1)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(NOT trailer MATCHES
     " ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([+-])([0-9][0-9])([0-9][0-9])$")
    message(FATAL_ERROR "${changelog}: its first trailer line has no date as Debian writes it")
  endif()
  set(day ${CMAKE_MATCH_1})
  list(FIND months ${CMAKE_MATCH_2} month)
  if(month EQUAL -1)
    message(FATAL_ERROR "${changelog}: unknown month ${CMAKE_MATCH_2}")
  endif()
  math(EXPR month "${month} + 1")
  set(year ${CMAKE_MATCH_3})
  # Days since 1970 of a civil date, counted from March so that the leap
  # day ends the year.
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR shifted "${month} + 9")
  else()
    math(EXPR shifted "${month} - 3")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${shifted} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
       "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  math(EXPR seconds "${days} * 86400 + ${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
  # Local time ahead of UTC (+hhmm) is later than UTC's.
  math(EXPR offset "${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60")
  if(CMAKE_MATCH_7 STREQUAL "+")
    math(EXPR seconds "${seconds} - ${offset}")
  else()
    math(EXPR seconds "${seconds} + ${offset}")
  endif()
  set(${result} ${seconds} PARENT_SCOPE)
endfunction()
