# Makes the tests' build of the setup program: the shipped setup's own
# package script (setup/make_setup.cmake), with the values that cpack hands
# it, run on the build tree installed as cpack stages it, with the plugin
# in <plugin folder>, which can stop it after a step. Never signed,
# whatever the environment asks: it is not a package.
#
#   cmake -DBUILD=<build tree> -DFOLDER=<folder> -DPLUGIN_DIR=<plugin folder>
#         -P make_stops_setup.cmake
#
# leaves the setup in <folder>, named as the shipped one.

unset(ENV{CODE_SIGNING_CERT})
unset(ENV{CODE_SIGNING_KEY})

set(staged ${FOLDER}/staged)
file(REMOVE_RECURSE ${staged})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${staged}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

include(${BUILD}/CPackConfig.cmake)
set(CPACK_TEMPORARY_DIRECTORY ${staged})
set(CPACK_TOPLEVEL_DIRECTORY ${FOLDER})
set(CPACK_CONSOLE_BASICS_SETUP_PLUGIN_DIR ${PLUGIN_DIR})
include(${CPACK_EXTERNAL_PACKAGE_SCRIPT})
