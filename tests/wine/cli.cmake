# zorbelt.exe with the real DLL under Wine: its help, and `list` (no adapter in a bare prefix).
# A script runs it so that both the exit status and the output are checked.
# check.cmake holds both outputs and reruns by itself when Wine ends the program at exit, so
# that the rerun's output replaces the first run's instead of following it.
set(zorbelt_cli_emulator ${CMAKE_SOURCE_DIR}/cmake/wine-run ${ZORBELT_WINE_LOADER} ${ZORBELT_WINE_PREFIX})
string(REPLACE ";" "|" zorbelt_cli_emulator "${zorbelt_cli_emulator}")
# A help text ends the tool before it calls the library: Wine may kill it at exit (check.cmake).
function(zorbelt_wine_cli_test name expect_rc expect_regex)
  string(REPLACE ";" "|" cli_args "${ARGN}")
  set(may_kill OFF)
  if("--help" IN_LIST ARGN)
    set(may_kill ON)
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${zorbelt_cli_emulator}" -DPROGRAM=$<TARGET_FILE:zorbelt_cli>
            "-DARGS=${cli_args}" -DEXPECT_RC=${expect_rc} "-DEXPECT=${expect_regex}"
            -DWINE_MAY_KILL_AT_EXIT=${may_kill} -P ${CMAKE_CURRENT_SOURCE_DIR}/wine/cli/check.cmake)
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wineprefix TIMEOUT 300)
endfunction()
zorbelt_wine_cli_test(wine_cli_help 0 "Usage: zorbelt \\[OPTIONS\\] SUBCOMMAND.*flash.*tour" --help)
zorbelt_wine_cli_test(wine_cli_flash_help 0 "Usage: zorbelt flash \\[OPTIONS\\] SUBCOMMAND" flash --help)
zorbelt_wine_cli_test(wine_cli_list 0 "^no adapter present\r?\n$" list)
zorbelt_wine_cli_test(wine_cli_list_json 0 "\"adapters\": \\[\\]" list --json)
zorbelt_wine_cli_test(wine_cli_no_adapter 2 "^$" gpio read)

