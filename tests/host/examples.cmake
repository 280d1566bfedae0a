# The examples, run against the simulated adapter; and the installed package used by a consumer.
if(TARGET zorbelt_sim AND TARGET list_adapters)
  add_executable(examples_test host/examples_test.cpp host/cli_support.cpp)
  target_link_libraries(examples_test PRIVATE zorbelt_sim GTest::gtest_main)
  target_compile_definitions(examples_test PRIVATE
    EXAMPLE_LIST_ADAPTERS="$<TARGET_FILE:list_adapters>" EXAMPLE_FIRST_LIGHT="$<TARGET_FILE:first_light>" EXAMPLE_DUMP_FLASH="$<TARGET_FILE:dump_flash>"
    EXAMPLE_WATCH_GPIO="${CMAKE_SOURCE_DIR}/examples/watch_gpio.py" PYTHON="${ZORBELT_PYTHON}"
    ZORBELT_CLI="$<TARGET_FILE:zorbelt_cli>")
  add_dependencies(examples_test first_light list_adapters dump_flash zorbelt_cli)
  zorbelt_users_tests(examples_test)
  # The Python example finds the package and the library of this build.
  target_compile_definitions(examples_test PRIVATE
    PYTHON_PATH="${CMAKE_SOURCE_DIR}/python" PYTHON_LIBRARY="$<TARGET_FILE:zorbelt>")
  if(ZORBELT_SANITIZE)
    # Python is not instrumented: the sanitizer runtime must come first in it.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(examples_test PRIVATE PYTHON_PRELOAD="${asan}")
  endif()

  if(NOT ZORBELT_SANITIZE)  # the consumer is not instrumented
  # cmake --install into a scratch prefix, then a consumer finds it with find_package and with
  # pkg-config, builds and runs.
  add_test(NAME installed_package_builds_a_consumer
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/host/examples_consumer
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/installed_consumer -DGENERATOR=${CMAKE_GENERATOR}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/host/examples_consumer/check.cmake)
  set_tests_properties(installed_package_builds_a_consumer PROPERTIES TIMEOUT 300
    ENVIRONMENT ZORBELT_HOST_NAMESPACE=${zorbelt_users_ns}-consumer)
  endif()
endif()
