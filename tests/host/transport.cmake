# The command channel: packet builders (pure), and UIS_Tx/UIS_Rx with the command table over the
# simulated adapter.
add_executable(transport_packet_test host/transport_packet_test.cpp)
target_include_directories(transport_packet_test PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(transport_packet_test PRIVATE GTest::gtest_main)
gtest_discover_tests(transport_packet_test PROPERTIES TIMEOUT 30)

add_executable(transport_pipe_test host/transport_pipe_test.cpp)
target_include_directories(transport_pipe_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host)
target_link_libraries(transport_pipe_test PRIVATE zorbelt_core zorbelt_sim GTest::gtest_main)
gtest_discover_tests(transport_pipe_test PROPERTIES TIMEOUT 30)
