nb_bench(nb_base_wall SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_base_wall.cpp"
         DEPS nb_model nb_crypto nb_store)
