# Takes the programs out of the setup program, as it installs them, into
# <out>/bin/, for the setup cases to compare what they find installed
# with: the setup carries them signed when the release was signed, and the
# build tree keeps them unsigned. Each must be the one the build made:
# byte for byte when the setup carries it unsigned, or, when it carries it
# signed, once `osslsigncode remove-signature` has taken the signature
# away. It says which, for each program.
#
#   cmake -DSEVEN_ZIP=<7z> -DOSSLSIGNCODE=<osslsigncode or empty>
#         -DSETUP=<setup.exe> -DOUT=<folder> -DBUILT=<dir of the .exe files>
#         -DPROGRAMS=<name;...> -P carried_programs.cmake

set(payload "$PLUGINSDIR/payload")
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${SEVEN_ZIP} x -y -o${OUT}/setup ${SETUP} "${payload}/bin/*"
  RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "7z could not read the programs out of ${SETUP}:\n${said}")
endif()

foreach(program IN LISTS PROGRAMS)
  set(carried "${OUT}/setup/${payload}/bin/${program}.exe")
  set(built ${BUILT}/${program}.exe)
  if(NOT EXISTS "${carried}")
    message(FATAL_ERROR "${SETUP} carries no bin/${program}.exe")
  endif()
  file(SHA256 "${carried}" carried_hash)
  file(SHA256 ${built} built_hash)
  if(carried_hash STREQUAL built_hash)
    message(STATUS "bin/${program}.exe: the setup carries it unsigned, as the build made it")
  elseif(NOT OSSLSIGNCODE)
    message(FATAL_ERROR "bin/${program}.exe in the setup is not the one built, and "
      "osslsigncode (Debian package osslsigncode) is not there to take a signature off it.")
  else()
    set(unsigned ${OUT}/${program}.unsigned.exe)
    execute_process(COMMAND ${OSSLSIGNCODE} remove-signature -in "${carried}" -out ${unsigned}
      RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "bin/${program}.exe in the setup is not the one built, and carries "
        "no signature to take off: osslsigncode says\n${said}")
    endif()
    file(SHA256 ${unsigned} unsigned_hash)
    if(NOT unsigned_hash STREQUAL built_hash)
      message(FATAL_ERROR "bin/${program}.exe in the setup, its signature removed, is not "
        "the one built.")
    endif()
    file(REMOVE ${unsigned})
    message(STATUS "bin/${program}.exe: the setup carries it signed; with its signature "
      "removed (osslsigncode remove-signature) it is the one the build made")
  endif()
  file(COPY "${carried}" DESTINATION ${OUT}/bin)
endforeach()
file(REMOVE_RECURSE ${OUT}/setup)
