# The demo's last step, in the demo folder: pcmbank lists the bank into
# SNDBANK1.csv, then puts every file pcmextract wrote back, unedited, and
# the new bank must be the old one byte for byte.
#   cmake -DPCMBANK=... -DDIR=... -P demo_roundtrip.cmake
execute_process(COMMAND ${PCMBANK} list WORKING_DIRECTORY ${DIR}
  OUTPUT_FILE ${DIR}/SNDBANK1.csv RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "pcmbank list failed (${failed})")
endif()
file(STRINGS ${DIR}/SNDBANK1.csv rows)
list(LENGTH rows count)
math(EXPR count "${count} - 1")
execute_process(COMMAND ${PCMBANK} replace --output SNDBANK1.NEW WORKING_DIRECTORY ${DIR}
  OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "pcmbank replace failed (${failed})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${DIR}/SNDBANK1.DAT ${DIR}/SNDBANK1.NEW
  RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "The demo's round trip changed the bank: ${DIR}/SNDBANK1.NEW differs from SNDBANK1.DAT")
endif()
file(REMOVE ${DIR}/SNDBANK1.NEW)
file(GLOB sounds ${DIR}/Vorlaken[0-9][0-9][0-9][0-9].wav)
list(LENGTH sounds files)
message("pcmbank listed ${count} segments into SNDBANK1.csv, and put its ${files} files back unedited: the new bank is SNDBANK1.DAT byte for byte")
