# Writes the newest entry of CHANGELOG.md (cmake/changelog.cmake has read
# it) as the Debian changelog, <file>.
function(make_debian_changelog file)
  # Debian's form: "  * " for each item, four blanks before a line that
  # goes on with it.
  string(REGEX REPLACE "(^|\n)- " "\\1  * " text "${CONSOLE_BASICS_RELEASE_NOTES}")
  string(REGEX REPLACE "\n  ([^ *])" "\n    \\1" text "${text}")

  # The date as Debian writes it. 1970-01-01 was a Thursday.
  string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" date "${CONSOLE_BASICS_RELEASE_DATE}")
  set(year ${CMAKE_MATCH_1})
  set(day ${CMAKE_MATCH_3})
  math(EXPR month "${CMAKE_MATCH_2} - 1")
  math(EXPR weekday "(${CONSOLE_BASICS_RELEASE_DAYS} + 4) % 7")
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  list(GET weekdays ${weekday} weekday)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET months ${month} month_name)

  file(WRITE ${file} "${package_name} (${PROJECT_VERSION}) unstable; urgency=medium\n\n${text}\n\n"
    " -- ${CONSOLE_BASICS_MAINTAINER}  ${weekday}, ${day} ${month_name} ${year} 12:00:00 +0000\n")
endfunction()
