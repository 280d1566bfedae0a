# Examples users start from; every test run builds them so none can rot.
add_executable(first_light ${CMAKE_SOURCE_DIR}/examples/first_light.c)
target_link_libraries(first_light PRIVATE zorbelt)
