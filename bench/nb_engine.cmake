if(TARGET nb_engine AND TARGET nb_test_sync_server)
  nb_bench(nb_engine_sync SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_engine_sync.cpp"
           DEPS nb_engine nb_test_sync_server SQLite::SQLite3)
  target_include_directories(bench_nb_engine_sync PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
endif()
