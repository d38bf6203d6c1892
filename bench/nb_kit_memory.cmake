nb_bench(nb_kit_memory_list SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_kit_memory_list.cpp"
         DEPS nb_kit_memory nb_base)
