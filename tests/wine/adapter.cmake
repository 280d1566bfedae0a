# The adapter exports of the real DLL under Wine, without an adapter: the library's version text,
# indexes outside the table, and slots that hold no handle.
zorbelt_wine_test(wine_adapter_test wine/adapter_test.cpp gtest_main)
