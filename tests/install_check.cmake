# Installs the build into a scratch prefix and checks what lands there: both
# programs, runnable, and their manual pages, which man must render.
# cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(program pcmextract pcmconvert pcmbank)
  if(NOT EXISTS ${PREFIX}/bin/${program})
    message(FATAL_ERROR "bin/${program} is not installed")
  endif()
  execute_process(COMMAND ${PREFIX}/bin/${program} list WORKING_DIRECTORY ${PREFIX}
    OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status)
  if(NOT status EQUAL 1 OR NOT said MATCHES "SNDBANK1.DAT")
    message(FATAL_ERROR "installed ${program} did not run as expected: ${status} ${said}")
  endif()
  set(page ${PREFIX}/share/man/man1/${program}.1)
  if(NOT WIN32 AND EXISTS ${page}.gz)  # compressed, as a Debian package has them
    set(page ${page}.gz)
  endif()
  if(NOT EXISTS ${page})
    message(FATAL_ERROR "the manual page of ${program} is not installed")
  endif()
  find_program(MAN_PROGRAM man)
  if(MAN_PROGRAM)
    execute_process(COMMAND ${MAN_PROGRAM} -l ${page} OUTPUT_VARIABLE text
      ERROR_VARIABLE warnings RESULT_VARIABLE failed)
    if(failed OR NOT warnings STREQUAL "" OR NOT text MATCHES "EXIT STATUS.*EXAMPLES")
      message(FATAL_ERROR "man -l ${page} failed: ${warnings}")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
