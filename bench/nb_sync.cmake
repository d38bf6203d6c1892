nb_bench(nb_sync_opaque SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_sync_opaque.cpp" DEPS nb_sync)
