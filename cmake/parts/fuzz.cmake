# The fuzz targets (the `fuzz` preset: clang with libFuzzer, ASan and UBSan) and their bounded
# runs as tests.
option(ZORBELT_FUZZ "Build the libFuzzer targets under fuzz/" OFF)
if(ZORBELT_FUZZ AND NOT WIN32)
  # clang links its sanitizer runtime into executables only: a shared library finds it there.
  if(TARGET zorbelt)
    target_link_options(zorbelt PRIVATE -Wl,-z,undefs)
  endif()
  enable_testing()
  add_subdirectory(${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/fuzz)
endif()
