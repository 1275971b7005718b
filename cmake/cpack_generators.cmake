# Read by cpack once for each generator it runs, with CPACK_GENERATOR naming
# that one, before it makes anything. cpack reads it with no policy set.
cmake_policy(VERSION 3.25)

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
set(required "$ENV{RELEASE_SIGNING_REQUIRED}")
if(NOT required MATCHES "^(|0|1|[Oo][Nn]|[Oo][Ff][Ff]|[Yy][Ee][Ss]|[Nn][Oo]|[Tt][Rr][Uu][Ee]|[Ff][Aa][Ll][Ss][Ee])$")
  message(FATAL_ERROR "RELEASE_SIGNING_REQUIRED is \"${required}\": set it to 1 for a "
    "release, or leave it unset. No package is made.")
endif()
if(required)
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
# only once every kind of package is made, signed and checksummed in one
# run (cmake/publish.cmake); until then they are kept in a folder of the
# run's own, which the first generator of each run of cpack empties. The
# run marks it with a token of its own, which it also keeps in its
# environment, where each later generator of the same process finds it:
# a generator, or the publishing, that finds another token there stops,
# as another cpack took the folder over. The token names cpack's process
# where the system shows it (/proc: its id and the time it started), so
# that a cpack started while that process is alive stops at once.
if(CPACK_OUTPUT_FILE_PREFIX)
  set(CPACK_CONSOLE_BASICS_OUTPUT "${CPACK_OUTPUT_FILE_PREFIX}")
else()
  set(CPACK_CONSOLE_BASICS_OUTPUT "${CPACK_PACKAGE_DIRECTORY}")
endif()
set(CPACK_CONSOLE_BASICS_UNPUBLISHED "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/unpublished")
set(unpublished "${CPACK_CONSOLE_BASICS_UNPUBLISHED}")

# Sets <out> to "<process id> <start time>" of process <pid> ("self" for
# this one) while it runs, or to nothing when it has ended (a zombie has)
# or the system does not show it.
function(process_identity out pid)
  set(identity "")
  if(EXISTS "/proc/${pid}/stat")
    file(READ "/proc/${pid}/stat" stat)
    # The program's name, in parentheses, may hold blanks: the fields
    # after it are counted from its closing parenthesis.
    string(FIND "${stat}" ")" close REVERSE)
    if(close GREATER 0 AND stat MATCHES "^([0-9]+) ")
      set(id ${CMAKE_MATCH_1})
      math(EXPR after "${close} + 2")
      string(SUBSTRING "${stat}" ${after} -1 fields)
      string(REPLACE " " ";" fields "${fields}")
      # The state is the 3rd field, the start time the 22nd.
      list(GET fields 0 state)
      list(GET fields 19 started)
      if(NOT state MATCHES "^[ZX]$")
        set(identity "${id} ${started}")
      endif()
    endif()
  endif()
  set(${out} "${identity}" PARENT_SCOPE)
endfunction()

set(lock "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/unpublished.lock")
file(MAKE_DIRECTORY "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages")
file(LOCK "${lock}" GUARD PROCESS TIMEOUT 30 RESULT_VARIABLE locked)
if(NOT locked STREQUAL "0")
  message(FATAL_ERROR "The lock of ${CPACK_PACKAGE_DIRECTORY} cannot be taken: ${locked}")
endif()
set(owner "")
if(EXISTS "${unpublished}/run")
  file(READ "${unpublished}/run" owner)
endif()
set(token "$ENV{CONSOLE_BASICS_CPACK_RUN}")
if(token STREQUAL "")
  if(owner MATCHES "^([0-9]+) ([0-9]+) ")
    process_identity(alive ${CMAKE_MATCH_1})
    if(alive STREQUAL "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
      file(LOCK "${lock}" RELEASE)
      message(FATAL_ERROR "Another cpack (process ${CMAKE_MATCH_1}) is packaging into "
        "${CPACK_PACKAGE_DIRECTORY}: wait until it ends. Nothing is made or published.")
    endif()
  endif()
  process_identity(process self)
  string(RANDOM LENGTH 16 random)
  string(STRIP "${process} ${random}" token)
  set(ENV{CONSOLE_BASICS_CPACK_RUN} "${token}")
  file(REMOVE_RECURSE "${unpublished}")
  file(MAKE_DIRECTORY "${unpublished}")
  file(TOUCH "${unpublished}/packages")
  file(WRITE "${unpublished}/run" "${token}")
elseif(NOT owner STREQUAL token)
  file(LOCK "${lock}" RELEASE)
  message(FATAL_ERROR "Another cpack took ${unpublished} over while this one packaged: "
    "nothing of this run is published.")
endif()
file(LOCK "${lock}" RELEASE)
# Each generator that starts must have made its packages before the run's
# are published.
file(APPEND "${unpublished}/packages" "started ${CPACK_GENERATOR}\n")
# Where CPack itself copies a generator's packages: the run's folder reads
# them from CPack's own, and leaves these.
set(CPACK_OUTPUT_FILE_PREFIX "${unpublished}/copied-by-cpack")
