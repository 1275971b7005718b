# What a person at a terminal sees when the program has ended: the screen,
# with the typed keys as the terminal echoed them, and the cursor on it. On
# a native POSIX build, also every byte that reached the terminal: the
# screen alone would not show a stray carriage return or a line end
# overwritten by the next.
#
#   screen_test(<name> <program> <screen> <cursor x,y> [TYPE <keys> AFTER <text>])
#
# A screen that a person types into is what the documents must show for a
# transcript of <program>: the global property console_basics_screens lists
# each as <program>=<screen file>, for their test.
function(screen_test name program screen cursor)
  cmake_parse_arguments(PARSE_ARGV 4 screen "" "TYPE;AFTER" "")
  set(test ${program}.${name})
  file(WRITE ${cases}/${test}.screen "${screen}")
  set(answer)
  if(DEFINED screen_TYPE)
    set(answer --wait-for ${screen_AFTER} --type ${screen_TYPE})
    set_property(GLOBAL APPEND PROPERTY console_basics_screens
      "${program}=${cases}/${test}.screen")
  endif()
  if(NOT CMAKE_HOST_UNIX)
    skip_test(${test} "a terminal under tmux needs a POSIX host")
    return()
  elseif(NOT TMUX OR NOT Python3_Interpreter_FOUND)
    skip_test(${test} "needs python3 and tmux (Debian package tmux)")
    return()
  endif()
  set(transcript)
  if(NOT crlf AND NOT CMAKE_CROSSCOMPILING)
    # The terminal turns each line end into "\r\n", Enter's included.
    string(REPLACE "\n" "\r\n" bytes "${screen}")
    file(WRITE ${cases}/${test}.transcript "${bytes}")
    set(transcript --transcript ${cases}/${test}.transcript)
  endif()
  add_test(NAME ${test}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/console_screen.py
      --tmux ${TMUX} --screen ${cases}/${test}.screen --cursor ${cursor} ${transcript} ${answer}
      $<TARGET_PROPERTY:${program},CROSSCOMPILING_EMULATOR> $<TARGET_FILE:${program}>
    COMMAND_EXPAND_LISTS)
  set_tests_properties(${test} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED: ")
endfunction()
