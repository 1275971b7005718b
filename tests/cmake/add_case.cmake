# The helpers of the case table in tests/CMakeLists.txt.

# A test that cannot run here: it reports a skip and says why.
function(skip_test name reason)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "SKIPPED: ${reason}")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED: ")
endfunction()

# add_case(<name> <program> [INPUT <text> | INPUT_FILE <file> BYTES <hex>]
#          [EXPECT <stdout>] [ARGS <arg>...] [STDIN closed] [STDOUT closed|full]
#          [WRITES <file>])
#
# Runs <program> once with <text> (or <file>, which must hold exactly the
# bytes <hex>) on stdin and checks that it writes exactly <stdout>, nothing
# on stderr, and exits with status 0. With CONSOLE_BASICS_MEMCHECK on, the
# same case also runs under valgrind.
function(add_case name program)
  cmake_parse_arguments(PARSE_ARGV 2 case ""
    "INPUT;INPUT_FILE;BYTES;EXPECT;STDIN;STDOUT;WRITES" "ARGS")
  set(test ${program}.${name})

  if(case_STDIN OR case_STDOUT)
    if(NOT CMAKE_HOST_UNIX)
      skip_test(${test} "closing or redirecting a stream needs a POSIX shell")
      return()
    endif()
  endif()
  set(trace)
  if(case_WRITES)
    if(crlf OR CMAKE_CROSSCOMPILING)
      skip_test(${test} "a syscall trace needs a native Linux build")
      return()
    elseif(CONSOLE_BASICS_SANITIZERS)
      skip_test(${test} "LeakSanitizer cannot run under strace's ptrace")
      return()
    elseif(NOT STRACE)
      skip_test(${test} "strace not found (Debian package strace)")
      return()
    endif()
    set(trace -DSTRACE=${STRACE} -DWRITES=${fixtures}/${case_WRITES})
  endif()

  set(bytes)
  if(DEFINED case_INPUT_FILE)
    if(NOT DEFINED case_BYTES)
      message(FATAL_ERROR "add_case(${name}): INPUT_FILE needs the BYTES it holds.")
    endif()
    string(REPLACE " " "" case_BYTES "${case_BYTES}")
    set(bytes -DBYTES=${case_BYTES})
  else()
    set(case_INPUT_FILE ${cases}/${test}.in)
    file(WRITE ${case_INPUT_FILE} "${case_INPUT}")
  endif()
  set(expected)
  if(DEFINED case_EXPECT)
    set(expected -DEXPECTED=${cases}/${test}.out)
    file(WRITE ${cases}/${test}.out "${case_EXPECT}")
  endif()

  # Each case runs as it is and, where memcheck is on, under valgrind too.
  set(runs ${test})
  if(CONSOLE_BASICS_MEMCHECK AND VALGRIND AND NOT trace)
    list(APPEND runs ${test}.under_memcheck)
  endif()
  foreach(run IN LISTS runs)
    set(memcheck)
    if(NOT run STREQUAL test)
      set(memcheck -DVALGRIND=${VALGRIND})
    endif()
    add_test(NAME ${run}
      COMMAND ${CMAKE_COMMAND}
        -DPROGRAM=$<TARGET_FILE:${program}>
        "-DEMULATOR=$<TARGET_PROPERTY:${program},CROSSCOMPILING_EMULATOR>"
        "-DARGS=${case_ARGS}"
        -DINPUT=${case_INPUT_FILE}
        ${bytes}
        -DRESULTS=${cases}/${run}
        ${expected}
        -DCRLF=${crlf}
        -DSTDIN=${case_STDIN}
        -DSTDOUT=${case_STDOUT}
        ${trace}
        ${memcheck}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/run_case.cmake)
    if(memcheck)
      set_tests_properties(${run} PROPERTIES LABELS memcheck)
    endif()
  endforeach()
endfunction()

# echo_case(<name> <input> <number> [<add_case option>...])
#
# echo_integer, given <input>, writes the prompt and echoes <number>.
function(echo_case name input number)
  add_case(${name} echo_integer INPUT "${input}"
    EXPECT "${prompt}${echoed}${number}" ${ARGN})
endfunction()

# echo_file_case(<name> <file in fixtures/> <its bytes in hex> <number>)
#
# The same, for an input that a CMake string cannot hold (a NUL byte).
function(echo_file_case name file bytes number)
  add_case(${name} echo_integer INPUT_FILE ${fixtures}/${file} BYTES "${bytes}"
    EXPECT "${prompt}${echoed}${number}")
endfunction()
