# The adapter exports of the real DLL under Wine, without an adapter: the library's version text,
# indexes outside the table, and slots that hold no handle.
add_executable(wine_adapter_test wine/adapter_test.cpp wine/wine_test_support.cpp)
target_include_directories(wine_adapter_test PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/wine)
target_link_libraries(wine_adapter_test PRIVATE gtest_main)
add_dependencies(wine_adapter_test zorbelt)
add_test(NAME wine_adapter_test COMMAND wine_adapter_test)
set_tests_properties(wine_adapter_test PROPERTIES RESOURCE_LOCK wineprefix TIMEOUT 300)
