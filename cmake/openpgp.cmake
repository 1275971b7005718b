# Run by cpack once it has made a generator's packages (CPACK_POST_BUILD_
# SCRIPTS): with OPENPGP_SIGNING_KEY set, the id of a key in GNUPGHOME's
# keyring, it signs each package with gpg into <package>.asc beside it, a
# detached signature in ASCII armour. A signing that fails stops cpack and
# takes the package away with it, so that no package goes out unsigned
# from a signed release.

if("$ENV{OPENPGP_SIGNING_KEY}" STREQUAL "")
  return()
endif()
find_program(GPG gpg)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  # CPack's External generator lists its own description of the packages.
  if(package MATCHES "[.]json$")
    continue()
  endif()
  cmake_path(GET package FILENAME name)
  set(signature ${CPACK_OUTPUT_FILE_PREFIX}/${name}.asc)
  file(REMOVE ${signature})
  set(status 1)
  set(said "gpg is not installed (Debian package gnupg).")
  if(GPG)
    execute_process(COMMAND ${GPG} --batch --yes --local-user "$ENV{OPENPGP_SIGNING_KEY}"
        --armor --detach-sign --output ${signature} ${package}
      RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
  endif()
  if(NOT status EQUAL 0)
    file(REMOVE ${signature} ${package})
    string(STRIP "${said}" said)
    message(FATAL_ERROR "Cannot sign ${name} with the OpenPGP key "
      "$ENV{OPENPGP_SIGNING_KEY}:\n${said}")
  endif()
endforeach()
