# Run by CPack before it packs the source tarball: puts the resampler's two
# sources, as this build took them, into the staged tree's
# resampler-sources/, which configure takes first, so that the release
# builds with no network and no apt. libsoxr goes whole (the LGPL's source
# of what the programs hold), musl as the files the build reads and its
# licence. Binary packages (which install no tree of folders) are left alone.
if(NOT CPACK_INSTALLED_DIRECTORIES)
  return()
endif()
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(NOT EXISTS "${staged}/CMakeLists.txt")
  message(FATAL_ERROR "the source tarball's staged tree is not in ${staged}")
endif()
set(into ${staged}/resampler-sources)
file(REMOVE_RECURSE ${into})
list(GET CPACK_PCMTOOLS_RESAMPLER_SOURCES 0 soxr)
list(GET CPACK_PCMTOOLS_RESAMPLER_SOURCES 1 musl)
file(COPY ${soxr}/ DESTINATION ${into}/libsoxr PATTERN .pc EXCLUDE)
file(STRINGS ${CPACK_PCMTOOLS_DIGESTS}/musl.sha256 lines)
foreach(line ${lines} "-  COPYRIGHT" "-  VERSION" "-  README" "-  debian/changelog" "-  debian/copyright")
  string(REGEX REPLACE "^[^ ]+  " "" name "${line}")
  if(EXISTS ${musl}/${name})
    get_filename_component(folder ${into}/musl/${name} DIRECTORY)
    file(COPY ${musl}/${name} DESTINATION ${folder})
  endif()
endforeach()
file(WRITE ${into}/README "The sources of the resampler that pcmtools builds into its programs:
libsoxr (LGPL 2.1 or later; libsoxr/LICENCE) whole, and of musl (MIT;
musl/COPYRIGHT) the files the build reads. Configure takes them from here
before any other place, and checks each file against cmake/soxr/*.sha256.
")
