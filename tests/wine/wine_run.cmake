# cmake/wine-run itself: a prefix whose boot failed is never used by a later test.
add_test(NAME wine_run_boot
  COMMAND /bin/bash ${CMAKE_CURRENT_SOURCE_DIR}/wine/wine_run_boot_test.sh
          ${CMAKE_SOURCE_DIR}/cmake/wine-run ${ZORBELT_WINE_LOADER} $<TARGET_FILE:runner_probe>)
set_tests_properties(wine_run_boot PROPERTIES TIMEOUT 300)
