nb_bench(nb_store_items SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_store_items.cpp" DEPS nb_store SQLite::SQLite3)
