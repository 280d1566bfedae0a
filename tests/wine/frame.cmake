# The real DLL under Wine: its export table, and the log that a load and an unload leave.
zorbelt_wine_test(wine_frame_test wine/frame_test.cpp gtest_main)
list(JOIN ZORBELT_EXPORTS "," zorbelt_export_names)
target_compile_definitions(wine_frame_test PRIVATE ZORBELT_EXPORT_NAMES="${zorbelt_export_names}")
