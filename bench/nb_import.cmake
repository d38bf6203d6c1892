nb_bench(nb_import SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_import.cpp"
         DEPS nb_import ZLIB::ZLIB PkgConfig::SODIUM)
target_include_directories(bench_nb_import PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
