# The NuGet package of the .NET binding with this build's Zorbelt.dll: unpacked, checked, and a
# program compiled against its assembly with mcs (tools/deps installs nuget and Mono).
find_program(ZORBELT_MCS mcs)
find_program(ZORBELT_NUGET nuget)
if(ZORBELT_MCS AND ZORBELT_NUGET)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(zorbelt_nuget_rid win-x64)
  else()
    set(zorbelt_nuget_rid win-x86)
  endif()
  add_test(NAME nuget_package_compiles_a_program_against_its_assembly
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine/nuget/nuget_package_test.sh ${CMAKE_SOURCE_DIR}
            $<TARGET_FILE:zorbelt> ${zorbelt_nuget_rid} ${PROJECT_VERSION})
  set_tests_properties(nuget_package_compiles_a_program_against_its_assembly PROPERTIES TIMEOUT 120)
else()
  message(WARNING "mcs or nuget is missing (tools/deps installs them): the NuGet package is not tested")
endif()
