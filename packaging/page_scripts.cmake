# Run by CPack before it packs the source tarball: bundles the staged
# tree's page scripts into its web/bundled/, which the page's build takes
# where there is no bundler, so that the release's page builds with no npm.
# Binary packages are left alone.
if(NOT CPACK_INSTALLED_DIRECTORIES)
  return()
endif()
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(EXISTS ${CPACK_PCMTOOLS_ESBUILD})
  set(ESBUILD ${CPACK_PCMTOOLS_ESBUILD})
  set(SOURCES ${staged}/web)
  set(INTO ${staged}/web/bundled)
  include(${staged}/web/bundle.cmake)
elseif(NOT EXISTS ${staged}/web/bundled/pcmtools.js)
  message(FATAL_ERROR "The source tarball carries the page's scripts bundled, and there is no "
          "bundler to make them: run npm ci in web/ first")
endif()
