# zorbelt-soak: many processes over the host library for minutes (tools/soak). The sanitizer build
# runs a one-minute soak as a test.
if(NOT WIN32 AND NOT ZORBELT_FUZZ)
  add_executable(zorbelt-soak ${CMAKE_SOURCE_DIR}/fuzz/soak/soak.cpp)
  target_link_libraries(zorbelt-soak PRIVATE zorbelt_sim dl)
  target_include_directories(zorbelt-soak PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_definitions(zorbelt-soak PRIVATE ZORBELT_LIBRARY_PATH="$<TARGET_FILE:zorbelt>")
  add_dependencies(zorbelt-soak zorbelt)
  if(ZORBELT_TESTS AND ZORBELT_SANITIZE)
    add_test(NAME soak_one_minute COMMAND zorbelt-soak 1)
    set_tests_properties(soak_one_minute PROPERTIES TIMEOUT 300)
  endif()
endif()
