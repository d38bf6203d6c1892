nb_bench(nb_import SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_import.cpp"
         DEPS nb_import ZLIB::ZLIB PkgConfig::SODIUM)
