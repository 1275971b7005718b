# Authenticode signing of the Windows files that ship, with osslsigncode,
# when the environment asks for it: SIGNING is true when CODE_SIGNING_CERT
# or CODE_SIGNING_KEY is set, and then
#
#   sign_file(<file> <release time>)
#
# signs <file> in place and says with what; otherwise it does nothing. A
# signing that fails deletes the file and stops, so that no unsigned file
# stands where a signed one should. Run as a script, it signs one file:
#
#   cmake -DFILE=<file> -DRELEASE_TIME=<seconds since 1970>
#         [-DSIGNED_NAME=<product> -DSIGNED_URL=<web address>] -P sign.cmake
#
#   code_signing_problem(<out> [RELEASE])
#
# sets <out> to why the environment cannot sign (each reason on a line of
# its own, naming the variable), or to nothing; with RELEASE, also when a
# release's signatures would lack what they need (a time stamp, the
# chain), or when a token would ask for a PIN that nothing gives
# (CODE_SIGNING_PIN_FILE).
#
# CODE_SIGNING_CERT        the certificate: a file, or a PKCS#11 URI
# CODE_SIGNING_KEY         the key: a file, or a PKCS#11 URI
# CODE_SIGNING_CHAIN       a PEM file of the intermediate certificates between
#                          the certificate and its root, which every
#                          signature carries
# CODE_SIGNING_PKCS11_MODULE  the token's PKCS#11 module, for a URI
# CODE_SIGNING_PIN_FILE    a file that holds the token's PIN, or the key
#                          file's passphrase, which only osslsigncode is told of
# CODE_SIGNING_TIMESTAMP_URL  RFC 3161 time-stamp services, separated by
#                          blanks or ";", tried in order, or none
# CODE_SIGNING_TIMESTAMP_SECONDS  how long a signature may take, its
#                          time-stamp included, before the next service is
#                          tried: 1 to 600, 30 if unset
#
# Without a time-stamp service, the signature states SOURCE_DATE_EPOCH, or
# the release time, as its time: the same sources, key and certificate give
# the same bytes. CODE_SIGNING_PIN is refused: in the environment, the PIN
# would reach every program of the run, the tests' included.

set(SIGNING NO)
if(DEFINED ENV{CODE_SIGNING_CERT} OR DEFINED ENV{CODE_SIGNING_KEY})
  set(SIGNING YES)
endif()
set(TIMESTAMP_SECONDS 30)
if(DEFINED ENV{CODE_SIGNING_TIMESTAMP_SECONDS})
  set(TIMESTAMP_SECONDS "$ENV{CODE_SIGNING_TIMESTAMP_SECONDS}")
endif()
# What the signatures say the files are, as Windows shows it when it asks
# whether to run one: the product's name and its web address, which the
# caller sets (SIGNED_NAME, SIGNED_URL) before it includes this script.

# The time-stamp services, in the order they are tried.
function(timestamp_services out)
  string(REGEX REPLACE "[ \t\n;]+" ";" services "$ENV{CODE_SIGNING_TIMESTAMP_URL}")
  list(REMOVE_ITEM services "")
  set(${out} ${services} PARENT_SCOPE)
endfunction()

