# cmake --install: the headers, the library, the tool and a CMake package (find_package(Zorbelt)
# gives Zorbelt::Zorbelt); on the host also a pkg-config file. The package is written by hand
# rather than exported: the host library's own dependencies (the Win32 stand-in, the simulated
# bus) are installed beside it as plain run-time libraries, not as targets users link.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# zorbelt.hpp is C++20 (std::span): C++ users of the target get the standard with it.
target_compile_features(zorbelt INTERFACE cxx_std_20)

install(FILES ${CMAKE_SOURCE_DIR}/include/zorbelt.h ${CMAKE_SOURCE_DIR}/include/zorbelt.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(WIN32)
  install(TARGETS zorbelt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${CMAKE_BINARY_DIR}/Zorbelt.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set(ZORBELT_LIBRARY_RELPATH "${CMAKE_INSTALL_BINDIR}/Zorbelt.dll")
else()
  # libzorbelt.so finds the stand-in and the bus beside it, wherever the prefix is.
  set(zorbelt_runtime zorbelt zorbelt_win32)
  if(TARGET zorbelt_sim)
    list(APPEND zorbelt_runtime zorbelt_sim)
  endif()
  set_target_properties(${zorbelt_runtime} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${zorbelt_runtime} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set(ZORBELT_LIBRARY_RELPATH "${CMAKE_INSTALL_LIBDIR}/libzorbelt.so")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/zorbelt.pc @ONLY CONTENT [=[
prefix=${pcfiledir}/../..
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: Zorbelt
Description: @PROJECT_DESCRIPTION@ (host build over the simulated adapter)
Version: @PROJECT_VERSION@
Libs: -L${libdir} -Wl,-rpath,${libdir} -lzorbelt
Cflags: -I${includedir}
]=])
  install(FILES ${CMAKE_BINARY_DIR}/zorbelt.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(TARGET zorbelt-sim)
    install(TARGETS zorbelt-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    set_target_properties(zorbelt-sim PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
endif()
if(TARGET zorbelt_cli)
  install(TARGETS zorbelt_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(zorbelt_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Zorbelt)
file(RELATIVE_PATH ZORBELT_CONFIG_TO_PREFIX /prefix/${zorbelt_config_dir} /prefix)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package/ZorbeltConfig.cmake @ONLY CONTENT [=[
# Zorbelt's CMake package: find_package(Zorbelt) gives the imported target Zorbelt::Zorbelt
# (the library and its headers, zorbelt.h and zorbelt.hpp; C++ users get C++20 with it).
get_filename_component(_zorbelt_prefix "${CMAKE_CURRENT_LIST_DIR}/@ZORBELT_CONFIG_TO_PREFIX@" ABSOLUTE)
if(NOT TARGET Zorbelt::Zorbelt)
  add_library(Zorbelt::Zorbelt SHARED IMPORTED)
  set_target_properties(Zorbelt::Zorbelt PROPERTIES
    IMPORTED_LOCATION "${_zorbelt_prefix}/@ZORBELT_LIBRARY_RELPATH@"
    INTERFACE_INCLUDE_DIRECTORIES "${_zorbelt_prefix}/@CMAKE_INSTALL_INCLUDEDIR@"
    INTERFACE_COMPILE_FEATURES cxx_std_20)  # zorbelt.hpp needs it; C sources are not touched
  if("@WIN32@")
    set_target_properties(Zorbelt::Zorbelt PROPERTIES
      IMPORTED_IMPLIB "${_zorbelt_prefix}/@CMAKE_INSTALL_LIBDIR@/libZorbelt.dll.a")
  endif()
endif()
if(NOT EXISTS "${_zorbelt_prefix}/@ZORBELT_LIBRARY_RELPATH@")
  set(Zorbelt_FOUND FALSE)
  set(Zorbelt_NOT_FOUND_MESSAGE "${_zorbelt_prefix}/@ZORBELT_LIBRARY_RELPATH@ is missing")
endif()
unset(_zorbelt_prefix)
]=])
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/ZorbeltConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/ZorbeltConfig.cmake
              ${CMAKE_BINARY_DIR}/package/ZorbeltConfigVersion.cmake
        DESTINATION ${zorbelt_config_dir})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)
