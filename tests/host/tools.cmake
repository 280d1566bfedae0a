# The repository's own scripts that tests and users lean on.
add_test(NAME ShmSegments.RemovesOnlyWhatARunMade
         COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/shm_segments_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(ShmSegments.RemovesOnlyWhatARunMade PROPERTIES TIMEOUT 60)
