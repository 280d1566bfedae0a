# The host stand-in's device side (files, overlapped I/O, SetupDi, shared sections, named
# mutexes) over the simulated bus, with real threads and processes.
add_executable(stand_in_io_test host/stand_in_io_test.cpp)
target_link_libraries(stand_in_io_test PRIVATE zorbelt_win32 GTest::gtest)
gtest_discover_tests(stand_in_io_test PROPERTIES TIMEOUT 30)
