# The tool's pure logic (planners, SFDP decoder, parsers) as unit tests: its own sources, no
# library, no adapter.
add_executable(cli_logic_test host/cli_logic_test.cpp ${CMAKE_SOURCE_DIR}/cli/flash_plan.cpp
               ${CMAKE_SOURCE_DIR}/cli/flash_geometry.cpp ${CMAKE_SOURCE_DIR}/cli/hex.cpp)
target_include_directories(cli_logic_test PRIVATE ${CMAKE_SOURCE_DIR}/cli)
target_link_libraries(cli_logic_test PRIVATE zorbelt_third_party GTest::gtest_main)
gtest_discover_tests(cli_logic_test PROPERTIES TIMEOUT 30)
