# The adapter exports with the library linked in, over the stand-in and the simulated adapter.
add_executable(adapter_exports_test host/adapter_commands_test.cpp host/adapter_failures_test.cpp
  host/adapter_success_test.cpp host/adapter_answers_test.cpp host/adapter_out_of_step_test.cpp)
target_include_directories(adapter_exports_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host)
target_link_libraries(adapter_exports_test PRIVATE zorbelt_core zorbelt_sim GTest::gtest_main)
gtest_discover_tests(adapter_exports_test PROPERTIES TIMEOUT 30)

# Firmware-update mode seen by the real library's monitor thread.
add_executable(adapter_dfu_test host/adapter_dfu_test.cpp)
target_include_directories(adapter_dfu_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(adapter_dfu_test PRIVATE zorbelt_sim zorbelt_win32 GTest::gtest_main dl)
target_compile_definitions(adapter_dfu_test PRIVATE ZORBELT_LIBRARY_PATH="$<TARGET_FILE:zorbelt>")
add_dependencies(adapter_dfu_test zorbelt)
gtest_discover_tests(adapter_dfu_test PROPERTIES TIMEOUT 30)

# The last-error code every export leaves, cause by cause.
add_executable(adapter_error_codes_test host/adapter_error_codes_test.cpp)
target_include_directories(adapter_error_codes_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host)
target_link_libraries(adapter_error_codes_test PRIVATE zorbelt_core zorbelt_sim GTest::gtest_main)
gtest_discover_tests(adapter_error_codes_test PROPERTIES TIMEOUT 30)

# Every export given NULL for a pointer argument.
add_executable(pointer_arguments_test host/pointer_arguments_test.cpp)
target_include_directories(pointer_arguments_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host)
target_link_libraries(pointer_arguments_test PRIVATE zorbelt_core zorbelt_sim GTest::gtest_main)
target_compile_definitions(pointer_arguments_test PRIVATE ZORBELT_EXPORTS_LIST="${CMAKE_SOURCE_DIR}/src/exports.txt")
gtest_discover_tests(pointer_arguments_test PROPERTIES TIMEOUT 30)
