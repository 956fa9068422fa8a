# The resampler, Debian's libsamplerate. A Linux build links the system's
# (libsamplerate0-dev); the WebAssembly and Windows builds compile the source
# of the same Debian version (apt-get source, which needs a deb-src line in
# the apt sources) with its own CMake build, into build/_deps, so that every
# front end resamples with the same code. Gives the target samplerate_lib,
# and there PCMTOOLS_SAMPLERATE_LICENSE, the licence that goes with it.
set(PCMTOOLS_SAMPLERATE_VERSION 0.2.2-3 CACHE INTERNAL "the Debian version of libsamplerate")
string(REGEX REPLACE "-[^-]*$" "" samplerate_upstream ${PCMTOOLS_SAMPLERATE_VERSION})

if(EMSCRIPTEN OR (WIN32 AND CMAKE_CROSSCOMPILING))
  enable_language(C)
  set(deps ${PROJECT_SOURCE_DIR}/build/_deps)
  set(source ${deps}/libsamplerate-${samplerate_upstream})
  if(NOT EXISTS ${source}/src/samplerate.c)
    file(MAKE_DIRECTORY ${deps})
    message(STATUS "Fetching the source of libsamplerate ${PCMTOOLS_SAMPLERATE_VERSION} with apt-get source")
    execute_process(COMMAND apt-get source --only-source libsamplerate=${PCMTOOLS_SAMPLERATE_VERSION}
      WORKING_DIRECTORY ${deps} RESULT_VARIABLE fetched OUTPUT_QUIET ERROR_VARIABLE why)
    if(NOT fetched EQUAL 0 OR NOT EXISTS ${source}/src/samplerate.c)
      message(FATAL_ERROR "This build compiles libsamplerate ${PCMTOOLS_SAMPLERATE_VERSION} from "
        "Debian's source, and apt-get source could not fetch it:\n${why}\n"
        "It needs dpkg-dev and a deb-src line for Debian's archive, for example "
        "/etc/apt/sources.list.d/debian-src.sources with \"Types: deb-src\" and the URIs, "
        "Suites and Components of the deb entry, then apt-get update.")
    endif()
  endif()
  set(BUILD_SHARED_LIBS OFF)
  set(BUILD_TESTING OFF)
  set(LIBSAMPLERATE_EXAMPLES OFF)
  set(LIBSAMPLERATE_INSTALL OFF)
  # Only the converter the reader runs; the best one's tables alone would
  # make the page 1.8 MB larger.
  set(LIBSAMPLERATE_ENABLE_SINC_BEST_CONVERTER OFF)
  set(LIBSAMPLERATE_ENABLE_SINC_FAST_CONVERTER OFF)
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)  # its options take the values set here
  # Built as Debian builds it (-O2), without this project's warnings, which
  # its tables of coefficients would take minutes to check.
  get_directory_property(our_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  set(CMAKE_WARN_DEPRECATED OFF)  # its own CMake sets an old policy
  add_subdirectory(${source} ${CMAKE_BINARY_DIR}/libsamplerate EXCLUDE_FROM_ALL SYSTEM)
  unset(CMAKE_WARN_DEPRECATED)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${our_options}")
  target_compile_options(samplerate PRIVATE -O2)
  add_library(samplerate_lib INTERFACE)
  target_link_libraries(samplerate_lib INTERFACE samplerate)
  set(PCMTOOLS_SAMPLERATE_LICENSE ${source}/COPYING CACHE INTERNAL "libsamplerate's licence")
else()
  find_path(SAMPLERATE_INCLUDE_DIR samplerate.h)
  find_library(SAMPLERATE_LIBRARY samplerate)
  if(NOT SAMPLERATE_INCLUDE_DIR OR NOT SAMPLERATE_LIBRARY)
    message(FATAL_ERROR "pcmtools needs libsamplerate: sudo apt-get install libsamplerate0-dev")
  endif()
  add_library(samplerate_lib INTERFACE)
  target_include_directories(samplerate_lib SYSTEM INTERFACE ${SAMPLERATE_INCLUDE_DIR})
  target_link_libraries(samplerate_lib INTERFACE ${SAMPLERATE_LIBRARY})
endif()
