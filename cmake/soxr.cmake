# The resampler, libsoxr, built from its source into every program (Linux,
# Windows and the page) the same way: its scalar code only, on one thread,
# its filters designed with one copy of the math functions (musl's;
# cmake/soxr/samemath.h). Each C library's own sin, exp and pow differ in
# their last bits, which moves a few samples across an 8-bit step; with one
# copy, every build gives the same bytes.
#
# Each source is taken from the first of: a folder named by
# PCMTOOLS_SOXR_SOURCE or PCMTOOLS_MUSL_SOURCE (a cache entry or an
# environment variable of that name); the release tarball's own copy in
# resampler-sources/; one fetched before; or Debian's source package of the
# release that the machine's apt sources name (cmake/debsource.py: apt-get
# source through an apt state of the build's own, so that no root and no
# deb-src entry are needed). Wherever they come from, every file the build
# reads from them must be the one the project was proven with
# (cmake/soxr/*.sha256, made by tools/resampler_digests.py); that, not a
# version number, is what makes the bytes the same.
#
# Gives the target soxr_lib; PCMTOOLS_RESAMPLER_LICENSES, the licences that
# go with the programs; PCMTOOLS_RESAMPLER_SOURCES, the two folders used.
set(PCMTOOLS_SOXR_SOURCE "" CACHE PATH
  "a folder of libsoxr's source (its release tarball unpacked, or Debian's); fetched when empty")
set(PCMTOOLS_MUSL_SOURCE "" CACHE PATH
  "a folder of musl's source (its release tarball unpacked, or Debian's); fetched when empty")
option(PCMTOOLS_UNPROVEN_RESAMPLER
  "build from resampler sources whose files differ from the proven ones (resampled bytes may differ)" OFF)

enable_language(C)
# Fetched sources are shared by the presets' folders under build/; a build
# elsewhere keeps its own.
set(shared_builds ${PROJECT_SOURCE_DIR}/build)
cmake_path(IS_PREFIX shared_builds "${CMAKE_BINARY_DIR}" NORMALIZE under_build)
if(under_build)
  set(deps ${PROJECT_SOURCE_DIR}/build/_deps)
else()
  set(deps ${CMAKE_BINARY_DIR}/_deps)
endif()
set(carried ${PROJECT_SOURCE_DIR}/resampler-sources)
set(digests_dir ${CMAKE_CURRENT_LIST_DIR}/soxr)

