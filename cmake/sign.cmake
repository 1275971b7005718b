# Authenticode signing of the Windows files that ship, with osslsigncode,
# when the environment asks for it: SIGNING is true when CODE_SIGNING_CERT
# or CODE_SIGNING_KEY is set, and then
#
#   sign_file(<file> <release time>)
#
# signs <file> in place; otherwise it does nothing. A signing that fails
# deletes the file and stops, so that no unsigned file stands where a
# signed one should. Run as a script, it signs one file:
#
#   cmake -DFILE=<file> -DRELEASE_TIME=<seconds since 1970> -P sign.cmake
#
# CODE_SIGNING_CERT        the certificate: a file, or a PKCS#11 URI
# CODE_SIGNING_KEY         the key: a file, or a PKCS#11 URI
# CODE_SIGNING_PKCS11_MODULE  the token's PKCS#11 module, for a URI
# CODE_SIGNING_PIN         the token's PIN, or the key file's passphrase
# CODE_SIGNING_TIMESTAMP_URL  an RFC 3161 time-stamp service, or none
#
# Without a time-stamp service, the signature states SOURCE_DATE_EPOCH, or
# the release time, as its time: the same sources, key and certificate give
# the same bytes. The PIN goes to osslsigncode through a pipe from a shell
# that reads it from the environment: it is on no command line.

set(SIGNING NO)
if(DEFINED ENV{CODE_SIGNING_CERT} OR DEFINED ENV{CODE_SIGNING_KEY})
  set(SIGNING YES)
endif()

# Stops, with why, and takes away the file that could not be signed.
function(refuse_to_sign file why)
  file(REMOVE ${file} ${file}.signing)
  message(FATAL_ERROR "Cannot sign ${file}: ${why}\nIt is deleted, so that no unsigned "
    "file stands in its place.")
endfunction()

function(sign_file file release_time)
  if(NOT SIGNING)
    return()
  endif()

  foreach(variable IN ITEMS CODE_SIGNING_CERT CODE_SIGNING_KEY)
    if("$ENV{${variable}}" STREQUAL "")
      refuse_to_sign(${file}
        "${variable} is not set: set both the certificate and the key, or neither.")
    endif()
  endforeach()
  find_program(OSSLSIGNCODE osslsigncode)
  if(NOT OSSLSIGNCODE)
    refuse_to_sign(${file} "osslsigncode is not installed (Debian package osslsigncode).")
  endif()

  # The URIs are passed quoted: they hold semicolons.
  set(cert "$ENV{CODE_SIGNING_CERT}")
  set(key "$ENV{CODE_SIGNING_KEY}")
  set(arguments -h sha256)
  set(cert_option -certs)
  if(cert MATCHES "^pkcs11:" OR key MATCHES "^pkcs11:")
    set(module "$ENV{CODE_SIGNING_PKCS11_MODULE}")
    if(module STREQUAL "")
      refuse_to_sign(${file}
        "a PKCS#11 URI needs CODE_SIGNING_PKCS11_MODULE, the token's module.")
    elseif(NOT EXISTS "${module}")
      refuse_to_sign(${file}
        "the token's module ${module} is not there: is its software installed?")
    endif()
    # osslsigncode finds OpenSSL's pkcs11 engine itself: 2.5 fails when
    # told where it is.
    list(APPEND arguments -pkcs11module "${module}")
  endif()
  if(cert MATCHES "^pkcs11:")
    set(cert_option -pkcs11cert)
  endif()
  foreach(part IN ITEMS CERT KEY)
    if(NOT "$ENV{CODE_SIGNING_${part}}" MATCHES "^pkcs11:"
        AND NOT EXISTS "$ENV{CODE_SIGNING_${part}}")
      refuse_to_sign(${file}
        "CODE_SIGNING_${part} names $ENV{CODE_SIGNING_${part}}, which is not there.")
    endif()
  endforeach()

  if(NOT "$ENV{CODE_SIGNING_TIMESTAMP_URL}" STREQUAL "")
    list(APPEND arguments -ts "$ENV{CODE_SIGNING_TIMESTAMP_URL}")
  elseif(DEFINED ENV{SOURCE_DATE_EPOCH})
    list(APPEND arguments -time "$ENV{SOURCE_DATE_EPOCH}")
  else()
    list(APPEND arguments -time "${release_time}")
  endif()

  set(pin)
  if(DEFINED ENV{CODE_SIGNING_PIN})
    set(pin COMMAND sh -c "printf %s \"$CODE_SIGNING_PIN\"")
    list(APPEND arguments -readpass /dev/stdin)
  endif()
  file(REMOVE ${file}.signing)
  execute_process(${pin} COMMAND ${OSSLSIGNCODE} sign ${arguments}
      ${cert_option} "${cert}" -key "${key}" -in ${file} -out ${file}.signing
    RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT status EQUAL 0 OR NOT EXISTS ${file}.signing)
    # What osslsigncode says, without OpenSSL's stack of errors under it.
    string(REGEX REPLACE "[\r\n]+" "\n" said "\n${said}")
    string(REGEX REPLACE "\n[0-9A-F]+:error:[^\n]*" "" said "${said}")
    string(STRIP "${said}" said)
    refuse_to_sign(${file} "osslsigncode says:\n${said}")
  endif()
  file(RENAME ${file}.signing ${file})
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  sign_file("${FILE}" "${RELEASE_TIME}")
endif()
