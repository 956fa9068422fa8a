# Gives a Windows program a version resource (packaging/version.rc.in): the
# file version is the one in the banner that source prints, so that the two
# cannot disagree; a program without a banner (source names none) takes the
# project's version.
function(add_version_resource target source description)
  if(NOT WIN32)
    return()
  endif()
  if(source STREQUAL "")
    set(banner "by Tolveris V ${PROJECT_VERSION}.0")
  else()
    file(STRINGS ${source} banner REGEX "by Tolveris V [0-9.]+")
  endif()
  if(NOT banner MATCHES "V ([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)")
    message(FATAL_ERROR "no banner version in ${source}")
  endif()
  set(file_version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.${CMAKE_MATCH_4}")
  set(file_version_list "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},${CMAKE_MATCH_4}")
  set(file_description "${description}")
  set(program ${target})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
