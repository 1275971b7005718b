# What the setup program states in more than one language, each set here
# alone: its engine and plugin read them in C++ (setup/facts.hpp, made by
# write_setup_facts_header), the NSIS script through CPack
# (cmake/packaging.cmake), the tests' driver of the setup in Python (a JSON
# file, made by write_setup_facts_json), and the tests hold SETUP.md to the
# seconds.

# How long setup or its uninstaller waits for another one to end.
set(CONSOLE_BASICS_LOCK_SECONDS 10)
# How long the uninstall waits for a program of the install to end.
set(CONSOLE_BASICS_IN_USE_SECONDS 5)

# The exit status of a setup or an uninstall that refused and changed
# nothing, of one that stopped part way (running it again finishes it), and
# of one that the tests' build of the setup ended after a step, as Task
# Manager ends a process.
set(CONSOLE_BASICS_EXIT_REFUSED 2)
set(CONSOLE_BASICS_EXIT_STOPPED 3)
set(CONSOLE_BASICS_EXIT_ENDED 9)

# The engine's steps, by which it says what it has done and a stop names
# where to stop: an identifier and the words, twice a pair. Words that end
# in a blank are followed by what the step made or removed ("wrote
# bin\swap_values.exe").
set(CONSOLE_BASICS_SETUP_STEPS
  made_the_folder_and_the_journal "made the folder and the journal"
  created "created "
  wrote "wrote "
  wrote_the_value "wrote the value "
  wrote_the_entry "wrote the entry"
  added_to_path "added to Path"
  removed_the_out_of_date_entry "removed the out-of-date entry"
  took_the_path_entry_out "took the Path entry out"
  removed "removed "
  removed_the_value "removed the value "
  removed_the_folder "removed the folder "
  removed_the_journal_and_the_folder "removed the journal and the folder")

# write_setup_facts_header(<file>)
#
# The facts that the engine and the plugin read, as a C++ header.
function(write_setup_facts_header file)
  set(steps "")
  set(pairs ${CONSOLE_BASICS_SETUP_STEPS})
  while(pairs)
    list(POP_FRONT pairs name words)
    string(APPEND steps "inline constexpr const wchar_t *${name} = L\"${words}\";\n")
  endwhile()
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../setup/facts.hpp.in ${file} @ONLY)
endfunction()

# write_setup_facts_json(<file>)
#
# The same for Python: {"lock_seconds": ..., "in_use_seconds": ...,
# "exit": {"refused": ..., "stopped": ..., "ended": ...},
# "steps": {<identifier>: <words>, ...}}.
function(write_setup_facts_json file)
  set(json "{}")
  foreach(seconds IN ITEMS lock in_use)
    string(TOUPPER ${seconds} name)
    string(JSON json SET "${json}" ${seconds}_seconds ${CONSOLE_BASICS_${name}_SECONDS})
  endforeach()
  string(JSON json SET "${json}" exit "{}")
  foreach(status IN ITEMS refused stopped ended)
    string(TOUPPER ${status} name)
    string(JSON json SET "${json}" exit ${status} ${CONSOLE_BASICS_EXIT_${name}})
  endforeach()
  string(JSON json SET "${json}" steps "{}")
  set(pairs ${CONSOLE_BASICS_SETUP_STEPS})
  while(pairs)
    list(POP_FRONT pairs name words)
    string(JSON json SET "${json}" steps ${name} "\"${words}\"")
  endwhile()
  file(CONFIGURE OUTPUT ${file} CONTENT "${json}\n" @ONLY)
endfunction()
