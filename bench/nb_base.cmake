nb_bench(nb_base_blake3 SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_base_blake3.cpp" DEPS nb_base)
