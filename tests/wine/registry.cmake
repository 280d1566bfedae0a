# The device registry of the real DLL under Wine: monitor, hidden window, device events, device
# access, path refusal, a second process on the shared table, unload and reload.
add_executable(wine_registry_test wine/registry_test.cpp wine/wine_test_support.cpp)
target_include_directories(wine_registry_test PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/wine)
target_link_libraries(wine_registry_test PRIVATE gtest)
add_dependencies(wine_registry_test zorbelt)
add_test(NAME wine_registry_test COMMAND wine_registry_test)
set_tests_properties(wine_registry_test PROPERTIES RESOURCE_LOCK wineprefix TIMEOUT 300)
