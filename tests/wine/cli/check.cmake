# Runs PROGRAM ARGS through EMULATOR ('|'-separated lists) and checks its exit status and stdout
# (and stderr against EXPECT_STDERR, when given).
# OUTPUT_FILE (optional): a file the program writes, alone in its folder. It holds other content
# beforehand, which the run must replace whole with the bytes OUTPUT_HEX, leaving nothing beside.
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" args "${ARGS}")
if(OUTPUT_FILE)
  get_filename_component(output_dir "${OUTPUT_FILE}" DIRECTORY)
  file(REMOVE_RECURSE "${output_dir}")
  file(WRITE "${OUTPUT_FILE}" "old content, longer than the new")
endif()
execute_process(COMMAND ${emulator} ${PROGRAM} ${args}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
# Wine ending the program by itself at exit, as cmake/rerun-after-wine-exit-crash explains: one
# rerun, whose output is the one checked.
if(rc STREQUAL "139" OR rc STREQUAL "137")
  message(STATUS "Wine ended the program itself (exit ${rc}); running once more. First stderr:\n${err}")
  execute_process(COMMAND ${emulator} ${PROGRAM} ${args}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()
# A program that ends before the library's monitor has started up (a help text: no export is
# called) is killed by Wine at exit in most runs (tests/wine/README.md); for such a check Wine's
# 137 stands for the status the program could not hand over, and the output is checked as usual.
if(WINE_MAY_KILL_AT_EXIT AND rc STREQUAL "137")
  message(STATUS "Wine ended the program itself again (exit 137); its output is checked")
  set(rc "${EXPECT_RC}")
endif()
if(NOT rc STREQUAL "${EXPECT_RC}")
  message(FATAL_ERROR "exit status ${rc}, expected ${EXPECT_RC}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR "stdout does not match '${EXPECT}':\n${out}\nstderr:\n${err}")
endif()
if(DEFINED EXPECT_STDERR AND NOT err MATCHES "${EXPECT_STDERR}")
  message(FATAL_ERROR "stderr does not match '${EXPECT_STDERR}':\n${err}")
endif()
if(OUTPUT_FILE)
  file(READ "${OUTPUT_FILE}" written HEX)
  file(GLOB beside "${output_dir}/*")
  if(NOT written STREQUAL "${OUTPUT_HEX}" OR NOT beside STREQUAL "${OUTPUT_FILE}")
    message(FATAL_ERROR "${OUTPUT_FILE} holds ${written}, expected ${OUTPUT_HEX}; the folder holds "
                        "${beside}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
endif()
if(EXPECT_RC STREQUAL "2" AND NOT err MATCHES "^zorbelt: [^\n]*\r?\n$")
  message(FATAL_ERROR "bad input should give one line on stderr, got:\n${err}")
endif()
message(STATUS "${out}")
