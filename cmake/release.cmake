# The release: one version, project()'s, and the copyright line of LICENSE. The files that carry
# the version where CMake does not write it (the public header, the Python package, the .NET
# binding, read without a build) are checked here: a copy that differs stops the configuration
# and names the file.
function(zorbelt_expect_version file regex)
  file(STRINGS ${CMAKE_SOURCE_DIR}/${file} lines REGEX "${regex}")
  set(found "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "${regex}" ignored "${line}")
    list(APPEND found ${CMAKE_MATCH_1})
  endforeach()
  list(JOIN found "." found)
  if(NOT found STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${file} gives the version '${found}', project() ${PROJECT_VERSION}: "
                        "the release's version is changed in every file CHANGELOG.md names")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${file})
endfunction()
# Major, minor and patch in this order.
zorbelt_expect_version(include/zorbelt.h "^#define ZORBELT_VERSION_[A-Z]+ ([0-9]+)$")
zorbelt_expect_version(include/zorbelt.h "^#define ZORBELT_VERSION_STRING \"([^\"]*)\"")
zorbelt_expect_version(python/pyproject.toml "^version = \"([^\"]*)\"")
zorbelt_expect_version(python/zorbelt/__init__.py "^__version__ = \"([^\"]*)\"")
zorbelt_expect_version(bindings/dotnet/AssemblyInfo.cs "^\\[assembly: AssemblyVersion\\(\"([^\"]*)\"\\)\\]")
zorbelt_expect_version(bindings/dotnet/Zorbelt.Net.csproj "<Version>([^<]*)</Version>")

file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE ZORBELT_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) [0-9]+ " "" ZORBELT_COMPANY "${ZORBELT_COPYRIGHT}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
