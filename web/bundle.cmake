# Bundles the page's ES modules with esbuild: the page's script from app.js
# and the workers' from worker.js, each with all it imports, into INTO as
# pcmtools.js and worker.js; the modules are those in SOURCES (this folder
# by default). Run by the build and by the source package:
#   cmake -DESBUILD=node_modules/.bin/esbuild -DINTO=folder -P bundle.cmake
if(NOT SOURCES)
  set(SOURCES ${CMAKE_CURRENT_LIST_DIR})
endif()
set(flags --bundle --format=iife --target=es2022 --charset=utf8 --log-level=warning)
function(bundle from to)
  execute_process(COMMAND ${ESBUILD} ${from} ${flags} ${ARGN} --outfile=${INTO}/${to}
                  WORKING_DIRECTORY ${SOURCES} RESULT_VARIABLE bundled)
  if(NOT bundled EQUAL 0)
    message(FATAL_ERROR "esbuild could not bundle ${SOURCES}/${from}")
  endif()
endfunction()
bundle(app.js pcmtools.js)
bundle(worker.js worker.js --global-name=pcmWorker)
