# The version resources of the DLL and the tool, read back under Wine.
add_executable(wine_version_resource_test wine/version_resource_test.cpp)
target_compile_definitions(wine_version_resource_test PRIVATE
  ZORBELT_VERSION="${PROJECT_VERSION}" ZORBELT_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}u
  ZORBELT_VERSION_MINOR=${PROJECT_VERSION_MINOR}u ZORBELT_VERSION_PATCH=${PROJECT_VERSION_PATCH}u
  ZORBELT_DESCRIPTION="${PROJECT_DESCRIPTION}" ZORBELT_COMPANY="${ZORBELT_COMPANY}"
  ZORBELT_COPYRIGHT="${ZORBELT_COPYRIGHT}, MIT License")
target_link_libraries(wine_version_resource_test PRIVATE gtest_main version)
add_dependencies(wine_version_resource_test zorbelt zorbelt_cli)
add_test(NAME wine_version_resource_test COMMAND wine_version_resource_test)
set_tests_properties(wine_version_resource_test PROPERTIES RESOURCE_LOCK wineprefix TIMEOUT 300)
