nb_bench(nb_vault SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_vault.cpp"
         DEPS nb_vault nb_kit_memory nb_design)
