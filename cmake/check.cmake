# The test workflows' last step: every test of the preset, side by side on
# as many processes as the machine has cores, or CTEST_PARALLEL_LEVEL where
# it is set.
#   cmake -DCTEST=... -DSOURCE_DIR=... -DPRESET=... -P check.cmake
if(DEFINED ENV{CTEST_PARALLEL_LEVEL} AND "$ENV{CTEST_PARALLEL_LEVEL}" MATCHES "^[1-9][0-9]*$")
  set(jobs $ENV{CTEST_PARALLEL_LEVEL})
else()
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()
execute_process(COMMAND ${CTEST} --preset ${PRESET} --parallel ${jobs}
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Not every test passed")
endif()
