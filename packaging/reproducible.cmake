# Run by CPack twice: before it packs (with CPACK_SOURCE_DATE_EPOCH from the
# configuration), it hands the packers the time stamp through the
# environment; once the files are staged, it gives every one of them that
# time, so that no archive records when it was built.
if(CPACK_SOURCE_DATE_EPOCH STREQUAL "")
  return()
endif()
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_SOURCE_DATE_EPOCH})
if(DEFINED CPACK_TEMPORARY_INSTALL_DIRECTORY AND IS_DIRECTORY "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
  file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
  foreach(path ${staged} "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
    execute_process(COMMAND touch -h -d @${CPACK_SOURCE_DATE_EPOCH} "${path}")
  endforeach()
endif()
