# The Python wheel for this architecture, carrying this build's Zorbelt.dll, installed offline
# into a fresh venv for its platform (tools/python-wheel checks that the DLL it lays down is this
# one, built for this machine).
find_program(ZORBELT_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(ZORBELT_PYTHON)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(zorbelt_wheel_platform win_amd64)
  else()
    set(zorbelt_wheel_platform win32)
  endif()
  add_test(NAME python_wheel_installs_offline_for_${zorbelt_wheel_platform}
    COMMAND ${CMAKE_COMMAND} -E env PYTHON=${ZORBELT_PYTHON}
            ${CMAKE_SOURCE_DIR}/tools/python-wheel $<TARGET_FILE:zorbelt> ${zorbelt_wheel_platform}
            ${CMAKE_CURRENT_BINARY_DIR}/python_wheel)
  set_tests_properties(python_wheel_installs_offline_for_${zorbelt_wheel_platform} PROPERTIES
    TIMEOUT 300)
endif()
