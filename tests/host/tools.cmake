# The repository's own scripts that tests and users lean on.
if(TARGET zorbelt-sim)
  add_test(NAME ShmSegments.RemovesOnlyWhatARunMade
           COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/shm_segments_test.sh ${CMAKE_SOURCE_DIR}
                   $<TARGET_FILE:zorbelt-sim>)
  set_tests_properties(ShmSegments.RemovesOnlyWhatARunMade PROPERTIES TIMEOUT 60)
endif()

# The scripts' build steps show a failed build's output.
add_test(NAME Quietly.ShowsWhatAFailedStepWrote
         COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/quietly_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(Quietly.ShowsWhatAFailedStepWrote PROPERTIES TIMEOUT 60)

# Every C and C++ source follows .clang-format.
add_test(NAME Formatting.EverySourceFollowsClangFormat COMMAND ${CMAKE_SOURCE_DIR}/tools/check-format)
set_tests_properties(Formatting.EverySourceFollowsClangFormat PROPERTIES TIMEOUT 60)

# The README's tools/run, over this build.
if(TARGET zorbelt_cli AND TARGET zorbelt-sim AND NOT ZORBELT_SANITIZE)
  add_test(NAME ToolsRun.ToursTheSimulatedAdapterAndShowsItsLog
           COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/tools_run_test.sh ${CMAKE_SOURCE_DIR}
                   ${CMAKE_BINARY_DIR})
  set_tests_properties(ToolsRun.ToursTheSimulatedAdapterAndShowsItsLog PROPERTIES TIMEOUT 60)
endif()

# Another user's names made in advance, and segments that are not as they must be.
if(TARGET zorbelt_cli AND TARGET zorbelt-sim)
  add_test(NAME ShmSegments.NoOtherUserCanDenyTheLibraryNorAStaleFileAbortIt
           COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/shm_other_user_test.sh
                   $<TARGET_FILE:zorbelt_cli> $<TARGET_FILE:zorbelt-sim>)
  set_tests_properties(ShmSegments.NoOtherUserCanDenyTheLibraryNorAStaleFileAbortIt
                       PROPERTIES TIMEOUT 60)
endif()
