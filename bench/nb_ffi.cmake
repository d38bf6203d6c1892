nb_bench(nb_ffi_vault SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_ffi_vault.cpp"
         DEPS nb_ffi PkgConfig::ARGON2 SQLite::SQLite3)
