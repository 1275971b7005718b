# Reads the newest entry of CHANGELOG.md, "## <version> (<yyyy-mm-dd>)" and
# its list, and writes it as the Debian changelog, <file>. Sets
# CONSOLE_BASICS_RELEASE_DATE to its date, for the man pages. The entry
# must be for this version, or configuring stops.
function(make_debian_changelog file)
  set(changes ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changes})
  file(READ ${changes} text)
  string(FIND "${text}" "\n## " at)
  string(SUBSTRING "${text}" ${at} -1 text)
  if(NOT text MATCHES "^\n## ([^ \n]+) \\(([0-9]+)-([0-9]+)-([0-9]+)\\)\n\n")
    message(FATAL_ERROR "${changes}: no entry \"## <version> (<yyyy-mm-dd>)\" found.")
  endif()
  set(version ${CMAKE_MATCH_1})
  set(date ${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4})
  math(EXPR year "${CMAKE_MATCH_2}")
  math(EXPR month "${CMAKE_MATCH_3}")
  math(EXPR day "${CMAKE_MATCH_4}")
  if(NOT version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${changes}: the newest entry is for ${version}, "
      "not for ${PROJECT_VERSION}.")
  endif()
  string(LENGTH "${CMAKE_MATCH_0}" length)
  string(SUBSTRING "${text}" ${length} -1 text)
  string(FIND "${text}" "\n## " at)
  string(SUBSTRING "${text}" 0 ${at} text)
  string(STRIP "${text}" text)

  # Debian's form: "  * " for each item, four blanks before a line that
  # goes on with it.
  string(REGEX REPLACE "(^|\n)- " "\\1  * " text "${text}")
  string(REGEX REPLACE "\n  ([^ *])" "\n    \\1" text "${text}")

  # The day of the week, for the date as Debian writes it (Sakamoto's
  # method: 0 is Sunday).
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  list(GET weekdays ${weekday} weekday)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET months ${index} month_name)
  if(day LESS 10)
    set(day 0${day})
  endif()

  file(WRITE ${file} "${package_name} (${version}) unstable; urgency=medium\n\n${text}\n\n"
    " -- ${CONSOLE_BASICS_MAINTAINER}  ${weekday}, ${day} ${month_name} ${year} 12:00:00 +0000\n")
  set(CONSOLE_BASICS_RELEASE_DATE ${date} PARENT_SCOPE)
endfunction()
