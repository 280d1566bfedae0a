# The library frame: the trace formatter, the log's header and footer, load and unload.
add_executable(frame_test host/trace_log_test.cpp host/lifecycle_test.cpp)
target_link_libraries(frame_test PRIVATE zorbelt_core zorbelt_sim GTest::gtest_main dl)
target_compile_definitions(frame_test PRIVATE ZORBELT_LIBRARY_PATH="$<TARGET_FILE:zorbelt>")
add_dependencies(frame_test zorbelt)
gtest_discover_tests(frame_test PROPERTIES TIMEOUT 30)

# The host library exports the listed Zorbelt_ functions (those of Windows and those of the host
# build only) and nothing else.
add_test(NAME host_library_exports_only_zorbelt_functions
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:zorbelt>
          -DEXPORTS=${CMAKE_SOURCE_DIR}/src/exports.txt
          -DMORE_EXPORTS=${CMAKE_SOURCE_DIR}/src/host_exports.txt
          -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_exports.cmake)
set_tests_properties(host_library_exports_only_zorbelt_functions PROPERTIES TIMEOUT 30)

# A program that loads, uses and unloads the library 2000 times under a low descriptor limit:
# every round gives back what it took (in the sanitizer build, its leak check at exit too).
add_executable(unload_rounds host/unload_rounds.cpp)
target_include_directories(unload_rounds PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(unload_rounds PRIVATE dl)
if(TARGET zorbelt-sim)
  add_test(NAME UnloadRounds.GiveBackWhatEachLoadTook
           COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/unload_rounds_test.sh
                   $<TARGET_FILE:unload_rounds> $<TARGET_FILE:zorbelt> $<TARGET_FILE:zorbelt-sim>)
  set_tests_properties(UnloadRounds.GiveBackWhatEachLoadTook PROPERTIES TIMEOUT 300)
endif()
