# The resampler, Debian's libsoxr, built from its source package into every
# program (Linux, Windows and the page) the same way: its scalar code only,
# on one thread, its filters designed with one copy of the math functions
# (musl's, from Debian's source too; cmake/soxr/samemath.h). Each C library's
# own sin, exp and pow differ in their last bits, which moves a few samples
# across an 8-bit step; with one copy, every build gives the same bytes.
# The sources are fetched into build/_deps (cmake/debsource.py: apt-get
# source through an apt state of the build's own, so that no root and no
# deb-src entry are needed). Gives the target soxr_lib, and
# PCMTOOLS_RESAMPLER_LICENSES, the licences that go with the programs.
set(PCMTOOLS_SOXR_VERSION 0.1.3-4 CACHE INTERNAL "the Debian version of libsoxr")
set(PCMTOOLS_MUSL_VERSION 1.2.3-1 CACHE INTERNAL "the Debian version of musl")

enable_language(C)
set(deps ${PROJECT_SOURCE_DIR}/build/_deps)

# Fetches a Debian source package unless it is there; its folder in `out`.
function(pcmtools_debian_source package version probe out)
  string(REGEX REPLACE "-[^-]*$" "" upstream ${version})
  set(source ${deps}/${package}-${upstream})
  if(NOT EXISTS ${source}/${probe})
    find_package(Python3 COMPONENTS Interpreter REQUIRED)
    file(MAKE_DIRECTORY ${deps})
    execute_process(
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/debsource.py
              --package ${package} --version ${version} --into ${deps}
      RESULT_VARIABLE fetched OUTPUT_QUIET ERROR_VARIABLE why ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT fetched EQUAL 0 OR NOT EXISTS ${source}/${probe})
      message(FATAL_ERROR "pcmtools builds Debian's ${package} ${version} into its programs, "
        "from the source fetched into ${deps} by apt-get source, which needs apt-get, "
        "dpkg-dev and the network; that failed: ${why}")
    endif()
  endif()
  message(STATUS "${package}: ${version} from Debian's source, built into the programs (${source})")
  set(${out} ${source} PARENT_SCOPE)
endfunction()

pcmtools_debian_source(libsoxr ${PCMTOOLS_SOXR_VERSION} src/soxr.c soxr_source)
pcmtools_debian_source(musl ${PCMTOOLS_MUSL_VERSION} src/math/sin.c musl_source)

# Both built as Debian builds them (-O2), without this project's warnings,
# and with no contraction of a multiply and an add into one instruction,
# which some targets have and others lack.
get_directory_property(our_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
set(same_options -O2 -std=gnu99 -ffp-contract=off -w
    "SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/soxr/samemath.h")

set(math_files)
foreach(name sin cos __sin __cos __rem_pio2 __rem_pio2_large sinf cosf __sindf __cosdf
             __rem_pio2f asin atan atan2 exp exp_data log log_data log10 pow pow_data sqrt
             sqrt_data scalbn __math_oflow __math_uflow __math_xflow __math_invalid
             __math_divzero __math_oflowf __math_uflowf __math_xflowf __math_invalidf
             __math_divzerof)
  list(APPEND math_files ${musl_source}/src/math/${name}.c)
endforeach()
add_library(samemath STATIC EXCLUDE_FROM_ALL ${math_files})
# Its own headers by quoted name only; a C library's own <endian.h> and
# <features.h> before the stand-ins for one that has none.
target_compile_options(samemath PRIVATE ${same_options}
  "SHELL:-iquote ${musl_source}/src/internal" "SHELL:-iquote ${musl_source}/arch/generic"
  "SHELL:-idirafter ${CMAKE_CURRENT_LIST_DIR}/soxr/shim")

set(soxr_files)
foreach(name soxr data-io dbesi0 filter fft4g32 fft4g64 cr cr32 cr64)
  list(APPEND soxr_files ${soxr_source}/src/${name}.c)
endforeach()
add_library(soxr STATIC EXCLUDE_FROM_ALL ${soxr_files})
# Its FFT tables, shared by every resampler, are guarded by OpenMP's locks,
# which a build without OpenMP leaves out: cmake/soxr/omp.h gives them.
target_compile_definitions(soxr PRIVATE SOXR_LIB _OPENMP=201107 NDEBUG)
target_compile_options(soxr PRIVATE ${same_options})
target_include_directories(soxr PRIVATE ${CMAKE_CURRENT_LIST_DIR}/soxr)
target_include_directories(soxr SYSTEM INTERFACE ${soxr_source}/src)
target_link_libraries(soxr PRIVATE samemath)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${our_options}")

add_library(soxr_lib INTERFACE)
target_link_libraries(soxr_lib INTERFACE soxr)
if(EMSCRIPTEN)
  # The resampler calls its FFT through a table of functions cast to one
  # type, which WebAssembly traps unless the calls are made to fit.
  target_link_options(soxr_lib INTERFACE -sEMULATE_FUNCTION_POINTER_CASTS=1)
endif()
# Each licence as NAME=FILE: the name it is installed under, and its file.
set(PCMTOOLS_RESAMPLER_LICENSES
  libsoxr-LICENCE=${soxr_source}/LICENCE
  libsoxr-COPYING.LGPL=${soxr_source}/COPYING.LGPL
  musl-COPYRIGHT=${musl_source}/COPYRIGHT
  CACHE INTERNAL "the licences of the libraries built into the programs")
