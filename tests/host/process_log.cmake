# The trace log of real processes: one log per process, lines that outlive the process, and a log
# name that is not a plain file.
if(TARGET zorbelt_sim)
  add_executable(log_writer host/log_writer.c)
  target_link_libraries(log_writer PRIVATE zorbelt)

  add_executable(process_log_test host/process_log_test.cpp host/cli_support.cpp)
  target_link_libraries(process_log_test PRIVATE zorbelt_sim GTest::gtest_main)
  target_include_directories(process_log_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
  # The shared test support names the tool too.
  target_compile_definitions(process_log_test PRIVATE ZORBELT_LOG_WRITER="$<TARGET_FILE:log_writer>"
                                                      ZORBELT_CLI="$<TARGET_FILE:zorbelt_cli>")
  add_dependencies(process_log_test log_writer)
  gtest_discover_tests(process_log_test
    PROPERTIES TIMEOUT 60)
endif()
