# Run by cpack once it has made a generator's packages (CPACK_POST_BUILD_
# SCRIPTS). A release is whole or absent: each package is kept, with its
# checksum and, when the environment asks for it, its OpenPGP signature,
# in a folder of the run's own (cmake/cpack_generators.cmake empties it as
# the run starts), and only once the last kind of package of the run is
# made do they all move, with SHA256SUMS and its signature, into the
# folder that the packages go to. A run that fails before then leaves that
# folder as it was. cpack runs this with no policy set.
cmake_policy(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/openpgp.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/sign.cmake)

set(unpublished ${CPACK_CONSOLE_BASICS_UNPUBLISHED})
set(output ${CPACK_CONSOLE_BASICS_OUTPUT})

# Stops unless the run's folder is still this run's
# (cmake/cpack_generators.cmake): another cpack may have taken it over.
function(check_still_ours)
  set(owner "")
  if(EXISTS "${unpublished}/run")
    file(READ "${unpublished}/run" owner)
  endif()
  if(NOT owner STREQUAL "$ENV{CONSOLE_BASICS_CPACK_RUN}")
    message(FATAL_ERROR "Another cpack took ${unpublished} over while this one packaged: "
      "nothing of this run is published, and ${output} stays as it was.")
  endif()
endfunction()
check_still_ours()

# Stops the run unless <file> holds <expected>: a write that failed (a
# full disk) publishes nothing, and the output folder stays as it was.
function(check_written file expected)
  set(written "")
  if(EXISTS ${file})
    file(READ ${file} written)
  endif()
  if(NOT written STREQUAL expected)
    message(FATAL_ERROR "Nothing is published: ${file} does not hold what was written to "
      "it.\n${output} is as it was.")
  endif()
endfunction()

# Writes <file>.sha256 as sha256sum writes its line: the hash, two blanks
# and the file's name.
function(write_checksum file into)
  cmake_path(GET file FILENAME name)
  file(SHA256 ${file} hash)
  file(WRITE ${into}/${name}.sha256 "${hash}  ${name}\n")
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  cmake_path(GET package FILENAME name)
  # CPack's External generator lists its own description of the packages,
  # with the build tree's absolute paths: it is not one, and stays in the
  # build tree.
  if(name MATCHES "[.]json$")
    continue()
  endif()
  file(COPY_FILE ${package} ${unpublished}/${name} RESULT copied)
  if(NOT copied STREQUAL "0")
    message(FATAL_ERROR "${name} could not be kept in ${unpublished}: ${copied}. Nothing "
      "is published.")
  endif()
  write_checksum(${package} ${unpublished})
  openpgp_sign(${unpublished}/${name})
  file(APPEND ${unpublished}/packages "package ${name}\n")
endforeach()
file(APPEND ${unpublished}/packages "made ${CPACK_GENERATOR}\n")

# The last kind of package that cpack makes publishes them all, once every
# kind of the configuration was made in this run: a run that makes some
# kinds alone (cpack -G) keeps them, and publishes nothing.
list(GET CPACK_CONSOLE_BASICS_GENERATORS -1 last)
if(NOT CPACK_GENERATOR STREQUAL last)
  message(STATUS "Kept in ${unpublished} until ${last}, the last kind of package, is made: "
    "${CPACK_PACKAGE_FILES}")
  return()
endif()
file(STRINGS ${unpublished}/packages run)
foreach(generator IN LISTS CPACK_CONSOLE_BASICS_GENERATORS)
  if(NOT "made ${generator}" IN_LIST run)
    list(JOIN CPACK_CONSOLE_BASICS_GENERATORS ", " kinds)
    message(FATAL_ERROR "This run made no ${generator} package: a release is every kind "
      "of package at once (${kinds}), made by cpack without -G. Nothing is published, "
      "and ${output} stays as it was.")
  endif()
endforeach()
# A generator of the run that started and made nothing failed: cpack may
# go on to the next, but the run publishes nothing.
foreach(line IN LISTS run)
  if(line MATCHES "^started (.*)$")
    set(generator ${CMAKE_MATCH_1})
    if(NOT "made ${generator}" IN_LIST run)
      message(FATAL_ERROR "The ${generator} packages of this run were not made: "
        "nothing is published, and ${output} stays as it was.")
    endif()
  endif()
endforeach()