function(code_signing_problem out)
  set(problem "")
  foreach(variable IN ITEMS CODE_SIGNING_CERT CODE_SIGNING_KEY)
    if("$ENV{${variable}}" STREQUAL "")
      string(APPEND problem "\n${variable} is not set: set both the certificate and the "
        "key, or neither")
    elseif(NOT "$ENV{${variable}}" MATCHES "^pkcs11:" AND NOT EXISTS "$ENV{${variable}}")
      string(APPEND problem "\n${variable} names $ENV{${variable}}, which is not there")
    endif()
  endforeach()
  if("$ENV{CODE_SIGNING_CERT}$ENV{CODE_SIGNING_KEY}" MATCHES "pkcs11:")
    set(module "$ENV{CODE_SIGNING_PKCS11_MODULE}")
    if(module STREQUAL "")
      string(APPEND problem "\nCODE_SIGNING_PKCS11_MODULE is not set: a PKCS#11 URI needs "
        "the token's module")
    elseif(NOT EXISTS "${module}")
      string(APPEND problem "\nthe token's module ${module} is not there: is its software "
        "installed?")
    endif()
  endif()
  # A PIN in the URI would stand on osslsigncode's command line, and in
  # what the run says it signed with: the URI is not repeated here.
  foreach(variable IN ITEMS CODE_SIGNING_CERT CODE_SIGNING_KEY)
    if("$ENV{${variable}}" MATCHES "^pkcs11:.*pin-value=")
      string(APPEND problem "\n${variable} holds a PIN (pin-value=): take it out of the "
        "URI and put it in a file that CODE_SIGNING_PIN_FILE names, which only osslsigncode "
        "is told of")
    endif()
  endforeach()
  if(ARGV1 STREQUAL "RELEASE" AND "$ENV{CODE_SIGNING_CERT}$ENV{CODE_SIGNING_KEY}" MATCHES "pkcs11:"
      AND "$ENV{CODE_SIGNING_PIN_FILE}" STREQUAL "")
    string(APPEND problem "\nCODE_SIGNING_PIN_FILE is not set: the token's PIN is read "
      "from the file it names, and a release is not left to wait for a PIN that nothing "
      "gives")
  endif()
  # A certificate file may carry its chain itself, after the certificate.
  set(certificates 1)
  if(EXISTS "$ENV{CODE_SIGNING_CERT}" AND NOT IS_DIRECTORY "$ENV{CODE_SIGNING_CERT}")
    file(STRINGS "$ENV{CODE_SIGNING_CERT}" certificates REGEX "-----BEGIN CERTIFICATE-----")
    list(LENGTH certificates certificates)
  endif()
  if(ARGV1 STREQUAL "RELEASE" AND "$ENV{CODE_SIGNING_CHAIN}" STREQUAL ""
      AND certificates LESS 2)
    string(APPEND problem "\nCODE_SIGNING_CHAIN is not set: a code-signing certificate "
      "is issued by an intermediate, which each signature carries so that Windows finds "
      "the way to a root it trusts")
  endif()
  if(NOT "$ENV{CODE_SIGNING_CHAIN}" STREQUAL "" AND NOT EXISTS "$ENV{CODE_SIGNING_CHAIN}")
    string(APPEND problem "\nCODE_SIGNING_CHAIN names $ENV{CODE_SIGNING_CHAIN}, which is "
      "not there")
  endif()
  if(DEFINED ENV{CODE_SIGNING_PIN})
    string(APPEND problem "\nCODE_SIGNING_PIN is set: put the PIN in a file that "
      "CODE_SIGNING_PIN_FILE names, which only osslsigncode is told of; in the environment "
      "every program of the run would see it, the tests' included")
  endif()
  if(NOT "$ENV{CODE_SIGNING_PIN_FILE}" STREQUAL "" AND NOT EXISTS "$ENV{CODE_SIGNING_PIN_FILE}")
    # Not repeated: it may be the PIN itself, set where its file belongs.
    string(APPEND problem "\nCODE_SIGNING_PIN_FILE does not name a file that is there")
  endif()
  # OpenSSL would ask the terminal for the passphrase of a key file that
  # has one, and wait.
  set(key "$ENV{CODE_SIGNING_KEY}")
  if("$ENV{CODE_SIGNING_PIN_FILE}" STREQUAL "" AND NOT key MATCHES "^pkcs11:"
      AND EXISTS "${key}" AND NOT IS_DIRECTORY "${key}")
    file(STRINGS "${key}" encrypted LIMIT_COUNT 1 REGEX "ENCRYPTED")
    if(encrypted)
      string(APPEND problem "\nCODE_SIGNING_KEY is a key file with a passphrase, and "
        "CODE_SIGNING_PIN_FILE is not set: put the passphrase in a file that it names")
    endif()
  endif()
  if(NOT TIMESTAMP_SECONDS MATCHES "^[1-9][0-9]?[0-9]?$" OR TIMESTAMP_SECONDS GREATER 600)
    string(APPEND problem "\nCODE_SIGNING_TIMESTAMP_SECONDS is \"${TIMESTAMP_SECONDS}\": "
      "set it to whole seconds from 1 to 600, or leave it unset for 30")
  endif()
  find_program(OSSLSIGNCODE osslsigncode)
  if(NOT OSSLSIGNCODE)
    string(APPEND problem "\nosslsigncode is not installed (Debian package osslsigncode)")
  endif()
  timestamp_services(services)
  if(ARGV1 STREQUAL "RELEASE" AND NOT services)
    string(APPEND problem "\nCODE_SIGNING_TIMESTAMP_URL is not set: a release's signatures "
      "are time-stamped, so that Windows still trusts them once the certificate has expired")
  endif()
  string(STRIP "${problem}" problem)
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# Stops, with why, and takes away the file that could not be signed.
function(refuse_to_sign file why)
  file(REMOVE ${file} ${file}.signing)
  message(FATAL_ERROR "Cannot sign ${file}: ${why}\nIt is deleted, so that no unsigned "
    "file stands in its place.")
