if(TARGET nb_kit_flows AND TARGET nb_kit_memory)
  nb_bench(nb_kit_flows SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_kit_flows.cpp"
           DEPS nb_kit_flows nb_kit_memory)
  target_include_directories(bench_nb_kit_flows PRIVATE "${PROJECT_SOURCE_DIR}/kit/support")
endif()
