nb_fuzz(nb_crypto_secret_key SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_crypto_secret_key.cpp" DEPS nb_crypto)
nb_fuzz(nb_crypto_unpad SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_crypto_unpad.cpp" DEPS nb_crypto)
nb_fuzz(nb_crypto_open_item SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_crypto_open_item.cpp" DEPS nb_crypto)
nb_fuzz(nb_crypto_open_sealed SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_crypto_open_sealed.cpp"
        DEPS nb_crypto)
nb_fuzz(nb_crypto_verify_signature
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_crypto_verify_signature.cpp"
        DEPS nb_crypto OpenSSL::Crypto)
