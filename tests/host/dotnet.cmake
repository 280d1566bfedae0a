# The .NET binding under Mono: bindings/dotnet/ and the test program compiled together with mcs,
# reaching the host library as "Zorbelt.dll" through a dllmap in the program's .config, as a
# .NET user on Linux would. Each case runs in a process and a namespace of its own, with a
# warm-up adapter on the bus before the program starts.
find_program(ZORBELT_MCS mcs)
find_program(ZORBELT_MONO mono)
if(TARGET zorbelt_sim AND TARGET zorbelt-sim AND ZORBELT_MCS AND ZORBELT_MONO)
  string(MD5 zorbelt_dotnet_ns "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${zorbelt_dotnet_ns}" 0 8 zorbelt_dotnet_ns)
  file(GLOB zorbelt_dotnet_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bindings/dotnet/*.cs)
  set(zorbelt_dotnet_test ${CMAKE_CURRENT_BINARY_DIR}/dotnet/BindingTest.exe)
  add_custom_command(OUTPUT ${zorbelt_dotnet_test}
    COMMAND ${ZORBELT_MCS} -nologo -warnaserror -out:${zorbelt_dotnet_test}
            ${zorbelt_dotnet_sources} ${CMAKE_CURRENT_SOURCE_DIR}/host/dotnet/BindingTest.cs
    DEPENDS ${zorbelt_dotnet_sources} ${CMAKE_CURRENT_SOURCE_DIR}/host/dotnet/BindingTest.cs
    COMMENT "Compiling the .NET binding and its test with mcs" VERBATIM)
  file(GENERATE OUTPUT ${zorbelt_dotnet_test}.config CONTENT
"<configuration>
  <dllmap dll=\"Zorbelt.dll\" target=\"$<TARGET_FILE_NAME:zorbelt>\"/>
  <dllmap dll=\"zorbelt_sim\" target=\"$<TARGET_FILE:zorbelt_sim>\"/>
</configuration>
")
  add_custom_target(dotnet_binding_test ALL DEPENDS ${zorbelt_dotnet_test})

  set(zorbelt_dotnet_env LD_LIBRARY_PATH=$<TARGET_FILE_DIR:zorbelt> ZORBELT_SIM=$<TARGET_FILE:zorbelt-sim>)
  if(ZORBELT_SANITIZE)
    # Mono is not instrumented: the sanitizer runtime must come first.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE zorbelt_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND zorbelt_dotnet_env LD_PRELOAD=${zorbelt_asan} ASAN_OPTIONS=detect_leaks=0)
  endif()
  # The cases are the program's own list (BindingTest.exe --list), read when ctest runs, so that a
  # new case is a test without being named here. Each runs through in_own_namespace.
  set(zorbelt_dotnet_cases ${CMAKE_CURRENT_BINARY_DIR}/dotnet_cases.cmake)
  file(GENERATE OUTPUT ${zorbelt_dotnet_cases} CONTENT "
execute_process(COMMAND ${ZORBELT_MONO} ${zorbelt_dotnet_test} --list
                OUTPUT_VARIABLE cases RESULT_VARIABLE listed)
string(REGEX MATCHALL \"[a-z0-9-]+\" cases \"\${cases}\")
if(NOT listed EQUAL 0 OR NOT cases)
  # Never silent: a program that lists nothing is a failed test.
  add_test(DotNet.ListsItsCases /bin/sh -c \"echo 'BindingTest.exe --list gave no case'; exit 1\")
  set_tests_properties(DotNet.ListsItsCases PROPERTIES TIMEOUT 60)
endif()
foreach(name IN LISTS cases)
  add_test(DotNet.\${name} ${CMAKE_COMMAND} -E env \"$<JOIN:${zorbelt_dotnet_env},\" \">\"
           ${CMAKE_SOURCE_DIR}/tests/support/in_own_namespace ${zorbelt_dotnet_ns} --test DotNet.\${name}
           --warm-up $<TARGET_FILE:zorbelt-sim> WARM0001 ${ZORBELT_MONO} ${zorbelt_dotnet_test} \${name})
  set_tests_properties(DotNet.\${name} PROPERTIES TIMEOUT 120)
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${zorbelt_dotnet_cases})
elseif(TARGET zorbelt_sim)
  message(WARNING "mcs or mono is missing (tools/deps installs them): the .NET binding is not tested")
endif()
