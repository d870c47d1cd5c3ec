# Authenticode signing of the shipped programs, for publishers.
#
# Off by default: with LORN_SIGN_CERT empty, lorn_sign_target() does nothing
# and osslsigncode is not needed. With LORN_SIGN_CERT set, each program given
# to lorn_sign_target(<target>) is signed by scripts/sign.sh (SHA-256) right
# after it is linked.
#
#   LORN_SIGN_CERT       PKCS#12 file (.pfx/.p12), or a PEM certificate (chain)
#                        together with LORN_SIGN_KEY
#   LORN_SIGN_KEY        PEM private key for a PEM LORN_SIGN_CERT
#   LORN_SIGN_PASS_ENV   name of the environment variable that holds the
#                        password when the build runs
#   LORN_SIGN_PASS_FILE  or: a file holding the password
#   LORN_SIGN_TIMESTAMP  RFC 3161 time-stamp server URL (optional)
#
# The password itself never enters the cache or a build file: the build
# keeps only the variable's name or the file's path, and sign.sh hands the
# password to osslsigncode through a private file, not its command line.
include_guard(GLOBAL)

set(LORN_SIGN_CERT "" CACHE FILEPATH
  "Sign launcher.exe and lorntool.exe with this certificate (.pfx, or PEM with LORN_SIGN_KEY); empty: unsigned")
set(LORN_SIGN_KEY "" CACHE FILEPATH "PEM private key for a PEM LORN_SIGN_CERT")
set(LORN_SIGN_PASS_ENV "" CACHE STRING
  "Name of the environment variable holding the signing password at build time")
set(LORN_SIGN_PASS_FILE "" CACHE FILEPATH "File holding the signing password")
set(LORN_SIGN_TIMESTAMP "" CACHE STRING "RFC 3161 time-stamp server URL for the signatures")

get_filename_component(LORN_SIGN_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/../scripts/sign.sh" ABSOLUTE)

# A password given as a cache variable would sit in CMakeCache.txt in the
# clear: take it out again and stop.
foreach(var LORN_SIGN_PASSWORD LORN_SIGN_PASS)
  if(DEFINED ${var} OR DEFINED CACHE{${var}})
    unset(${var} CACHE)
    unset(${var})
    message(FATAL_ERROR "${var}: the signing password is not kept in CMake's cache (removed it); "
      "set LORN_SIGN_PASS_ENV to the name of an environment variable holding it, "
      "or LORN_SIGN_PASS_FILE to a file holding it")
  endif()
endforeach()

if(NOT LORN_SIGN_CERT STREQUAL "")
  if(NOT EXISTS "${LORN_SIGN_CERT}")
    message(FATAL_ERROR "LORN_SIGN_CERT: no such certificate file: ${LORN_SIGN_CERT}")
  endif()
  if(NOT LORN_SIGN_KEY STREQUAL "" AND NOT EXISTS "${LORN_SIGN_KEY}")
    message(FATAL_ERROR "LORN_SIGN_KEY: no such key file: ${LORN_SIGN_KEY}")
  endif()
  if(LORN_SIGN_PASS_ENV STREQUAL "" AND LORN_SIGN_PASS_FILE STREQUAL "")
    message(FATAL_ERROR "LORN_SIGN_CERT is set: give the password's source too, "
      "LORN_SIGN_PASS_ENV (an environment variable's name) or LORN_SIGN_PASS_FILE (a file)")
  endif()
  if(NOT LORN_SIGN_PASS_ENV STREQUAL "" AND NOT LORN_SIGN_PASS_FILE STREQUAL "")
    message(FATAL_ERROR "LORN_SIGN_PASS_ENV and LORN_SIGN_PASS_FILE are both set: give one")
  endif()
  if(NOT LORN_SIGN_PASS_ENV STREQUAL "")
    if(NOT LORN_SIGN_PASS_ENV MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "LORN_SIGN_PASS_ENV: '${LORN_SIGN_PASS_ENV}' is not an environment "
        "variable's name (it names the variable, it does not hold the password)")
    endif()
    if(NOT DEFINED ENV{${LORN_SIGN_PASS_ENV}})
      message(WARNING "LORN_SIGN_PASS_ENV: ${LORN_SIGN_PASS_ENV} is not set now; "
        "the build needs it to sign")
    endif()
  endif()
  if(NOT LORN_SIGN_PASS_FILE STREQUAL "" AND NOT EXISTS "${LORN_SIGN_PASS_FILE}")
    message(FATAL_ERROR "LORN_SIGN_PASS_FILE: no such file: ${LORN_SIGN_PASS_FILE}")
  endif()

  find_program(LORN_OSSLSIGNCODE osslsigncode)
  if(NOT LORN_OSSLSIGNCODE)
    message(FATAL_ERROR "LORN_SIGN_CERT is set but osslsigncode was not found "
      "(Debian package osslsigncode)")
  endif()
  find_program(LORN_SIGN_BASH bash)
  if(NOT LORN_SIGN_BASH)
    message(FATAL_ERROR "LORN_SIGN_CERT is set but bash, which runs scripts/sign.sh, was not found")
  endif()

  if(NOT LORN_SIGN_PASS_ENV STREQUAL "")
    set(_lorn_sign_from "the environment variable ${LORN_SIGN_PASS_ENV}")
  else()
    set(_lorn_sign_from "${LORN_SIGN_PASS_FILE}")
  endif()
  if(NOT LORN_SIGN_TIMESTAMP STREQUAL "")
    string(APPEND _lorn_sign_from ", time stamps from ${LORN_SIGN_TIMESTAMP}")
  endif()
  message(STATUS "Signing with ${LORN_SIGN_CERT}, password from ${_lorn_sign_from}")
endif()

# Signs <target>'s file after every link when LORN_SIGN_CERT is set. A failed
# signing fails the build step and the unsigned file is not kept as built.
function(lorn_sign_target target)
  if(LORN_SIGN_CERT STREQUAL "")
    return()
  endif()
  set(args --cert "${LORN_SIGN_CERT}")
  if(NOT LORN_SIGN_KEY STREQUAL "")
    list(APPEND args --key "${LORN_SIGN_KEY}")
  endif()
  if(NOT LORN_SIGN_PASS_ENV STREQUAL "")
    list(APPEND args --pass-env "${LORN_SIGN_PASS_ENV}")
  else()
    list(APPEND args --pass-file "${LORN_SIGN_PASS_FILE}")
  endif()
  if(NOT LORN_SIGN_TIMESTAMP STREQUAL "")
    list(APPEND args --timestamp "${LORN_SIGN_TIMESTAMP}")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env "OSSLSIGNCODE=${LORN_OSSLSIGNCODE}"
            "${LORN_SIGN_BASH}" "${LORN_SIGN_SCRIPT}" ${args} "$<TARGET_FILE:${target}>"
    COMMENT "Signing ${target}"
    VERBATIM)
endfunction()
