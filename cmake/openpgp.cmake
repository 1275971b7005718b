# OpenPGP signatures of the packages, with gpg, when the environment asks
# for them: OPENPGP_SIGNING is true when OPENPGP_SIGNING_KEY is set, the
# fingerprint of a key in GNUPGHOME's keyring (or gpg's own home), and then
#
#   openpgp_sign(<file>)
#
# writes <file>.asc beside it, a detached signature in ASCII armour;
# otherwise it does nothing. gpg reads no options file, so that nothing in
# the signer's gpg.conf changes what is signed or with what; it takes the
# key by its fingerprint alone ("<fingerprint>!": not a subkey of its
# choosing), and the signature is kept only when gpg's status says that
# that key made it. A signing that fails deletes the file and stops.
#
#   openpgp_problem(<out> [RELEASE])
#
# sets <out> to why the environment cannot sign, or to nothing; with
# RELEASE, also when the keyring holds no secret key of that fingerprint,
# as gpg lists them with the options it signs with, or when that key does
# not sign (a key for certifying alone, a card that is not there): it
# signs this file, and keeps nothing of it. gpg is given GPG_SECONDS for
# each signature: a card that waits for a touch or a PIN that nothing
# gives fails the run, naming the file.

set(OPENPGP_SIGNING NO)
if(NOT "$ENV{OPENPGP_SIGNING_KEY}" STREQUAL "")
  set(OPENPGP_SIGNING YES)
endif()
find_program(GPG gpg)
set(GPG_SECONDS 120)

# Signs <file> (or, with no <into>, writes nothing) with the key; sets
# <status> to 0 once gpg's status says that the key made the signature,
# and <said> to what gpg said otherwise.
function(gpg_sign file into status_out said_out)
  string(TOUPPER "$ENV{OPENPGP_SIGNING_KEY}" key)
  set(output ${into})
  if(into STREQUAL "")
    set(output -)
  endif()
  execute_process(COMMAND ${GPG} --no-options --batch --yes --status-fd 2
      --local-user "${key}!" --digest-algo SHA256 --armor --detach-sign
      --output ${output} ${file}
    TIMEOUT ${GPG_SECONDS}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE said)
  if(status EQUAL 0 AND NOT said MATCHES "\\[GNUPG:\\] SIG_CREATED D [^\n]* ${key}\n")
    string(REGEX MATCH "SIG_CREATED[^\n]*" created "${said}")
    set(status 1)
    set(said "gpg's status does not say that the key ${key} made the signature: ${created}")
  elseif(NOT status MATCHES "^[0-9]+$")
    set(said "gpg did not sign within ${GPG_SECONDS} s (${status})")
  endif()
  # Not its status lines: what a person reads.
  string(REGEX REPLACE "\\[GNUPG:\\][^\n]*\n?" "" said "${said}")
  set(${status_out} "${status}" PARENT_SCOPE)
  set(${said_out} "${said}" PARENT_SCOPE)
endfunction()

function(openpgp_problem out)
  set(key "$ENV{OPENPGP_SIGNING_KEY}")
  set(problem "")
  if(key STREQUAL "")
    set(problem "OPENPGP_SIGNING_KEY is not set")
  endif()
  string(LENGTH "${key}" length)
  if(problem STREQUAL "" AND NOT (key MATCHES "^[0-9A-Fa-f]+$"
      AND (length EQUAL 40 OR length EQUAL 64)))
    set(problem "OPENPGP_SIGNING_KEY is ${key}, not the key's whole fingerprint "
      "(the fpr line of gpg --with-colons --list-secret-keys)")
  elseif(problem STREQUAL "" AND NOT GPG)
    set(problem "gpg is not installed (Debian package gnupg)")
  endif()
  if(problem STREQUAL "" AND ARGV1 STREQUAL "RELEASE")
    string(TOUPPER "${key}" key)
    execute_process(COMMAND ${GPG} --no-options --batch --with-colons --list-secret-keys
        "${key}"
      RESULT_VARIABLE status OUTPUT_VARIABLE listed ERROR_QUIET)
    string(TOUPPER "${listed}" listed)
    if(NOT status EQUAL 0 OR NOT listed MATCHES "(^|\n)FPR:+${key}:")
      set(home "$ENV{GNUPGHOME}")
      if(home STREQUAL "")
        set(home "gpg's own home (GNUPGHOME is not set)")
      endif()
      set(problem "OPENPGP_SIGNING_KEY is ${key}, of which the keyring in ${home} holds "
        "no secret key (gpg --list-secret-keys ${key})")
    else()
      gpg_sign(${CMAKE_CURRENT_FUNCTION_LIST_FILE} "" status said)
      if(NOT status EQUAL 0)
        string(STRIP "${said}" said)
        set(problem "the OpenPGP key ${key} does not sign: ${said}")
      endif()
    endif()
  endif()
  string(CONCAT problem ${problem})
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

function(openpgp_sign file)
  if(NOT OPENPGP_SIGNING)
    return()
  endif()
  cmake_path(GET file FILENAME name)
  openpgp_problem(said)
  set(status 1)
  if(said STREQUAL "")
    file(REMOVE ${file}.asc)
    gpg_sign(${file} ${file}.asc status said)
  endif()
  if(NOT status EQUAL 0)
    file(REMOVE ${file}.asc ${file})
    string(CONCAT said ${said})
    string(STRIP "${said}" said)
    message(FATAL_ERROR "Cannot sign ${name} with the OpenPGP key "
      "$ENV{OPENPGP_SIGNING_KEY}:\n${said}")
  endif()
endfunction()
