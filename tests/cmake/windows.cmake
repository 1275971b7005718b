# The helpers of the Windows tests in tests/CMakeLists.txt.

# What Windows shows in an executable's Properties, and its manifest.
#
#   windows_properties_test(<name> <exe> <description> [DPI_AWARE]
#                           [<test property> <value>]...)
function(windows_properties_test name exe description)
  cmake_parse_arguments(PARSE_ARGV 3 properties "DPI_AWARE" "" "")
  set(dpi_aware)
  if(properties_DPI_AWARE)
    set(dpi_aware --dpi-aware)
  endif()
  set(test ${name}.carries_its_version_description_and_manifest)
  if(NOT PEFILE_PYTHON)
    skip_test(${test} "no python3 with pefile found (Debian package python3-pefile)")
    return()
  endif()
  add_test(NAME ${test}
    COMMAND ${PEFILE_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/windows/windows_properties.py
      --version ${PROJECT_VERSION} --product ${PROJECT_NAME}
      --description ${description} --license ${PROJECT_SOURCE_DIR}/LICENSE
      ${dpi_aware} ${exe})
  if(properties_UNPARSED_ARGUMENTS)
    set_tests_properties(${test} PROPERTIES ${properties_UNPARSED_ARGUMENTS})
  endif()
endfunction()

# The prefix that the Windows tests run in, and a copy of it as it was
# made, which no program runs in, for each setup case to copy.
set(wine_prefix ${CMAKE_CURRENT_BINARY_DIR}/wineprefix)
set(wine_template ${CMAKE_CURRENT_BINARY_DIR}/wineprefix-template)

# wine_prefix_fixture(<test>...)
#
# The tests given run under Wine in one prefix of their own inside the
# build tree, made once before they start by wine.create_prefix, which can
# run again (ctest --repeat): it stops the server that it started before.
# It leaves a copy of the prefix as made, before any test runs in it, for
# each setup case to copy.
# The server stays up until the last of them has run: a server that shuts
# down when it is idle for a moment can leave a program that starts just
# then with "wine client error". Wine says nothing but why a program could
# not start (its loader's and address space's errors), so that a case
# names that cause, never blaming the program.
function(wine_prefix_fixture)
  add_test(NAME wine.create_prefix
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine_prefix.py
      "--wine=${CMAKE_CROSSCOMPILING_EMULATOR}" --wineserver ${WINESERVER}
      --template ${wine_template} ${wine_prefix})
  add_test(NAME wine.stop_server
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine_prefix.py
      --stop --wineserver ${WINESERVER} ${wine_prefix})
  # Added to what a test requires already.
  set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED wine_prefix)
  set_tests_properties(wine.create_prefix wine.stop_server ${ARGN} PROPERTIES ENVIRONMENT
    "WINEPREFIX=${wine_prefix};WINEDEBUG=-all,err+module,err+virtual;WINEDLLOVERRIDES=mscoree,mshtml=")
  set_tests_properties(wine.create_prefix PROPERTIES
    FIXTURES_SETUP wine_prefix TIMEOUT 600)
  set_tests_properties(wine.stop_server PROPERTIES FIXTURES_CLEANUP wine_prefix)
endfunction()
