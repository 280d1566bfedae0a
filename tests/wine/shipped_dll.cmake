# The DLL as tools/dist ships it: stripped, its debug information in Zorbelt.dll.debug beside it
# behind a debug link. objdump reads the library's own sources through the link, and the
# MSVC-style program runs against the stripped DLL under Wine.
set(shipped ${CMAKE_BINARY_DIR}/shipped)
add_custom_command(OUTPUT ${shipped}/Zorbelt.dll ${shipped}/Zorbelt.dll.debug
  COMMAND ${CMAKE_COMMAND} -E make_directory ${shipped}
  COMMAND ${CMAKE_SOURCE_DIR}/cmake/strip-with-debug-link ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32
          $<TARGET_FILE:zorbelt> ${shipped}/Zorbelt.dll
  DEPENDS zorbelt ${CMAKE_SOURCE_DIR}/cmake/strip-with-debug-link VERBATIM)
add_custom_target(shipped_dll ALL DEPENDS ${shipped}/Zorbelt.dll)
add_test(NAME shipped_dll_debug_link
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DDLL=${shipped}/Zorbelt.dll
          -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_debug_link.cmake)
set_tests_properties(shipped_dll_debug_link PROPERTIES TIMEOUT 120)

if(TARGET msvc_linked_program)
  add_custom_command(OUTPUT ${shipped}/msvc_linked_program.exe
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/msvc_linked_program.exe ${shipped}/
    DEPENDS msvc_linked_program ${CMAKE_BINARY_DIR}/msvc_linked_program.exe ${shipped}/Zorbelt.dll VERBATIM)
  add_custom_target(shipped_msvc_linked_program ALL DEPENDS ${shipped}/msvc_linked_program.exe)
  add_test(NAME wine_msvc_linked_program_on_the_shipped_dll
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${shipped}/msvc_linked_program.exe)
  set_tests_properties(wine_msvc_linked_program_on_the_shipped_dll PROPERTIES
    RESOURCE_LOCK wineprefix TIMEOUT 300)
endif()
