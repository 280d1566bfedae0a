# The real DLL under Wine: its export table, and the log that a load and an unload leave.
add_executable(wine_frame_test wine/frame_test.cpp wine/wine_test_support.cpp)
target_include_directories(wine_frame_test PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/wine)
list(JOIN ZORBELT_EXPORTS "," zorbelt_export_names)
target_compile_definitions(wine_frame_test PRIVATE ZORBELT_EXPORT_NAMES="${zorbelt_export_names}")
target_link_libraries(wine_frame_test PRIVATE gtest_main)
add_dependencies(wine_frame_test zorbelt)
add_test(NAME wine_frame_test COMMAND wine_frame_test)
set_tests_properties(wine_frame_test PROPERTIES RESOURCE_LOCK wineprefix TIMEOUT 300)
