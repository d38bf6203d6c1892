if(TARGET nb_autofill AND TARGET nb_safari)
  nb_bench(standins SOURCES "${CMAKE_CURRENT_LIST_DIR}/standins.cpp"
           DEPS nb_autofill nb_safari nb_kit_core nb_ffi)

  # The programs as processes (run under kit/nb-kit-platform/tests/with_gnome_keyring.sh).
  add_executable(bench_standins_empty "${CMAKE_CURRENT_LIST_DIR}/standins_empty.cpp")
  target_link_libraries(bench_standins_empty PRIVATE nb_autofill nb_safari nb_kit_core nb_options)
  target_link_options(bench_standins_empty PRIVATE "LINKER:--no-as-needed")
  nb_bench(standins_programs SOURCES "${CMAKE_CURRENT_LIST_DIR}/standins_programs.cpp"
           DEPS nb_kit_core nb_kit_platform nb_ffi nb_test_nmh)
  target_include_directories(bench_standins_programs PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
  target_compile_definitions(bench_standins_programs PRIVATE
    NB_EMPTY_PROGRAM="$<TARGET_FILE:bench_standins_empty>"
    NB_SAFARI_PROGRAM="$<TARGET_FILE:nimbrale-safari>"
    NB_AUTOFILL_PROGRAM="$<TARGET_FILE:nimbrale-autofill>")
  add_dependencies(bench_standins_programs bench_standins_empty nimbrale-safari nimbrale-autofill)
endif()
