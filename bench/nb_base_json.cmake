nb_bench(nb_base_json SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_base_json.cpp" DEPS nb_base)
