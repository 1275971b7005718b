# Makes the Windows setup program with NSIS from the tree that CPack has
# staged; cpack runs it as the External generator's package script.
#
# The installer names every file it installs, in sorted order, checks that
# each can be replaced before a reinstall, and the uninstaller deletes just
# those: a file the user put beside them stays.

set(root ${CPACK_TEMPORARY_DIRECTORY})
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
list(SORT files)

set(install_files "")
set(check_files "")
set(uninstall_files "")
set(program_names "")
set(folders "")
set(estimated_size 0)
# The longest path that setup writes below its folder.
string(LENGTH "uninstall.exe" longest_file)
set(out_path "")
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  string(REPLACE "/" "\\" windows_file "${file}")
  set(target "$INSTDIR")
  if(folder)
    string(REPLACE "/" "\\" windows_folder "${folder}")
    string(APPEND target "\\${windows_folder}")
  endif()
  while(folder)
    list(APPEND folders "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
  if(NOT target STREQUAL out_path)
    string(APPEND install_files "  SetOutPath \"${target}\"\n")
    set(out_path "${target}")
  endif()
  string(APPEND install_files "  File \"${root}/${file}\"\n"
    "  !insertmacro STEP \"wrote ${windows_file}\"\n")
  # Who may hold a file open: for a program, the program itself.
  if(file MATCHES "([^/]+)[.]exe$")
    set(close "Close ${CMAKE_MATCH_1}")
    list(APPEND program_names ${CMAKE_MATCH_1})
  else()
    set(close "Close the program that has it open")
  endif()
  string(APPEND check_files "    !insertmacro CHECK_REPLACEABLE \"${windows_file}\" \"${close}\"\n")
  string(APPEND uninstall_files "  !insertmacro REMOVE_FILE \"${windows_file}\"\n")
  string(LENGTH "${windows_file}" length)
  if(length GREATER longest_file)
    set(longest_file ${length})
  endif()
  # Settings > Apps shows the size in KiB.
  file(SIZE ${root}/${file} bytes)
  math(EXPR estimated_size "${estimated_size} + (${bytes} + 1023) / 1024")
endforeach()

# The folders, the deepest first, so that each is empty when its turn comes.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
set(uninstall_folders "")
foreach(folder IN LISTS folders)
  string(REPLACE "/" "\\" folder "${folder}")
  string(APPEND uninstall_folders "  RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()

string(APPEND check_files "    !insertmacro CHECK_REPLACEABLE \"uninstall.exe\" \"Close the uninstaller\"")
list(SORT program_names)
list(JOIN program_names " or " program_names)
set(plugin_dir ${CPACK_CONSOLE_BASICS_SETUP_PLUGIN_DIR})
set(retry_seconds ${CPACK_CONSOLE_BASICS_UNINSTALL_RETRY_SECONDS})
set(record_file ${CPACK_CONSOLE_BASICS_RECORD_FILE})
set(lock_seconds ${CPACK_CONSOLE_BASICS_LOCK_SECONDS})

file(STRINGS ${CPACK_RESOURCE_FILE_LICENSE} copyright REGEX "^Copyright " LIMIT_COUNT 1)
set(setup_name ${CPACK_PACKAGE_FILE_NAME}-setup.exe)
set(setup_file ${CPACK_TOPLEVEL_DIRECTORY}/${setup_name})

set(script ${CPACK_TOPLEVEL_DIRECTORY}/setup.nsi)
configure_file(${CMAKE_CURRENT_LIST_DIR}/setup.nsi.in ${script} @ONLY)
execute_process(COMMAND ${CPACK_NSIS_EXECUTABLE} -V2 -WX -NOCD ${script}
  COMMAND_ERROR_IS_FATAL ANY)
# The tests' build of the same setup, which can be stopped after any step;
# it is not a package.
if(CPACK_CONSOLE_BASICS_STOPS_SETUP)
  execute_process(COMMAND ${CPACK_NSIS_EXECUTABLE} -V2 -WX -NOCD -DSTOP_STEPS
      -DOUT_FILE=${CPACK_CONSOLE_BASICS_STOPS_SETUP} ${script}
    COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${setup_file})
