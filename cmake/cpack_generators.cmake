# Read by cpack once for each generator it runs, with CPACK_GENERATOR naming
# that one, before it makes anything.

if(CPACK_GENERATOR STREQUAL "External")
  # One tree: the .deb's rooted where Debian installs packages, the setup
  # program's as the .zip has it.
  set(CPACK_PACKAGING_INSTALL_PREFIX "${CPACK_EXTERNAL_INSTALL_PREFIX}")
  set(CPACK_MONOLITHIC_INSTALL ON)
endif()

if(CPACK_GENERATOR STREQUAL "ZIP")
  # Zip keeps local times: take them in UTC, so that the builder's time zone
  # does not show in the archive.
  set(ENV{TZ} UTC)
endif()

# A release that must be signed is refused before any package is made when
# the environment cannot sign it all: the Windows files with Authenticode,
# time-stamped, and every package with OpenPGP.
if("$ENV{RELEASE_SIGNING_REQUIRED}")
  include(${CMAKE_CURRENT_LIST_DIR}/openpgp.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
  openpgp_problem(problems RELEASE)
  if(CPACK_CONSOLE_BASICS_AUTHENTICODE)
    code_signing_problem(problem RELEASE)
    list(APPEND problems ${problem})
  endif()
  if(problems)
    list(JOIN problems ";\n  " problems)
    message(FATAL_ERROR "RELEASE_SIGNING_REQUIRED is set, and this release cannot be "
      "signed:\n  ${problems}.\nNo package is made.")
  endif()
endif()

# CPackSourceConfig.cmake would pack the source folder, build trees and
# all: a source release is the tag's archive that the forge makes, not a
# package of ours, so such a run stops here, saying so, and publishes
# nothing. (CPack writes the source package's name over the package's in
# that configuration.)
if(CPACK_PACKAGE_FILE_NAME STREQUAL CPACK_SOURCE_PACKAGE_FILE_NAME)
  message(FATAL_ERROR "CPackSourceConfig.cmake is not how console_basics releases its "
    "sources: they are the archive of the release's git tag. Nothing is packaged or "
    "published; run cpack with CPackConfig.cmake for the packages.")
endif()

# The packages go to the folder that cpack is given (or the build tree)
# only once every package of the run is made, signed and checksummed
# (cmake/publish.cmake); until then they are kept in a folder of the run's
# own, which the first generator of each run of cpack empties. cpack holds
# the lock until it ends, so a later generator of the same run finds it
# held by itself.
if(CPACK_OUTPUT_FILE_PREFIX)
  set(CPACK_CONSOLE_BASICS_OUTPUT ${CPACK_OUTPUT_FILE_PREFIX})
else()
  set(CPACK_CONSOLE_BASICS_OUTPUT ${CPACK_PACKAGE_DIRECTORY})
endif()
set(CPACK_CONSOLE_BASICS_UNPUBLISHED ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/unpublished)
file(MAKE_DIRECTORY ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages)
file(LOCK ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/unpublished.lock GUARD PROCESS
  TIMEOUT 0 RESULT_VARIABLE locked)
if(locked STREQUAL "0")
  file(REMOVE_RECURSE ${CPACK_CONSOLE_BASICS_UNPUBLISHED})
  file(MAKE_DIRECTORY ${CPACK_CONSOLE_BASICS_UNPUBLISHED})
  file(TOUCH ${CPACK_CONSOLE_BASICS_UNPUBLISHED}/packages)
  # The kinds of package this run makes, the last of which publishes them
  # all: those that cpack -G names, or else the configuration's. cpack
  # hands each generator its own name alone, so -G is read from cpack's
  # command line where the system shows it (/proc); elsewhere a -G run is
  # taken to make only the kind it starts with.
  set(generators ${CPACK_CONSOLE_BASICS_GENERATORS})
  if(EXISTS /proc/self/cmdline)
    file(READ /proc/self/cmdline command_line HEX)
    string(LENGTH "${command_line}" length)
    set(words "\n")
    if(length GREATER 0)
      math(EXPR last_byte "${length} - 2")
      foreach(at RANGE 0 ${last_byte} 2)
        string(SUBSTRING "${command_line}" ${at} 2 byte)
        math(EXPR byte "0x${byte}")
        if(byte EQUAL 0)
          string(APPEND words "\n")
        elseif(byte LESS 32 OR byte GREATER 126)
          string(APPEND words "?")
        else()
          string(ASCII ${byte} char)
          string(APPEND words "${char}")
        endif()
      endforeach()
    endif()
    if(words MATCHES "\n-G\n([^\n]+)\n")
      set(generators ${CMAKE_MATCH_1})
    elseif(words MATCHES "\n-G([^\n]+)\n")
      set(generators ${CMAKE_MATCH_1})
    endif()
  elseif(NOT CPACK_GENERATOR IN_LIST generators)
    set(generators ${CPACK_GENERATOR})
  endif()
  list(REMOVE_ITEM generators "")
  file(WRITE ${CPACK_CONSOLE_BASICS_UNPUBLISHED}/generators "${generators}")
elseif(NOT locked MATCHES "already locked")
  message(FATAL_ERROR "Another cpack is packaging into ${CPACK_PACKAGE_DIRECTORY}: ${locked}")
endif()
# Each generator that starts must have made its packages before the run's
# are published.
file(APPEND ${CPACK_CONSOLE_BASICS_UNPUBLISHED}/packages "started ${CPACK_GENERATOR}\n")
# Where CPack itself copies a generator's packages: the run's folder reads
# them from CPack's own, and leaves these.
set(CPACK_OUTPUT_FILE_PREFIX ${CPACK_CONSOLE_BASICS_UNPUBLISHED}/copied-by-cpack)
