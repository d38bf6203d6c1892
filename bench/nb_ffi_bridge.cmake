nb_bench(nb_ffi_bridge SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_ffi_bridge.cpp"
         DEPS nb_ffi nb_test_nmh OpenSSL::Crypto nlohmann_json::nlohmann_json)
