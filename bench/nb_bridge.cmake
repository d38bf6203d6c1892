nb_bench(nb_bridge SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_bridge.cpp"
         DEPS nb_bridge nb_test_nmh OpenSSL::Crypto nlohmann_json::nlohmann_json)
