# Examples users start from; every build makes them, and the tests run them, so none can rot.
add_executable(first_light ${CMAKE_SOURCE_DIR}/examples/first_light.c)
target_link_libraries(first_light PRIVATE zorbelt)
add_executable(list_adapters ${CMAKE_SOURCE_DIR}/examples/list_adapters.c)
target_link_libraries(list_adapters PRIVATE zorbelt)
add_executable(dump_flash ${CMAKE_SOURCE_DIR}/examples/dump_flash.cpp)
target_link_libraries(dump_flash PRIVATE zorbelt)
