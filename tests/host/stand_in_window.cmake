# The host stand-in's windows, message queues and device notifications, with real threads and,
# for bus events, real processes plugging through the zorbelt-sim command.
add_executable(stand_in_window_test host/stand_in_window_test.cpp)
target_link_libraries(stand_in_window_test PRIVATE zorbelt_win32 zorbelt_sim GTest::gtest)
target_compile_definitions(stand_in_window_test PRIVATE ZORBELT_SIM_COMMAND="$<TARGET_FILE:zorbelt-sim>")
add_dependencies(stand_in_window_test zorbelt-sim)
gtest_discover_tests(stand_in_window_test PROPERTIES TIMEOUT 30)
