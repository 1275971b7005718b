# The shipped setup plugin holds no way to stop it after a step: neither of
# the variables that the tests' plugin reads is in it. The tests' plugin,
# built from the same sources, holds both, so that a search that finds
# nothing proves something.
#
#   cmake -DSHIPPED=<setup_plugin.dll> -DTESTS=<the tests' setup_plugin.dll>
#         -P no_stop_hook.cmake

# How many of the variables' names, as the plugin's UTF-16 text, a file holds.
function(count_names file out)
  file(READ ${file} bytes HEX)
  set(found 0)
  foreach(name IN ITEMS SETUP_END_AFTER SETUP_STOP_AFTER)
    string(HEX ${name} ascii)
    string(REGEX REPLACE "(..)" "\\100" utf16 "${ascii}")
    string(FIND "${bytes}" "${utf16}" at)
    if(NOT at EQUAL -1)
      math(EXPR found "${found} + 1")
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

count_names(${TESTS} in_tests)
count_names(${SHIPPED} in_shipped)
if(NOT in_tests EQUAL 2)
  message(FATAL_ERROR "The tests' plugin holds ${in_tests} of the 2 names: the search is wrong.")
endif()
if(NOT in_shipped EQUAL 0)
  message(FATAL_ERROR "The shipped plugin holds ${in_shipped} of the names that stop it after a step.")
endif()
