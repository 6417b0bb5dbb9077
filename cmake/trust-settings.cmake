# The publishers whose signatures the module's trust filter accepts (flag bit 0: signer 1,
# bit 1: signer 2). Each is given either as the subject display name of its signing
# certificate, digested here, or as the MD5 digest of that name in 32 hex digits. The
# result is generated into trust_signers.h as the module's expected signer digests.
#
# A publisher given neither way is accepted by no signature. A build with tests uses the
# throwaway publishers that the tests sign their fixtures with.

set(QZ_TRUST_SIGNER1_NAME "" CACHE STRING "Subject display name of accepted publisher 1 (flag bit 0)")
set(QZ_TRUST_SIGNER1_DIGEST "" CACHE STRING "MD5 of the subject display name of publisher 1, 32 hex digits")
set(QZ_TRUST_SIGNER2_NAME "" CACHE STRING "Subject display name of accepted publisher 2 (flag bit 1)")
set(QZ_TRUST_SIGNER2_DIGEST "" CACHE STRING "MD5 of the subject display name of publisher 2, 32 hex digits")

# The test publishers. Publisher 2's name takes the whole 127 characters that the module
# reads of a certificate name, so the tests can show where a longer name is cut.
set(QZ_TEST_PUBLISHER1_NAME "QZ Test Publisher One")
set(QZ_TEST_PUBLISHER2_NAME
    "QZ Test Publisher Two, a throwaway publisher of the trust tests whose display name takes all 127 characters of the name buffer.")

# The module digests at most this many bytes of a name.
set(QZ_TRUST_NAME_LIMIT 127)

# qz_trust_signer(<n> <elements variable> <count variable>)
# Works out publisher <n>'s digest and sets the two variables to the storage form: sixteen
# comma-separated elements of one digest byte each, and their count (16, or 0 for none).
function(qz_trust_signer index elements_var count_var)
  set(name "${QZ_TRUST_SIGNER${index}_NAME}")
  set(digest "${QZ_TRUST_SIGNER${index}_DIGEST}")
  math(EXPR bit "${index} - 1")
  set(source "")
  if(QZ_BUILD_TESTS)
    set(test_name "${QZ_TEST_PUBLISHER${index}_NAME}")
    if(NOT digest STREQUAL "" OR NOT (name STREQUAL "" OR name STREQUAL test_name))
      message(FATAL_ERROR
        "QZ_TRUST_SIGNER${index}_NAME/_DIGEST: a build with tests accepts only the throwaway test publishers "
        "that its fixtures are signed with. Configure a build for other publishers with -DQZ_BUILD_TESTS=OFF.")
    endif()
    set(name "${test_name}")
    set(source " (throwaway test publisher of a build with tests; not for release)")
  endif()

  if(NOT name STREQUAL "")
    if(NOT digest STREQUAL "")
      message(FATAL_ERROR "Set QZ_TRUST_SIGNER${index}_NAME or QZ_TRUST_SIGNER${index}_DIGEST, not both.")
    endif()
    # The module digests the name as CertGetNameStringA hands it over, in the ANSI code
    # page; only plain ASCII is the same bytes here.
    if(NOT name MATCHES "^[ -~]+$")
      message(FATAL_ERROR
        "QZ_TRUST_SIGNER${index}_NAME holds characters outside printable ASCII; give the MD5 of the name's "
        "ANSI bytes as QZ_TRUST_SIGNER${index}_DIGEST instead.")
    endif()
    string(LENGTH "${name}" length)
    if(length GREATER QZ_TRUST_NAME_LIMIT)
      string(SUBSTRING "${name}" 0 ${QZ_TRUST_NAME_LIMIT} name)
      set(source "${source} (cut to its first ${QZ_TRUST_NAME_LIMIT} characters, as the module reads it)")
    endif()
    string(MD5 digest "${name}")
    set(source "\"${name}\"${source}")
  elseif(NOT digest STREQUAL "")
    if(NOT digest MATCHES "^[0-9A-Fa-f]+$")
      message(FATAL_ERROR "QZ_TRUST_SIGNER${index}_DIGEST must be 32 hex digits, not \"${digest}\".")
    endif()
    string(LENGTH "${digest}" length)
    if(NOT length EQUAL 32)
      message(FATAL_ERROR "QZ_TRUST_SIGNER${index}_DIGEST must be 32 hex digits, not ${length}.")
    endif()
    set(source "digest ${digest}")
  endif()

  string(TOLOWER "${digest}" digest)
  string(MD5 empty "")
  if(digest STREQUAL empty)
    message(FATAL_ERROR "QZ_TRUST_SIGNER${index}_DIGEST is the digest of an empty name, which would accept "
                        "certificates without a name.")
  endif()

  if(digest STREQUAL "")
    set(elements "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0")
    set(count 0)
    set(source "none: flag bit ${bit} accepts no publisher")
  else()
    set(elements "")
    foreach(offset RANGE 0 30 2)
      string(SUBSTRING "${digest}" ${offset} 2 byte)
      list(APPEND elements "0x${byte}")
    endforeach()
    string(REPLACE ";" ", " elements "${elements}")
    set(count 16)
  endif()
  message(STATUS "Trust signer ${index}: ${source}")
  set(${elements_var} "${elements}" PARENT_SCOPE)
  set(${count_var} ${count} PARENT_SCOPE)
endfunction()

qz_trust_signer(1 QZ_TRUST_SIGNER1_ELEMENTS QZ_TRUST_SIGNER1_COUNT)
qz_trust_signer(2 QZ_TRUST_SIGNER2_ELEMENTS QZ_TRUST_SIGNER2_COUNT)

set(QZ_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/trust_signers.h.in ${QZ_GENERATED_INCLUDE_DIR}/trust_signers.h @ONLY)
