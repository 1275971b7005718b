# The man pages, from the template beside each program, and the Debian
# changelog, from CHANGELOG.md, whose newest entry gives the pages their
# date; made in doc/ of the build and installed with the documents. Both
# are compressed as Debian wants them: at the highest level, with no file
# name or time stamp inside, so that the bytes depend on the text alone.
if(WIN32)
  return()
endif()

set(doc ${PROJECT_BINARY_DIR}/doc)

include(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.cmake)
make_debian_changelog(${doc}/changelog)

set(man_pages)
foreach(program IN LISTS programs)
  configure_file(${program}/${program}.1.in ${doc}/${program}.1 @ONLY)
  list(APPEND man_pages ${doc}/${program}.1.gz)
endforeach()
find_program(GZIP gzip REQUIRED)
foreach(compressed IN LISTS man_pages ITEMS ${doc}/changelog.gz)
  string(REGEX REPLACE "[.]gz$" "" text ${compressed})
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${GZIP} -9 --no-name --keep --force ${text}
    DEPENDS ${text} VERBATIM)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${man_pages} ${doc}/changelog.gz)

install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT docs)
install(FILES ${doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
