nb_bench(nb_vault SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_vault.cpp"
         DEPS nb_vault nb_kit_memory nb_kit_core nb_design)
if(TARGET bench_nb_vault)
  target_include_directories(bench_nb_vault PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
endif()
