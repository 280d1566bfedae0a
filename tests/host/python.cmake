# The Python package's tests (pytest) over the built host library and the simulated bus, in a
# namespace of their own.
if(TARGET zorbelt_sim AND TARGET zorbelt-sim)
  string(MD5 zorbelt_py_ns "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${zorbelt_py_ns}" 0 8 zorbelt_py_ns)
  set(zorbelt_py_env ZORBELT_HOST_NAMESPACE=${zorbelt_py_ns}-python
      ZORBELT_LIBRARY=$<TARGET_FILE:zorbelt> ZORBELT_SIM=$<TARGET_FILE:zorbelt-sim>
      PYTHONDONTWRITEBYTECODE=1)
  if(ZORBELT_SANITIZE)
    # The interpreter is not instrumented: the sanitizer runtime must come first.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE zorbelt_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND zorbelt_py_env LD_PRELOAD=${zorbelt_asan} ASAN_OPTIONS=detect_leaks=0)
  endif()
  # A warm-up adapter is on the bus before the interpreter loads the library (see conftest.py).
  add_test(NAME python_package
    COMMAND ${CMAKE_COMMAND} -E env ${zorbelt_py_env}
            /bin/sh -c "\"$1\" remove-namespace && \"$1\" plug WARM0001 && \"$2\" -m pytest -q -p no:cacheprovider \"$3\"; rc=$?; \"$1\" remove-namespace; exit $rc"
            _ $<TARGET_FILE:zorbelt-sim> ${ZORBELT_PYTHON} ${CMAKE_SOURCE_DIR}/python/tests)
  set_tests_properties(python_package PROPERTIES TIMEOUT 300)
endif()

# The wheel with the host library, and the source package, each installed offline into a fresh
# venv (Debian's interpreter, which has venv and pip).
if(TARGET zorbelt_sim AND NOT ZORBELT_SANITIZE)
  add_test(NAME python_installs_offline_into_a_fresh_venv
    COMMAND /bin/sh ${CMAKE_CURRENT_SOURCE_DIR}/host/python_wheel_check.sh ${CMAKE_BINARY_DIR}
            ${CMAKE_SOURCE_DIR} ${ZORBELT_PYTHON} ${CMAKE_CURRENT_BINARY_DIR}/python_wheel)
  set_tests_properties(python_installs_offline_into_a_fresh_venv PROPERTIES TIMEOUT 300
    ENVIRONMENT ZORBELT_HOST_NAMESPACE=${zorbelt_py_ns}-wheel)
endif()