endfunction()

# What osslsigncode said, without OpenSSL's stack of errors under it.
function(osslsigncode_said out said)
  string(REGEX REPLACE "[\r\n]+" "\n" said "\n${said}")
  string(REGEX REPLACE "\n[0-9A-F]+:error:[^\n]*" "" said "${said}")
  string(STRIP "${said}" said)
  set(${out} "${said}" PARENT_SCOPE)
endfunction()

function(sign_file file release_time)
  if(NOT SIGNING)
    return()
  endif()
  code_signing_problem(problem)
  if(NOT problem STREQUAL "")
    refuse_to_sign(${file} "${problem}.")
  endif()

  # The URIs are passed quoted: they hold semicolons.
  set(cert "$ENV{CODE_SIGNING_CERT}")
  set(key "$ENV{CODE_SIGNING_KEY}")
  set(arguments -h sha256)
  if(NOT SIGNED_NAME STREQUAL "")
    list(APPEND arguments -n "${SIGNED_NAME}")
  endif()
  if(NOT SIGNED_URL STREQUAL "")
    list(APPEND arguments -i "${SIGNED_URL}")
  endif()
  set(cert_option -certs)
  if(cert MATCHES "^pkcs11:" OR key MATCHES "^pkcs11:")
    # osslsigncode finds OpenSSL's pkcs11 engine itself: 2.5 fails when
    # told where it is.
    list(APPEND arguments -pkcs11module "$ENV{CODE_SIGNING_PKCS11_MODULE}")
  endif()
  if(cert MATCHES "^pkcs11:")
    set(cert_option -pkcs11cert)
  endif()
  set(with "the certificate ${cert} and the key ${key}")
  if(NOT "$ENV{CODE_SIGNING_CHAIN}" STREQUAL "")
    list(APPEND arguments -ac "$ENV{CODE_SIGNING_CHAIN}")
    string(APPEND with ", with the chain $ENV{CODE_SIGNING_CHAIN}")
  endif()
  if(NOT "$ENV{CODE_SIGNING_PIN_FILE}" STREQUAL "")
    list(APPEND arguments -readpass "$ENV{CODE_SIGNING_PIN_FILE}")
  endif()

  # Each time-stamp service in turn, each given TIMESTAMP_SECONDS; without
  # one, a single try that states the release's time.
  timestamp_services(services)
  set(tries ${services})
  if(NOT services)
    set(tries "none")
  endif()
  set(failures "")
  foreach(service IN LISTS tries)
    if(service STREQUAL "none")
      set(stated "${release_time}")
      if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(stated "$ENV{SOURCE_DATE_EPOCH}")
      endif()
      set(time -time "${stated}")
    else()
      set(time -ts "${service}")
    endif()
    file(REMOVE ${file}.signing)
    execute_process(COMMAND ${OSSLSIGNCODE} sign ${arguments} ${time}
        ${cert_option} "${cert}" -key "${key}" -in ${file} -out ${file}.signing
      RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said
      TIMEOUT ${TIMESTAMP_SECONDS})
    if(status EQUAL 0 AND EXISTS ${file}.signing)
      file(RENAME ${file}.signing ${file})
      if(service STREQUAL "none")
        message(STATUS "Signed ${file} with ${with}, stating the time ${stated}")
      else()
        message(STATUS "Signed ${file} with ${with}, time-stamped by ${service}")
      endif()
      return()
    endif()
    if(status MATCHES "timeout")
      set(said "no answer within ${TIMESTAMP_SECONDS} s")
      if(service STREQUAL "none")
        refuse_to_sign(${file} "osslsigncode did not end within ${TIMESTAMP_SECONDS} s.")
      endif()
    else()
      osslsigncode_said(said "${said}")
      # Only a service that failed is worth the next one's try.
      if(service STREQUAL "none" OR NOT said MATCHES "HTTP failure|timestamping failed")
        refuse_to_sign(${file} "osslsigncode says:\n${said}")
      endif()
    endif()
    string(APPEND failures "\nthe time-stamp service ${service}: ${said}")
  endforeach()
  refuse_to_sign(${file} "no time-stamp service signed it:${failures}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  sign_file("${FILE}" "${RELEASE_TIME}")
endif()
