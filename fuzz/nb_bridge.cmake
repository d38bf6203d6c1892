nb_fuzz(nb_bridge SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_bridge.cpp"
        DEPS nb_bridge nb_ipc OpenSSL::Crypto nlohmann_json::nlohmann_json)
# The browser extension's side of the protocol, from the tests' support headers.
foreach(t fuzz_nb_bridge fuzz_nb_bridge_corpus)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
  endif()
endforeach()
