# The web console: its API over HTTP, and its page in a real headless browser (Debian's Chromium,
# through chromedriver), against `zorbelt ui` started as its user starts it, each test in a
# namespace of its own.
if(TARGET zorbelt_sim AND TARGET zorbelt_cli)
  add_executable(ui_api_test host/ui_api_test.cpp host/ui_support.cpp host/cli_support.cpp)
  target_link_libraries(ui_api_test PRIVATE zorbelt_sim zorbelt_third_party GTest::gtest_main)
  target_compile_definitions(ui_api_test PRIVATE ZORBELT_CLI="$<TARGET_FILE:zorbelt_cli>")
  add_dependencies(ui_api_test zorbelt_cli)
  zorbelt_users_tests(ui_api_test)

  add_executable(ui_browser_test host/ui_browser_test.cpp host/webdriver.cpp host/ui_support.cpp
                                 host/cli_support.cpp)
  target_link_libraries(ui_browser_test PRIVATE zorbelt_sim zorbelt_third_party
                                                GTest::gtest_main)
  target_compile_definitions(ui_browser_test PRIVATE ZORBELT_CLI="$<TARGET_FILE:zorbelt_cli>"
                             ZORBELT_SCREENSHOT="${CMAKE_BINARY_DIR}/ui-console.png")
  add_dependencies(ui_browser_test zorbelt_cli)
  zorbelt_users_tests(ui_browser_test)
endif()
