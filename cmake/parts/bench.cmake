# Benchmarks of the command channel (host builds only; tools/bench builds and runs them, the tests
# never do).
if(NOT WIN32)
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    add_executable(exchange_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/exchange_bench.cpp
      ${CMAKE_SOURCE_DIR}/bench/alloc_counter.cpp)
    target_include_directories(exchange_bench PRIVATE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(exchange_bench PRIVATE zorbelt_core zorbelt_sim benchmark::benchmark)
    # The tool itself writes the whole simulated chip, as a user runs it.
    add_executable(flash_write_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/flash_write_bench.cpp
      ${CMAKE_SOURCE_DIR}/bench/tool_process.cpp)
    target_link_libraries(flash_write_bench PRIVATE zorbelt_sim benchmark::benchmark)
    target_compile_definitions(flash_write_bench PRIVATE ZORBELT_CLI="$<TARGET_FILE:zorbelt_cli>")
    add_dependencies(flash_write_bench zorbelt_cli)
    # Over an adapter that keeps USB full-speed time, the tool included.
    add_executable(usb_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/usb_bench.cpp
      ${CMAKE_SOURCE_DIR}/bench/tool_process.cpp)
    target_include_directories(usb_bench PRIVATE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(usb_bench PRIVATE zorbelt_core zorbelt_sim benchmark::benchmark)
    target_compile_definitions(usb_bench PRIVATE ZORBELT_CLI="$<TARGET_FILE:zorbelt_cli>")
    add_dependencies(usb_bench zorbelt_cli)
  endif()
endif()
