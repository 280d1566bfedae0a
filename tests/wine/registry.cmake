# The device registry of the real DLL under Wine: monitor, hidden window, device events, device
# access, path refusal, a second process on the shared table, unload and reload.
zorbelt_wine_test(wine_registry_test wine/registry_test.cpp gtest)

# The README's program run alone against a virtual adapter, as a user runs it, several times in
# a row: its first call finds the adapter plugged in before it started. The script, not the
# launcher, reruns a run Wine ended at exit, and only one that printed the JEDEC ID first.
if(TARGET zorbelt_vbus_tools AND TARGET first_light)
  add_test(NAME wine_first_light_alone
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine/run_alone.sh 5 "EF 40 18"
            ${CMAKE_SOURCE_DIR}/sim/wine/run-under-wine --bin ${CMAKE_BINARY_DIR}/vbus/bin
            --plug RACE0001 ${CMAKE_BINARY_DIR}/vbus $<TARGET_FILE:first_light>)
  set_tests_properties(wine_first_light_alone PROPERTIES RESOURCE_LOCK vbus-prefix TIMEOUT 300)
  add_dependencies(first_light zorbelt_vbus_tools)
endif()
