nb_fuzz(nb_sync_setup_code SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_sync_setup_code.cpp" DEPS nb_sync)
nb_fuzz(nb_sync_join_link SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_sync_join_link.cpp" DEPS nb_sync)
nb_fuzz(nb_sync_pin SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_sync_pin.cpp" DEPS nb_sync)
nb_fuzz(nb_sync_base_url SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_sync_base_url.cpp" DEPS nb_sync)
nb_fuzz(nb_sync_certificate SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_sync_certificate.cpp"
        DEPS nb_sync OpenSSL::SSL OpenSSL::Crypto)
nb_fuzz(nb_sync_http_answer SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_sync_http_answer.cpp"
        DEPS nb_sync)
