# The Wine test kit (tools/wine-kit), unzipped into an empty folder and used with a program of
# its own, as a developer without this repository would.
if(TARGET zorbelt_vbus_tools)
  add_test(NAME wine_kit_runs_a_program_from_an_empty_folder
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine/kit/wine_kit_test.sh ${CMAKE_SOURCE_DIR}
            ${CMAKE_BINARY_DIR}/vbus/bin ${CMAKE_BINARY_DIR} ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
  set_tests_properties(wine_kit_runs_a_program_from_an_empty_folder PROPERTIES
    RESOURCE_LOCK vbus-prefix TIMEOUT 300)
endif()