# Every package of the run, in one list that sha256sum -c reads.
list(FILTER run INCLUDE REGEX "^package ")
list(TRANSFORM run REPLACE "^package " "")
set(packages ${run})
list(SORT packages)
set(sums "")
foreach(name IN LISTS packages)
  file(SHA256 ${unpublished}/${name} hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
set(sums_name SHA256SUMS)
file(WRITE ${unpublished}/${sums_name} "${sums}")
openpgp_sign(${unpublished}/${sums_name})

# With the setup, the manifests that winget needs of it: they go out with
# it, or not at all, beside the packages but not among them (they are
# copied into a submission to winget, not downloaded), so neither in
# SHA256SUMS nor signed; they hold the setup's own hash.
set(manifests "")
set(extras "")
foreach(name IN LISTS packages)
  if(name MATCHES "-setup[.]exe$")
    include(${CMAKE_CURRENT_LIST_DIR}/winget.cmake)
    write_winget_manifests(${unpublished}/${name} ${unpublished})
    list(APPEND extras ${WINGET_MANIFESTS})
    set(manifests ", and the winget manifests of ${name}")
  endif()
endforeach()

# Before anything moves, what the run publishes is read back (check_written).
check_written(${unpublished}/${sums_name} "${sums}")
foreach(name IN LISTS packages)
  set(hash "")
  if(EXISTS ${unpublished}/${name})
    file(SHA256 ${unpublished}/${name} hash)
  endif()
  if(NOT sums MATCHES "(^|\n)${hash}  ")
    message(FATAL_ERROR "Nothing is published: ${unpublished}/${name} is not the package "
      "that ${sums_name} lists.\n${output} is as it was.")
  endif()
  check_written(${unpublished}/${name}.sha256 "${hash}  ${name}\n")
  if(OPENPGP_SIGNING AND NOT EXISTS ${unpublished}/${name}.asc)
    message(FATAL_ERROR "Nothing is published: ${name} has no signature.\n${output} is as it "
      "was.")
  endif()
endforeach()

# What the run made, and beside each what it made of it. They are first
# copied into a hidden folder inside the output folder, on its file system,
# so that each can then be renamed over the file of its name there: no file
# is deleted before its replacement stands in its place. Were a rename to
# fail, those already made are undone from the copies of the old files kept
# beside them, and the run stops with the output folder as it was. Only
# once every file is in its place do the stale ones go: a signature left by
# an earlier run beside a file that this run does not sign signs other
# bytes.
set(made ${sums_name})
if(OPENPGP_SIGNING)
  list(APPEND made ${sums_name}.asc)
endif()
foreach(name IN LISTS packages)
  list(APPEND made ${name} ${name}.sha256)
  if(OPENPGP_SIGNING)
    list(APPEND made ${name}.asc)
  endif()
endforeach()
list(APPEND made ${extras})
list(SORT made)
check_still_ours()
file(MAKE_DIRECTORY ${output})
set(staging ${output}/.console_basics-publishing)
set(kept ${staging}/.old)
file(REMOVE_RECURSE ${staging})
file(MAKE_DIRECTORY ${kept})

function(stop_publishing why)
  file(REMOVE_RECURSE ${staging})
  message(FATAL_ERROR "Nothing is published: ${why}\n${output} is as it was.")
endfunction()

foreach(name IN LISTS made)
  file(COPY_FILE ${unpublished}/${name} ${staging}/${name} RESULT copied)
  if(NOT copied STREQUAL "0")
    stop_publishing("${name} could not be copied into ${staging}: ${copied}")
  endif()
endforeach()
set(replaced "")
set(added "")
foreach(name IN LISTS made)
  set(had NO)
  set(renamed 0)
  if(EXISTS ${output}/${name} OR IS_SYMLINK ${output}/${name})
    set(had YES)
    file(CREATE_LINK ${output}/${name} ${kept}/${name} RESULT linked COPY_ON_ERROR)
    if(NOT linked STREQUAL "0")
      set(renamed "the old one could not be kept: ${linked}")
    endif()
  endif()
  if(renamed STREQUAL "0")
    file(RENAME ${staging}/${name} ${output}/${name} RESULT renamed)
  endif()
  if(NOT renamed STREQUAL "0")
    # Undone: the old files back in their places, the new ones that had
    # none taken away.
    set(not_undone "")
    foreach(old IN LISTS replaced)
      file(RENAME ${kept}/${old} ${output}/${old} RESULT undone)
      if(NOT undone STREQUAL "0")
        list(APPEND not_undone ${old})
      endif()
    endforeach()
    foreach(new IN LISTS added)
      file(REMOVE ${output}/${new})
      if(EXISTS ${output}/${new})
        list(APPEND not_undone ${new})
      endif()
    endforeach()
    if(not_undone)
      # The old files that could not go back stay where they were kept.
      list(JOIN not_undone ", " not_undone)
      message(FATAL_ERROR "Nothing is published: ${name} could not take its place in "
        "${output}: ${renamed}. These files of ${output} could not be put back as they "
        "were: ${not_undone}; the old ones are in ${kept}.")
    endif()
    stop_publishing("${name} could not take its place in ${output}: ${renamed}")
  endif()
  if(had)
    list(APPEND replaced ${name})
  else()
    list(APPEND added ${name})
  endif()
endforeach()
foreach(name IN LISTS made)
  if(NOT name MATCHES "[.](sha256|asc)$" AND NOT EXISTS ${unpublished}/${name}.asc)
    file(REMOVE ${output}/${name}.asc)
  endif()
endforeach()
file(REMOVE_RECURSE ${staging})
list(JOIN packages ", " packages)
set(said "Published in ${output}: ${packages}, each with its .sha256, and ${sums_name}${manifests}")
if(OPENPGP_SIGNING)
  string(APPEND said ", each signed (.asc) with the OpenPGP key $ENV{OPENPGP_SIGNING_KEY}")
endif()
message(STATUS "${said}.")
