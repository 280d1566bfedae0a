# cmake -DOBJDUMP=... -DDLL=... -P check_debug_link.cmake
# The stripped DLL holds no debug information of its own, links to its .debug file, and objdump
# finds the library's sources through that link.
get_filename_component(name ${DLL} NAME)
execute_process(COMMAND ${OBJDUMP} -h ${DLL} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -h ${DLL} failed")
endif()
if(sections MATCHES "\\.debug_")
  message(FATAL_ERROR "${name} still holds debug sections:\n${sections}")
endif()
if(NOT sections MATCHES "\\.gnu_debuglink")
  message(FATAL_ERROR "${name} has no debug link:\n${sections}")
endif()
execute_process(COMMAND ${OBJDUMP} -s -j .gnu_debuglink ${DLL} OUTPUT_VARIABLE link)
if(NOT link MATCHES "Zorbelt\\.dll\\.de")  # objdump -s cuts the text into 16-byte lines
  message(FATAL_ERROR "the debug link does not name ${name}.debug:\n${link}")
endif()
execute_process(COMMAND ${OBJDUMP} --dwarf=follow-links --dwarf=info ${DLL}
                OUTPUT_VARIABLE dwarf ERROR_VARIABLE dwarf_errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT dwarf MATCHES "device_open\\.cpp")
  message(FATAL_ERROR "objdump found no sources of the library through the link: ${dwarf_errors}")
endif()
if(dwarf_errors MATCHES "CRC|mismatch")
  message(FATAL_ERROR "the .debug file does not match the DLL: ${dwarf_errors}")
endif()
