# Runs the digest program (under the emulator when given) and compares its
# output with the host's digest file. The program runs twice: with the kernel
# set the processor gets, and with the scalar set (KAVRO_SCALAR_KERNELS=1);
# both must print the host's digests. Without EXPECTED (a host-only check) the
# first run's digests are what the scalar run must print.
set(_emulator ${EMULATOR})
execute_process(COMMAND ${_emulator} ${DIGEST} OUTPUT_FILE ${ACTUAL} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "digest program failed (${_rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env KAVRO_SCALAR_KERNELS=1 ${_emulator} ${DIGEST}
                OUTPUT_FILE ${ACTUAL}.scalar RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "digest program failed with the scalar kernels (${_rc})")
endif()
if(NOT EXPECTED)
  set(EXPECTED ${ACTUAL})
endif()
file(READ ${EXPECTED} _expected)
foreach(_file IN ITEMS ${ACTUAL} ${ACTUAL}.scalar)
  file(READ ${_file} _actual)
  # Both sides printing nothing (or little) must not pass as equal.
  string(REGEX MATCHALL "\n" _lines "${_actual}")
  list(LENGTH _lines _count)
  if(_count LESS MIN_LINES)
    message(FATAL_ERROR "only ${_count} digests in ${_file}, at least ${MIN_LINES} expected")
  endif()
  if(NOT _expected STREQUAL _actual)
    execute_process(COMMAND diff -u ${EXPECTED} ${_file})
    message(FATAL_ERROR "digests of ${_file} differ from ${EXPECTED}")
  endif()
endforeach()
message(STATUS "${_count} digests equal the host's, with the processor's kernels and with the scalar ones")