# With the virtual USB bus under Wine (x64 stack; it serves x86 programs too): the unchanged tool
# lists a plugged simulated adapter and reads its flash's JEDEC ID.
if(TARGET zorbelt_vbus_tools)
  set(vbus_run "${CMAKE_SOURCE_DIR}/sim/wine/run-under-wine|--bin|${CMAKE_BINARY_DIR}/vbus/bin|--plug|ZB000001")
  foreach(t list flash_id)
    string(REPLACE "_" ";" t_args ${t})
    string(REPLACE ";" "|" t_args "${t_args}")
    if(t STREQUAL "list")
      set(expect "0  present  ZB000001   \\\\\\\\\\?\\\\USB#VID_0483&PID_8001#ZB000001#")
    else()
      set(expect "JEDEC ID EF 40 18 \\(maker 0xEF")
    endif()
    add_test(NAME wine_cli_vbus_${t}
      COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${vbus_run}|${CMAKE_BINARY_DIR}/vbus-cli-${t}"
              -DPROGRAM=$<TARGET_FILE:zorbelt_cli> "-DARGS=${t_args}" -DEXPECT_RC=0 "-DEXPECT=${expect}"
              -P ${CMAKE_CURRENT_SOURCE_DIR}/wine/cli/check.cmake)
    set_tests_properties(wine_cli_vbus_${t} PROPERTIES RESOURCE_LOCK vbus-prefix TIMEOUT 300)
    add_dependencies(zorbelt_cli zorbelt_vbus_tools)
  endforeach()
  # Long SPI reads through the tool's scratch file: a program on the bus fills the simulated
  # chip, runs zorbelt.exe as a user would, and looks at the outputs and the tool's folders.
  add_executable(wine_cli_spi_read wine/cli/spi_read_test.cpp)
  target_link_libraries(wine_cli_spi_read PRIVATE zorbelt_e2e_support)
  add_dependencies(wine_cli_spi_read zorbelt zorbelt_cli zorbelt_vbus_tools)
  add_test(NAME wine_cli_vbus_spi_read
    COMMAND ${ZORBELT_WINE_TEST_LAUNCHER} ${CMAKE_SOURCE_DIR}/sim/wine/run-under-wine
            --bin ${CMAKE_BINARY_DIR}/vbus/bin ${CMAKE_BINARY_DIR}/vbus-cli-spi-read
            $<TARGET_FILE:wine_cli_spi_read>)
  set_tests_properties(wine_cli_vbus_spi_read PROPERTIES RESOURCE_LOCK vbus-prefix TIMEOUT 300)
  # The web console: zorbelt.exe ui serves the page and its API to a client on the Linux side.
  find_program(ZORBELT_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  add_test(NAME wine_cli_vbus_ui
    COMMAND ${ZORBELT_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/wine/cli/ui_serves.py
            ${CMAKE_SOURCE_DIR}/sim/wine/run-under-wine ${CMAKE_BINARY_DIR}/vbus/bin
            ${CMAKE_BINARY_DIR}/vbus-cli-ui $<TARGET_FILE:zorbelt_cli>)
  set_tests_properties(wine_cli_vbus_ui PROPERTIES RESOURCE_LOCK vbus-prefix TIMEOUT 600)
  # An output file that exists is replaced whole: the new file written beside it takes its name.
  set(read_out ${CMAKE_BINARY_DIR}/vbus-cli-flash-read-out/flash.bin)
  add_test(NAME wine_cli_vbus_flash_read_replaces
    COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${vbus_run}|${CMAKE_BINARY_DIR}/vbus-cli-flash-read"
            -DPROGRAM=$<TARGET_FILE:zorbelt_cli> "-DARGS=flash|read|0|16|-o|Z:${read_out}"
            -DEXPECT_RC=0 "-DEXPECT=read 16 bytes in" -DOUTPUT_FILE=${read_out}
            -DOUTPUT_HEX=ffffffffffffffffffffffffffffffff -P ${CMAKE_CURRENT_SOURCE_DIR}/wine/cli/check.cmake)
  set_tests_properties(wine_cli_vbus_flash_read_replaces PROPERTIES RESOURCE_LOCK vbus-prefix
                       TIMEOUT 300)
  # A host whose adapters keep USB full-speed time: 64 KiB take 55 frames of 1 ms, so the read
  # fails with a 20 ms time-out (exit 1, a failed call, whose cause the tool takes from the
  # thread's last-error code the DLL left) and succeeds with 1000 ms.
  foreach(ms 20 1000)
    # The runner's own lines go to stderr: stdout is the tool's alone.
    if(ms EQUAL 20)
      set(expect_rc 1)
      set(expect "^$")
      set(expect_err "zorbelt: Zorbelt_SPIRead failed: timed out; the adapter is out of step now")
    else()
      set(expect_rc 0)
      set(expect "^read 65536 bytes in ")
      set(expect_err "")
    endif()
    add_test(NAME wine_cli_vbus_usb_timeout_${ms}
      COMMAND ${CMAKE_COMMAND} -E env "ZORBELT_HOST_ARGS=--usb full-speed"
              ${CMAKE_COMMAND} "-DEMULATOR=${vbus_run}|${CMAKE_BINARY_DIR}/vbus-cli-usb-${ms}"
              -DPROGRAM=$<TARGET_FILE:zorbelt_cli> "-DARGS=--timeout|${ms}|flash|read|0|65536|-o|usb-${ms}.bin"
              -DEXPECT_RC=${expect_rc} "-DEXPECT=${expect}" "-DEXPECT_STDERR=${expect_err}"
              -P ${CMAKE_CURRENT_SOURCE_DIR}/wine/cli/check.cmake)
    set_tests_properties(wine_cli_vbus_usb_timeout_${ms} PROPERTIES RESOURCE_LOCK vbus-prefix
      TIMEOUT 300 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endif()
