# Makes the Windows setup program with NSIS from the tree that CPack has
# staged; cpack runs it as the External generator's package script. The
# setup carries that tree whole, and its plugin's engine installs it. The
# tests' build of the setup is made by this script too
# (tests/windows/make_stops_setup.cmake), with the plugin that can stop it.

set(root ${CPACK_TEMPORARY_DIRECTORY})
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
list(SORT files)

# The longest path that setup installs below its folder, and the programs
# that the last page names.
set(uninstaller ${CPACK_CONSOLE_BASICS_UNINSTALLER})
string(LENGTH "${uninstaller}" longest_file)
set(program_names "")
foreach(file IN LISTS files)
  string(LENGTH "${file}" length)
  if(length GREATER longest_file)
    set(longest_file ${length})
  endif()
  if(file MATCHES "([^/]+)[.]exe$")
    list(APPEND program_names ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT program_names)
list(JOIN program_names " or " program_names)

# Each file that setup installs with the SHA-256 of its bytes, as they are
# now, signed or not: setup refuses a payload that is not these bytes.
# NSIS passes the list to the plugin as one string, of at most 1024
# characters.
set(payload_list "")
foreach(file IN LISTS files)
  file(SHA256 ${root}/${file} hash)
  string(REPLACE "/" "\\" name "${file}")
  string(APPEND payload_list "|${name}|${hash}")
endforeach()
string(SUBSTRING "${payload_list}" 1 -1 payload_list)
string(LENGTH "${payload_list}" length)
if(length GREATER 1023)
  message(FATAL_ERROR "The setup's list of its files is ${length} characters long: NSIS "
    "passes the plugin at most 1023.")
endif()

# When the environment asks for signing, the setup carries a signed copy of
# its plugin, and makensis signs the uninstaller and the setup as it makes
# them (%1 is the file). Only then: a signed uninstaller is stored whole,
# where an unsigned one is made from the setup's own stub.
set(SIGNED_NAME "${CPACK_CONSOLE_BASICS_DISPLAY_NAME}")
set(SIGNED_URL "${CPACK_CONSOLE_BASICS_SIGNED_URL}")
include(${CPACK_CONSOLE_BASICS_SIGN_SCRIPT})
set(plugin_dir ${CPACK_CONSOLE_BASICS_SETUP_PLUGIN_DIR})
set(sign "")
if(SIGNING)
  set(plugin_dir ${CPACK_TOPLEVEL_DIRECTORY}/signed_plugins)
  file(REMOVE_RECURSE ${plugin_dir})
  execute_process(COMMAND ${CPACK_NSIS_EXECUTABLE} -HDRINFO OUTPUT_VARIABLE nsis)
  string(REGEX MATCH "NSISDIR=([^,\n]+)" _ "${nsis}")
  file(COPY ${CMAKE_MATCH_1}/Plugins/amd64-unicode/ ${CPACK_CONSOLE_BASICS_SETUP_PLUGIN_DIR}/
    DESTINATION ${plugin_dir})
  file(GLOB plugins ${plugin_dir}/*.dll)
  foreach(plugin IN LISTS plugins)
    sign_file(${plugin} ${CPACK_CONSOLE_BASICS_RELEASE_TIME})
  endforeach()
  string(CONCAT sign "-DSIGN=\"${CMAKE_COMMAND}\" \"-DFILE=%1\" "
    "-DRELEASE_TIME=${CPACK_CONSOLE_BASICS_RELEASE_TIME} \"-DSIGNED_NAME=${SIGNED_NAME}\" "
    "\"-DSIGNED_URL=${SIGNED_URL}\" -P \"${CPACK_CONSOLE_BASICS_SIGN_SCRIPT}\"")
endif()

set(copyright "${CPACK_CONSOLE_BASICS_COPYRIGHT}")
set(setup_name ${CPACK_PACKAGE_FILE_NAME}-setup.exe)
set(setup_file ${CPACK_TOPLEVEL_DIRECTORY}/${setup_name})

set(script ${CPACK_TOPLEVEL_DIRECTORY}/setup.nsi)
configure_file(${CMAKE_CURRENT_LIST_DIR}/setup.nsi.in ${script} @ONLY)
execute_process(COMMAND ${CPACK_NSIS_EXECUTABLE} -V2 -WX -NOCD
    -DPLUGIN_DIR=${plugin_dir} -DOUT_FILE=${setup_file} ${sign}
    ${script}
  COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_EXTERNAL_BUILT_PACKAGES ${setup_file})
