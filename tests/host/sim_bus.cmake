# The simulated USB bus, tested as a component with real processes and its command.
add_executable(sim_bus_test host/sim_bus_test.cpp)
target_link_libraries(sim_bus_test PRIVATE zorbelt_sim GTest::gtest)
target_compile_definitions(sim_bus_test PRIVATE ZORBELT_SIM_COMMAND="$<TARGET_FILE:zorbelt-sim>")
add_dependencies(sim_bus_test zorbelt-sim)
gtest_discover_tests(sim_bus_test PROPERTIES TIMEOUT 30)
