# The device registry over the simulated bus: each scenario runs in a child process of its own
# (the test program again) with a namespace and a working directory of its own.
add_executable(registry_test host/registry_enumeration_test.cpp host/registry_hot_plug_test.cpp
  host/registry_access_test.cpp host/registry_processes_test.cpp)
target_sources(registry_test PRIVATE ${CMAKE_SOURCE_DIR}/src/registry/adapter_path.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/on_host/process_identity.cpp)
target_include_directories(registry_test PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/src/platform/host)
target_link_libraries(registry_test PRIVATE zorbelt_win32 zorbelt_sim GTest::gtest_main dl)
target_compile_definitions(registry_test PRIVATE ZORBELT_LIBRARY_PATH="$<TARGET_FILE:zorbelt>")
add_dependencies(registry_test zorbelt)
# The Scenario.* cases are the child halves, run by the Registry.* cases themselves.
gtest_discover_tests(registry_test TEST_FILTER "-Scenario.*" PROPERTIES TIMEOUT 30)

# The hot-plug callback of a program linked with the library, each test on a bus of its own.
if(TARGET zorbelt_sim)
  add_executable(notify_callback_test host/notify_callback_test.cpp)
  target_link_libraries(notify_callback_test PRIVATE zorbelt zorbelt_sim GTest::gtest_main)
  zorbelt_users_tests(notify_callback_test)
endif()
