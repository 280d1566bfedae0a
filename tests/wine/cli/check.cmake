# Runs PROGRAM ARGS through EMULATOR ('|'-separated lists) and checks its exit status and stdout.
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND ${emulator} ${PROGRAM} ${args}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
# Wine ending the program by itself at exit, as cmake/rerun-after-wine-exit-crash explains: one
# rerun, whose output is the one checked.
if(rc STREQUAL "139" OR rc STREQUAL "137")
  message(STATUS "Wine ended the program itself (exit ${rc}); running once more. First stderr:\n${err}")
  execute_process(COMMAND ${emulator} ${PROGRAM} ${args}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()
if(NOT rc STREQUAL "${EXPECT_RC}")
  message(FATAL_ERROR "exit status ${rc}, expected ${EXPECT_RC}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR "stdout does not match '${EXPECT}':\n${out}\nstderr:\n${err}")
endif()
if(EXPECT_RC STREQUAL "2" AND NOT err MATCHES "^zorbelt: [^\n]*\r?\n$")
  message(FATAL_ERROR "bad input should give one line on stderr, got:\n${err}")
endif()
message(STATUS "${out}")
