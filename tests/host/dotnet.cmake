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
  foreach(name every-export-through-the-declarations adapter-takes-spans-and-returns-values
          open-by-serial-matches-exactly failures-name-the-export-and-the-cause out-of-step-until-reset
          threads-sharing-an-adapter hot-plug-on-the-monitor-thread each-failure-says-its-own-cause)
    add_test(NAME DotNet.${name}
      COMMAND ${CMAKE_COMMAND} -E env ZORBELT_HOST_NAMESPACE=${zorbelt_dotnet_ns}-DotNet-${name}
              ${zorbelt_dotnet_env}
              /bin/sh -c "\"$1\" remove-namespace && \"$1\" plug WARM0001 && \"$2\" \"$3\" \"$4\"; rc=$?;
                          \"$1\" remove-namespace; exit $rc"
              _ $<TARGET_FILE:zorbelt-sim> ${ZORBELT_MONO} ${zorbelt_dotnet_test} ${name})
    set_tests_properties(DotNet.${name} PROPERTIES TIMEOUT 120)
  endforeach()
elseif(TARGET zorbelt_sim)
  message(WARNING "mcs or mono is missing (tools/deps installs them): the .NET binding is not tested")
endif()
