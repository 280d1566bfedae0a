# The library over an adapter that keeps USB full-speed time.
add_executable(usb_timing_test host/usb_timing_test.cpp)
target_include_directories(usb_timing_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(usb_timing_test PRIVATE zorbelt_core zorbelt_sim GTest::gtest_main)
gtest_discover_tests(usb_timing_test PROPERTIES TIMEOUT 60)

# The same through zorbelt-sim and the tool, as processes.
if(TARGET zorbelt_cli)
  add_executable(usb_timing_tool_test host/usb_timing_tool_test.cpp host/cli_support.cpp)
  target_include_directories(usb_timing_tool_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(usb_timing_tool_test PRIVATE zorbelt_sim zorbelt_third_party GTest::gtest_main)
  target_compile_definitions(usb_timing_tool_test PRIVATE ZORBELT_CLI="$<TARGET_FILE:zorbelt_cli>"
                                                          ZORBELT_SIM="$<TARGET_FILE:zorbelt-sim>")
  add_dependencies(usb_timing_tool_test zorbelt_cli zorbelt-sim)
  gtest_discover_tests(usb_timing_tool_test PROPERTIES TIMEOUT 60)
endif()
