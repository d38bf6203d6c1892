nb_bench(nimbrale_nmh SOURCES "${CMAKE_CURRENT_LIST_DIR}/nimbrale_nmh.cpp" DEPS nb_test_nmh)
