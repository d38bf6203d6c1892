nb_fuzz(nb_model_item SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_model_item.cpp" DEPS nb_model)
nb_fuzz(nb_model_signing_key SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_model_signing_key.cpp"
        DEPS nb_model)
nb_fuzz(nb_model_passkey SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_model_passkey.cpp"
        DEPS nb_model OpenSSL::Crypto)
