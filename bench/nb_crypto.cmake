nb_bench(nb_crypto_kdf SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_crypto_kdf.cpp"
         DEPS nb_crypto PkgConfig::ARGON2)
nb_bench(nb_crypto_seal SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_crypto_seal.cpp" DEPS nb_crypto)
