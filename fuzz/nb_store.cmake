nb_fuzz(nb_store_rows SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_store_rows.cpp"
        DEPS nb_store SQLite::SQLite3)
