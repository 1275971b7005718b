# The newest entry of CHANGELOG.md, "## <version> (<yyyy-mm-dd>)" and its
# list: its date, for the man pages, and as the seconds since 1970 that a
# signature states when no time-stamp service gives one; its day count,
# for the Debian changelog's day of the week; and its text. The entry must
# be for this version, or configuring stops.

set(changes ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changes})
file(READ ${changes} text)
string(FIND "${text}" "\n## " at)
string(SUBSTRING "${text}" ${at} -1 text)
if(NOT text MATCHES "^\n## ([^ \n]+) \\(([0-9]+)-([0-9]+)-([0-9]+)\\)\n\n")
  message(FATAL_ERROR "${changes}: no entry \"## <version> (<yyyy-mm-dd>)\" found.")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${changes}: the newest entry is for ${CMAKE_MATCH_1}, "
    "not for ${PROJECT_VERSION}.")
endif()
set(CONSOLE_BASICS_RELEASE_DATE ${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4})
math(EXPR year "${CMAKE_MATCH_2}")
math(EXPR month "${CMAKE_MATCH_3}")
math(EXPR day "${CMAKE_MATCH_4}")
string(LENGTH "${CMAKE_MATCH_0}" length)
string(SUBSTRING "${text}" ${length} -1 text)
string(FIND "${text}" "\n## " at)
string(SUBSTRING "${text}" 0 ${at} text)
string(STRIP "${text}" CONSOLE_BASICS_RELEASE_NOTES)

# Days since 1970-01-01 in the Gregorian calendar, counted from March so
# that February's leap day comes last.
if(month LESS_EQUAL 2)
  math(EXPR year "${year} - 1")
  math(EXPR month "${month} + 9")
else()
  math(EXPR month "${month} - 3")
endif()
math(EXPR CONSOLE_BASICS_RELEASE_DAYS "${year} * 365 + ${year} / 4 - ${year} / 100
  + ${year} / 400 + (153 * ${month} + 2) / 5 + ${day} - 1 - 719468")
math(EXPR CONSOLE_BASICS_RELEASE_TIME "${CONSOLE_BASICS_RELEASE_DAYS} * 86400")
