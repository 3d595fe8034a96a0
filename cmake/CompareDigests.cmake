# Runs the digest program (under the emulator when given) and compares its
# output with the host's digest file. SCALAR_KERNELS=1 runs it with the scalar
# kernels (KAVRO_SCALAR_KERNELS), so that both kernel sets meet the host's digests.
set(_emulator ${EMULATOR})
if(SCALAR_KERNELS)
  set(ENV{KAVRO_SCALAR_KERNELS} 1)
endif()
execute_process(COMMAND ${_emulator} ${DIGEST} OUTPUT_FILE ${ACTUAL} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "digest program failed (${_rc})")
endif()
file(READ ${EXPECTED} _expected)
file(READ ${ACTUAL} _actual)
# Both sides printing nothing (or little) must not pass as equal.
string(REGEX MATCHALL "\n" _lines "${_actual}")
list(LENGTH _lines _count)
if(_count LESS MIN_LINES)
  message(FATAL_ERROR "only ${_count} digests, at least ${MIN_LINES} expected")
endif()
if(NOT _expected STREQUAL _actual)
  execute_process(COMMAND diff -u ${EXPECTED} ${ACTUAL})
  message(FATAL_ERROR "digests differ between the host and this build")
endif()
message(STATUS "${_count} digests equal the host's")
