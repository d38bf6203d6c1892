if(TARGET nb_kit_platform)
  nb_bench(nb_kit_platform SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_kit_platform.cpp"
           DEPS nb_kit_platform PkgConfig::QRENCODE)
endif()
