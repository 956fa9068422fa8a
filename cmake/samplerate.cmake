# The resampler, Debian's libsamplerate. A Linux build links the system's
# where it is installed (libsamplerate0-dev, as a packager's build has it).
# Otherwise, and always for the WebAssembly and Windows builds, the source of
# the same Debian version is fetched into build/_deps (cmake/debsource.py:
# apt-get source through an apt state of the build's own, so that no root
# and no deb-src entry are needed) and built into the programs with their own
# compiler, so that every front end resamples with the same code. Gives the
# target samplerate_lib, and PCMTOOLS_SAMPLERATE_LICENSE, the licence that
# goes with a library built in (empty where the system's is linked).
set(PCMTOOLS_SAMPLERATE_VERSION 0.2.2-3 CACHE INTERNAL "the Debian version of libsamplerate")
string(REGEX REPLACE "-[^-]*$" "" samplerate_upstream ${PCMTOOLS_SAMPLERATE_VERSION})

if(NOT (EMSCRIPTEN OR (WIN32 AND CMAKE_CROSSCOMPILING)))
  find_path(SAMPLERATE_INCLUDE_DIR samplerate.h)
  find_library(SAMPLERATE_LIBRARY samplerate)
  if(SAMPLERATE_INCLUDE_DIR AND SAMPLERATE_LIBRARY)
    message(STATUS "libsamplerate: the system's, ${SAMPLERATE_LIBRARY}")
    add_library(samplerate_lib INTERFACE)
    target_include_directories(samplerate_lib SYSTEM INTERFACE ${SAMPLERATE_INCLUDE_DIR})
    target_link_libraries(samplerate_lib INTERFACE ${SAMPLERATE_LIBRARY})
    set(PCMTOOLS_SAMPLERATE_LICENSE "" CACHE INTERNAL "libsamplerate's licence")
    return()
  endif()
endif()

enable_language(C)
set(deps ${PROJECT_SOURCE_DIR}/build/_deps)
set(source ${deps}/libsamplerate-${samplerate_upstream})
if(NOT EXISTS ${source}/src/samplerate.c)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  file(MAKE_DIRECTORY ${deps})
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/debsource.py --package libsamplerate
            --version ${PCMTOOLS_SAMPLERATE_VERSION} --into ${deps}
    RESULT_VARIABLE fetched OUTPUT_QUIET ERROR_VARIABLE why ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT fetched EQUAL 0 OR NOT EXISTS ${source}/src/samplerate.c)
    message(FATAL_ERROR "pcmtools needs libsamplerate, and neither way to it worked. "
      "Install Debian's libsamplerate0-dev (sudo apt-get install libsamplerate0-dev), or let "
      "this step fetch Debian's source of libsamplerate ${PCMTOOLS_SAMPLERATE_VERSION}, which "
      "needs apt-get, dpkg-dev and the network; that failed: ${why}")
  endif()
endif()
message(STATUS "libsamplerate: ${PCMTOOLS_SAMPLERATE_VERSION} from Debian's source, "
  "built into the programs (${source})")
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
