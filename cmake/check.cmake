# The test workflows' last step: every test of the preset, side by side on
# as many processes as the machine has cores, or CTEST_PARALLEL_LEVEL where
# it is set.
#   cmake -DCTEST=... -DSOURCE_DIR=... -DBINARY_DIR=... -DPRESET=... -P check.cmake
if(DEFINED ENV{CTEST_PARALLEL_LEVEL} AND "$ENV{CTEST_PARALLEL_LEVEL}" MATCHES "^[1-9][0-9]*$")
  set(jobs $ENV{CTEST_PARALLEL_LEVEL})
else()
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()
execute_process(COMMAND ${CTEST} --preset ${PRESET} --parallel ${jobs}
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE failed)
# WebKitGTK's web process now and then crashes on a loaded machine
# (MiniBrowser says "WebProcess CRASHED"), taking the test it ran with it.
# Where every test that failed is a WebKit one, those run once more, and
# one that fails twice fails; any other failure stands as it is.
set(failures_log ${BINARY_DIR}/Testing/Temporary/LastTestsFailed.log)
if(failed AND BINARY_DIR AND EXISTS ${failures_log})
  file(STRINGS ${failures_log} failures)
  set(others ${failures})
  list(FILTER others EXCLUDE REGEX "^[0-9]+:web\\.webkit\\.")
  if(failures AND NOT others)
    list(JOIN failures ", " named)
    message(STATUS "Only WebKit tests failed (${named}): they run once more")
    execute_process(COMMAND ${CTEST} --preset ${PRESET} --rerun-failed --parallel ${jobs}
      WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE failed)
  endif()
endif()
if(failed)
  message(FATAL_ERROR "Not every test passed")
endif()
