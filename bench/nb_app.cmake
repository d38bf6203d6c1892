if(TARGET nb_app)
  nb_bench(nb_app_unlock SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_app_unlock.cpp"
           DEPS nb_app nb_kit_core nb_ffi nb_crypto)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  find_library(NB_XCB_LIBRARY xcb REQUIRED)
  add_executable(bench_bare_window "${CMAKE_CURRENT_LIST_DIR}/bare_window.cpp")
  target_link_libraries(bench_bare_window PRIVATE nb_options Qt6::Widgets)
  nb_bench(nimbrale_start SOURCES "${CMAKE_CURRENT_LIST_DIR}/nimbrale_start.cpp"
           DEPS nb_ffi nb_kit_core ${NB_XCB_LIBRARY})
  target_include_directories(bench_nimbrale_start PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
  target_compile_definitions(bench_nimbrale_start PRIVATE
    NB_NIMBRALE="$<TARGET_FILE:nimbrale>" NB_BARE_WINDOW="$<TARGET_FILE:bench_bare_window>")
  add_dependencies(bench_nimbrale_start nimbrale bench_bare_window)
endif()
