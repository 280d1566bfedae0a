# The repository's own scripts that tests and users lean on.
if(TARGET zorbelt-sim)
  add_test(NAME ShmSegments.RemovesOnlyWhatARunMade
           COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/shm_segments_test.sh ${CMAKE_SOURCE_DIR}
                   $<TARGET_FILE:zorbelt-sim>)
  set_tests_properties(ShmSegments.RemovesOnlyWhatARunMade PROPERTIES TIMEOUT 60)
endif()

# The README's tools/run, over this build.
if(TARGET zorbelt_cli AND TARGET zorbelt-sim AND NOT ZORBELT_SANITIZE)
  add_test(NAME ToolsRun.ToursTheSimulatedAdapterAndShowsItsLog
           COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/tools_run_test.sh ${CMAKE_SOURCE_DIR}
                   ${CMAKE_BINARY_DIR})
  set_tests_properties(ToolsRun.ToursTheSimulatedAdapterAndShowsItsLog PROPERTIES TIMEOUT 60)
endif()
