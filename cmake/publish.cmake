# Run by cpack once it has made a generator's packages (CPACK_POST_BUILD_
# SCRIPTS). A release is whole or absent: each package is kept, with its
# checksum and, when the environment asks for it, its OpenPGP signature,
# in a folder of the run's own (cmake/cpack_generators.cmake empties it as
# the run starts), and only once the last kind of package of the run is
# made do they all move, with SHA256SUMS and its signature, into the
# folder that the packages go to. A run that fails before then leaves that
# folder as it was.

include(${CMAKE_CURRENT_LIST_DIR}/openpgp.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/sign.cmake)

set(unpublished ${CPACK_CONSOLE_BASICS_UNPUBLISHED})
set(output ${CPACK_CONSOLE_BASICS_OUTPUT})

# Writes <file>.sha256 as sha256sum writes its line: the hash, two blanks
# and the file's name.
function(write_checksum file into)
  cmake_path(GET file FILENAME name)
  file(SHA256 ${file} hash)
  file(WRITE ${into}/${name}.sha256 "${hash}  ${name}\n")
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  cmake_path(GET package FILENAME name)
  file(COPY_FILE ${package} ${unpublished}/${name})
  write_checksum(${package} ${unpublished})
  # CPack's External generator lists its own description of the packages:
  # it goes beside them, but it is not one.
  if(NOT name MATCHES "[.]json$")
    openpgp_sign(${unpublished}/${name})
    file(APPEND ${unpublished}/packages "package ${name}\n")
  endif()
endforeach()
file(APPEND ${unpublished}/packages "made ${CPACK_GENERATOR}\n")

list(GET CPACK_CONSOLE_BASICS_GENERATORS -1 last)
if(NOT CPACK_GENERATOR STREQUAL last)
  message(STATUS "Kept in ${unpublished} until the run's last package (${last}) is made: "
    "${CPACK_PACKAGE_FILES}")
  return()
endif()

# A generator of the run that started and made nothing failed: cpack may
# go on to the next, but the run publishes nothing.
file(STRINGS ${unpublished}/packages run)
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
file(WRITE ${unpublished}/SHA256SUMS "${sums}")
openpgp_sign(${unpublished}/SHA256SUMS)

# With the setup, the manifests that winget needs of it: they go out with
# it, or not at all, beside the packages but not among them (they are
# copied into a submission to winget, not downloaded), so neither in
# SHA256SUMS nor signed; they hold the setup's own hash.
set(manifests "")
foreach(name IN LISTS packages)
  if(name MATCHES "-setup[.]exe$")
    include(${CMAKE_CURRENT_LIST_DIR}/winget.cmake)
    write_winget_manifests(${unpublished}/${name} ${unpublished})
    set(manifests ", and the winget manifests of ${name}")
  endif()
endforeach()

# What the run made, and beside each what it made of it; a signature left
# from an earlier run beside a file of the same name goes, as it signs
# other bytes.
file(GLOB made LIST_DIRECTORIES false RELATIVE ${unpublished} ${unpublished}/*)
list(REMOVE_ITEM made packages)
file(MAKE_DIRECTORY ${output})
foreach(name IN LISTS made)
  if(NOT name MATCHES "[.](sha256|asc)$" AND NOT EXISTS ${unpublished}/${name}.asc)
    file(REMOVE ${output}/${name}.asc)
  endif()
endforeach()
foreach(name IN LISTS made)
  file(REMOVE ${output}/${name})
  file(RENAME ${unpublished}/${name} ${output}/${name})
endforeach()
list(JOIN packages ", " packages)
set(said "Published in ${output}: ${packages}, each with its .sha256, and SHA256SUMS${manifests}")
if(OPENPGP_SIGNING)
  string(APPEND said ", each signed (.asc) with the OpenPGP key $ENV{OPENPGP_SIGNING_KEY}")
endif()
message(STATUS "${said}.")
