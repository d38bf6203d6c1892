# The application's benchmarks: unlocking through the model, and whole programs under an X
# server (cold start, memory; run under xvfb-run, the memory one by nimbrale_memory.sh).
if(TARGET nb_app)
  nb_bench(nb_app_unlock SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_app_unlock.cpp"
           DEPS nb_app nb_kit_core nb_ffi nb_crypto)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  find_library(NB_XCB_LIBRARY xcb REQUIRED)
  add_executable(bench_bare_window "${CMAKE_CURRENT_LIST_DIR}/bare_window.cpp")
  target_link_libraries(bench_bare_window PRIVATE nb_options Qt6::Widgets)
  add_executable(bench_text_window "${CMAKE_CURRENT_LIST_DIR}/text_window.cpp")
  target_link_libraries(bench_text_window PRIVATE nb_options Qt6::Widgets)
  add_executable(bench_nimbrale_listed "${CMAKE_CURRENT_LIST_DIR}/nimbrale_listed.cpp")
  target_link_libraries(bench_nimbrale_listed PRIVATE nb_options nb_shell nb_vault nb_app)
  foreach(name nimbrale_start nimbrale_memory)
    nb_bench(${name} SOURCES "${CMAKE_CURRENT_LIST_DIR}/${name}.cpp"
             DEPS nb_ffi nb_kit_core ${NB_XCB_LIBRARY})
    target_include_directories(bench_${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
    target_compile_definitions(bench_${name} PRIVATE
      NB_NIMBRALE="$<TARGET_FILE:nimbrale>" NB_BARE_WINDOW="$<TARGET_FILE:bench_bare_window>"
      NB_TEXT_WINDOW="$<TARGET_FILE:bench_text_window>" NB_NIMBRALE_LISTED="$<TARGET_FILE:bench_nimbrale_listed>")
    add_dependencies(bench_${name} nimbrale bench_bare_window bench_text_window
                     bench_nimbrale_listed)
  endforeach()
endif()
