# Zorbelt.lib, the import library for MSVC's link.exe and lld-link (tools/dist ships this file).
# dlltool writes a COFF import archive; on x86 it maps the names an MSVC compiler emits for
# __cdecl functions (_Zorbelt_OpenDevice) to the DLL's undecorated exports.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(zorbelt_dlltool_machine i386:x86-64)
  else()
    set(zorbelt_dlltool_machine i386)
  endif()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/Zorbelt.lib
    COMMAND ${CMAKE_DLLTOOL} -m ${zorbelt_dlltool_machine} -d ${CMAKE_BINARY_DIR}/Zorbelt.def
            -D Zorbelt.dll -l ${CMAKE_BINARY_DIR}/Zorbelt.lib
    DEPENDS ${CMAKE_BINARY_DIR}/Zorbelt.def VERBATIM)
  add_custom_target(zorbelt_msvc_import_lib ALL DEPENDS ${CMAKE_BINARY_DIR}/Zorbelt.lib)
endif()
