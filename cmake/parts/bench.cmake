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
    # Over adapters that keep USB full-speed time, the tool included: one, and several at once.
    foreach(name usb_bench gang_bench)
      add_executable(${name} EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/${name}.cpp
        ${CMAKE_SOURCE_DIR}/bench/tool_process.cpp ${CMAKE_SOURCE_DIR}/bench/model_clock.cpp)
      target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
      target_link_libraries(${name} PRIVATE zorbelt_core zorbelt_sim benchmark::benchmark)
      target_compile_definitions(${name} PRIVATE ZORBELT_CLI="$<TARGET_FILE:zorbelt_cli>")
      add_dependencies(${name} zorbelt_cli)
    endforeach()
  endif()
endif()
