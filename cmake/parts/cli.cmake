# The command-line tool `zorbelt` (zorbelt.exe beside the DLL on Windows).
#
# CLI11, fmt and nlohmann-json come from Debian's header-only packages. The Windows build takes the
# same headers: a folder of the build tree links to just those three include folders, so the cross
# compiler never sees the rest of /usr/include (the host's C library headers).
include(GNUInstallDirs)

set(zorbelt_third_party ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${zorbelt_third_party})
foreach(dir CLI fmt nlohmann)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run tools/deps")
  endif()
  if(NOT EXISTS ${zorbelt_third_party}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${zorbelt_third_party}/${dir} SYMBOLIC)
  endif()
endforeach()
# cpp-httplib's single header, from Debian's source package (tools/deps puts it there).
if(NOT EXISTS /usr/src/cpp-httplib/httplib.h)
  message(FATAL_ERROR "/usr/src/cpp-httplib/httplib.h is missing: run tools/deps")
endif()
if(NOT EXISTS ${zorbelt_third_party}/httplib.h)
  file(CREATE_LINK /usr/src/cpp-httplib/httplib.h ${zorbelt_third_party}/httplib.h SYMBOLIC)
endif()
add_library(zorbelt_third_party INTERFACE)
target_include_directories(zorbelt_third_party SYSTEM INTERFACE ${zorbelt_third_party})
target_compile_definitions(zorbelt_third_party INTERFACE FMT_HEADER_ONLY)

file(GLOB zorbelt_cli_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cli/*.cpp ${CMAKE_SOURCE_DIR}/cli/gang/*.cpp
     ${CMAKE_SOURCE_DIR}/cli/commands/*.cpp)
list(FILTER zorbelt_cli_sources EXCLUDE REGEX "/sim_plug_[a-z]+\\.cpp$")
# The tour plugs a simulated adapter through the host's simulated bus, when there is one.
if(NOT WIN32 AND TARGET zorbelt_sim AND EXISTS ${CMAKE_SOURCE_DIR}/cli/sim_plug_host.cpp)
  list(APPEND zorbelt_cli_sources ${CMAKE_SOURCE_DIR}/cli/sim_plug_host.cpp)
  set(zorbelt_cli_sim ON)
else()
  list(APPEND zorbelt_cli_sources ${CMAKE_SOURCE_DIR}/cli/sim_plug_none.cpp)
  set(zorbelt_cli_sim OFF)
endif()

# The web console (cli/ui): its page built in, and cpp-httplib (header-only, HTTP only).
file(GLOB zorbelt_ui_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cli/ui/*.cpp)
file(GLOB zorbelt_ui_page RELATIVE ${CMAKE_SOURCE_DIR}/cli/ui/page CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/cli/ui/page/*)
list(TRANSFORM zorbelt_ui_page PREPEND ${CMAKE_SOURCE_DIR}/cli/ui/page/ OUTPUT_VARIABLE zorbelt_ui_page_paths)
string(REPLACE ";" "," zorbelt_ui_page_names "${zorbelt_ui_page}")
set(zorbelt_ui_assets ${CMAKE_BINARY_DIR}/cli/ui_page_assets.cpp)
add_custom_command(OUTPUT ${zorbelt_ui_assets}
  COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_SOURCE_DIR}/cli/ui/page -DFILES=${zorbelt_ui_page_names}
          -DOUTPUT=${zorbelt_ui_assets} -P ${CMAKE_SOURCE_DIR}/cmake/embed-page.cmake
  DEPENDS ${zorbelt_ui_page_paths} ${CMAKE_SOURCE_DIR}/cmake/embed-page.cmake
  COMMENT "Building the console's page into the tool" VERBATIM)
list(APPEND zorbelt_cli_sources ${zorbelt_ui_sources} ${zorbelt_ui_assets})

add_executable(zorbelt_cli ${zorbelt_cli_sources})
if(WIN32)
  # cpp-httplib wants the Vista API (WSAPoll, inet_pton) and Winsock.
  set_source_files_properties(${zorbelt_ui_sources} PROPERTIES COMPILE_DEFINITIONS _WIN32_WINNT=0x0A00)
  target_link_libraries(zorbelt_cli PRIVATE ws2_32)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(zorbelt_cli PRIVATE Threads::Threads)
endif()
set_target_properties(zorbelt_cli PROPERTIES OUTPUT_NAME zorbelt RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# The tool sees the public header and, on the host, the stand-in's own (through zorbelt_win32):
# it lists adapters through SetupAPI itself, never through the library's internals.
target_include_directories(zorbelt_cli PRIVATE ${CMAKE_SOURCE_DIR}/cli)
# The tool loads the library itself (its log then goes where the tool keeps logs), so it links
# only the system's calls it makes on its own: SetupAPI, or the host stand-in of it.
target_include_directories(zorbelt_cli PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(zorbelt_cli PRIVATE zorbelt_third_party)
add_dependencies(zorbelt_cli zorbelt)
if(WIN32)
  target_link_libraries(zorbelt_cli PRIVATE setupapi)
else()
  target_link_libraries(zorbelt_cli PRIVATE zorbelt_win32 ${CMAKE_DL_LIBS})
  target_compile_definitions(zorbelt_cli PRIVATE ZORBELT_CLI_INSTALL_LIBDIR="${CMAKE_INSTALL_LIBDIR}")
endif()
if(zorbelt_cli_sim)
  target_link_libraries(zorbelt_cli PRIVATE zorbelt_sim)
endif()
if(NOT WIN32)
  # Found beside the tool in the build tree, and in ../lib once installed.
  set_target_properties(zorbelt_cli PROPERTIES BUILD_RPATH "$<TARGET_FILE_DIR:zorbelt>"
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
