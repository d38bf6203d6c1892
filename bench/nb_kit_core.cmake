if(TARGET nb_kit_core)
  nb_bench(nb_kit_core_service SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_kit_core_service.cpp"
           DEPS nb_kit_core nb_ffi)
  target_include_directories(bench_nb_kit_core_service PRIVATE
                             "${PROJECT_SOURCE_DIR}/kit/nb-kit-core/src")
endif()