# The files of `package`'s digest list that `folder` holds with other
# bytes, in `differ`, and those it lacks, in `lack`.
function(pcmtools_unproven package folder differ lack)
  file(STRINGS ${digests_dir}/${package}.sha256 lines)
  set(differing)
  set(missing)
  foreach(line ${lines})
    string(REGEX MATCH "^([0-9a-f]+)  (.+)$" _ "${line}")
    set(want ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(NOT EXISTS ${folder}/${name})
      list(APPEND missing ${name})
    else()
      file(SHA256 ${folder}/${name} have)
      if(NOT have STREQUAL want)
        list(APPEND differing ${name})
      endif()
    endif()
  endforeach()
  set(${differ} "${differing}" PARENT_SCOPE)
  set(${lack} "${missing}" PARENT_SCOPE)
endfunction()

# What a source folder says of its version: Debian's changelog, musl's
# VERSION, or libsoxr's CMakeLists.txt.
function(pcmtools_source_version folder out)
  set(version "of unknown version")
  if(EXISTS ${folder}/debian/changelog)
    file(STRINGS ${folder}/debian/changelog first LIMIT_COUNT 1)
    if(first MATCHES "^[^ ]+ \\(([^)]+)\\)")
      set(version "${CMAKE_MATCH_1} (Debian's source)")
    endif()
  elseif(EXISTS ${folder}/VERSION)
    file(STRINGS ${folder}/VERSION version LIMIT_COUNT 1)
  elseif(EXISTS ${folder}/CMakeLists.txt)
    file(READ ${folder}/CMakeLists.txt text)
    set(parts)
    foreach(part MAJOR MINOR PATCH)
      if(text MATCHES "set \\(PROJECT_VERSION_${part} ([0-9]+)\\)")
        list(APPEND parts ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(parts)
      list(JOIN parts . version)
    endif()
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

set(proven_folders "-DPCMTOOLS_SOXR_SOURCE=DIR or -DPCMTOOLS_MUSL_SOURCE=DIR: libsoxr 0.1.3, \
musl 1.2.3, each unpacked from its release tarball")
set(ways_on "Either configure again with the network, where apt-get and dpkg-dev are \
installed, or name two folders that hold the sources, each unpacked from its release \
tarball (libsoxr's soxr-0.1.3-Source.tar.xz, musl's musl-1.2.3.tar.gz or a later one with \
the same math files; the README says where to get them): \
-DPCMTOOLS_SOXR_SOURCE=DIR -DPCMTOOLS_MUSL_SOURCE=DIR, or the environment variables of \
those names for the workflow presets.")

# The folder of `package`'s source in `out`, checked; how it was found in
# `said`.
function(pcmtools_resampler_source package variable out said)
  set(checked FALSE)  # differ and lack found for folder as it is
  set(named "${${variable}}")
  if(named STREQUAL "")
    set(named "$ENV{${variable}}")
  endif()
  if(NOT named STREQUAL "")
    get_filename_component(folder "${named}" ABSOLUTE)
    set(from "from ${folder}")
    if(NOT IS_DIRECTORY ${folder})
      message(FATAL_ERROR "${folder}, named as the source of ${package}, is not a folder.")
    endif()
  elseif(IS_DIRECTORY ${carried}/${package})
    set(folder ${carried}/${package})
    set(from "carried by this release")
  else()
    set(folder ${deps}/${package})
    set(from "fetched into ${deps}")
    set(differ)
    set(lack "all")
    if(IS_DIRECTORY ${folder})
      pcmtools_unproven(${package} ${folder} differ lack)
      set(checked TRUE)
    endif()
    if(differ OR lack)
      set(checked FALSE)
      find_package(Python3 COMPONENTS Interpreter)
      if(NOT Python3_Interpreter_FOUND)
        message(FATAL_ERROR "pcmtools builds ${package}'s source into its programs and fetches it "
          "with Python 3, which was not found. ${ways_on}")
      endif()
      file(MAKE_DIRECTORY ${deps})
      execute_process(
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/debsource.py
                --package ${package} --into ${deps}
        RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE why ERROR_STRIP_TRAILING_WHITESPACE)
      if(failed)
        message(FATAL_ERROR "pcmtools builds ${package}'s source into its programs and fetches it "
          "from the archive of this machine's apt sources (cmake/debsource.py); that failed: "
          "${why}\n${ways_on}")
      endif()
    endif()
  endif()
  if(NOT checked)
    pcmtools_unproven(${package} ${folder} differ lack)
  endif()
  pcmtools_source_version(${folder} version)
  if(lack)
    list(JOIN lack ", " listed)
    message(FATAL_ERROR "${package} ${version}, ${from}, lacks files that the build reads "
      "(${listed}): name a folder that holds the whole source (${proven_folders}).")
  endif()
  if(differ)
    list(JOIN differ ", " listed)
    if(NOT PCMTOOLS_UNPROVEN_RESAMPLER)
      message(FATAL_ERROR "${package} ${version}, ${from}, is not the source pcmtools was proven "
        "with: of the files the build reads from it, these differ: ${listed}; so resampled "
        "sounds could differ from every other build's. Name a folder of the proven source "
        "(${proven_folders}), or build from this one anyway with -DPCMTOOLS_UNPROVEN_RESAMPLER=ON.")
    endif()
    message(WARNING "${package} ${version}, ${from}, is built though of the files the build "
      "reads from it, these differ from the proven ones: ${listed}; its resampled sounds may "
      "differ from other builds'.")
  endif()
  set(${out} ${folder} PARENT_SCOPE)
  set(${said} "${package} ${version}" PARENT_SCOPE)
  set(${said}_from "${from}" PARENT_SCOPE)
endfunction()

pcmtools_resampler_source(libsoxr PCMTOOLS_SOXR_SOURCE soxr_source soxr_said)
pcmtools_resampler_source(musl PCMTOOLS_MUSL_SOURCE musl_source musl_said)
if(soxr_said_from STREQUAL musl_said_from)
  set(said "${soxr_said} and ${musl_said}, ${soxr_said_from}")
else()
  set(said "${soxr_said}, ${soxr_said_from}, and ${musl_said}, ${musl_said_from}")
endif()
if(PCMTOOLS_UNPROVEN_RESAMPLER)
  message(STATUS "Resampler: ${said}, built into the programs as asked, unproven")
else()
  message(STATUS "Resampler: ${said}, built into the programs; every file the build reads from "
    "them is the proven one, so they write the same bytes as every other build")
endif()
set(PCMTOOLS_RESAMPLER_SOURCES ${soxr_source} ${musl_source}
  CACHE INTERNAL "the folders of the resampler's sources")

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
