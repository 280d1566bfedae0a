# The zorbelt tool end to end, and the C++ wrapper, against the simulated bus. Every test runs in a
# namespace of its own (ZORBELT_HOST_NAMESPACE), named after this build and the test, so parallel
# ctest runs of several builds never meet.
if(TARGET zorbelt_sim)
  # Debian's interpreter, which has Debian's pytest, before any other python3 on PATH.
  find_program(ZORBELT_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT ZORBELT_PYTHON)
    find_program(ZORBELT_PYTHON python3 REQUIRED)
  endif()

  add_executable(cli_holder host/cli_holder.c)
  target_link_libraries(cli_holder PRIVATE zorbelt)

  add_executable(cli_test host/cli_test.cpp host/cli_support.cpp)
  target_link_libraries(cli_test PRIVATE zorbelt_sim zorbelt_third_party GTest::gtest_main)
  target_compile_definitions(cli_test PRIVATE ZORBELT_CLI="$<TARGET_FILE:zorbelt_cli>"
                                              ZORBELT_HOLDER="$<TARGET_FILE:cli_holder>"
                                              ZORBELT_SIM_TOOL="$<TARGET_FILE:zorbelt-sim>"
                                              ZORBELT_PROJECT_VERSION="${PROJECT_VERSION}")
  add_dependencies(cli_test zorbelt_cli cli_holder zorbelt-sim)
  zorbelt_users_tests(cli_test)

  add_executable(cli_flash_test host/cli_flash_test.cpp host/cli_support.cpp)
  target_link_libraries(cli_flash_test PRIVATE zorbelt_sim zorbelt_third_party GTest::gtest_main)
  target_compile_definitions(cli_flash_test PRIVATE ZORBELT_CLI="$<TARGET_FILE:zorbelt_cli>"
                                                    ZORBELT_SIM="$<TARGET_FILE:zorbelt-sim>")
  add_dependencies(cli_flash_test zorbelt_cli zorbelt-sim)
  zorbelt_users_tests(cli_flash_test)

  add_executable(cli_pipeline_test host/cli_pipeline_test.cpp host/cli_support.cpp)
  target_link_libraries(cli_pipeline_test PRIVATE zorbelt_sim zorbelt_third_party GTest::gtest_main)
  target_compile_definitions(cli_pipeline_test PRIVATE ZORBELT_CLI="$<TARGET_FILE:zorbelt_cli>")
  add_dependencies(cli_pipeline_test zorbelt_cli)
  zorbelt_users_tests(cli_pipeline_test)

  add_executable(cli_gang_test host/cli_gang_test.cpp host/cli_support.cpp)
  target_link_libraries(cli_gang_test PRIVATE zorbelt_sim zorbelt_third_party GTest::gtest_main)
  target_compile_definitions(cli_gang_test PRIVATE ZORBELT_CLI="$<TARGET_FILE:zorbelt_cli>")
  add_dependencies(cli_gang_test zorbelt_cli)
  zorbelt_users_tests(cli_gang_test)

  # The wrapper runs in the test process: a warm-up adapter is on the bus before it starts.
  add_executable(wrapper_test host/wrapper_test.cpp)
  target_link_libraries(wrapper_test PRIVATE zorbelt zorbelt_sim GTest::gtest_main)
  target_compile_definitions(wrapper_test PRIVATE ZORBELT_LOG_WRITER="$<TARGET_FILE:log_writer>")
  zorbelt_users_tests(wrapper_test --warm-up $<TARGET_FILE:zorbelt-sim> WARM0001)
  add_dependencies(wrapper_test zorbelt-sim log_writer)

  # Below C++20 the wrapper says so at once, not with a screen of std::span errors.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/wrapper_cxx17.cpp "#include \"zorbelt.hpp\"\n")
  add_test(NAME Wrapper.SaysPlainlyThatItNeedsCxx20
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -fsyntax-only -I${CMAKE_SOURCE_DIR}/include
            ${CMAKE_CURRENT_BINARY_DIR}/wrapper_cxx17.cpp)
  set_tests_properties(Wrapper.SaysPlainlyThatItNeedsCxx20 PROPERTIES TIMEOUT 60 WILL_FAIL OFF
    PASS_REGULAR_EXPRESSION "error: #error \"zorbelt.hpp needs C\\+\\+20")
endif()
