nb_fuzz(nb_sync_ke2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/nb_sync_opaque_ke2.cpp DEPS nb_sync)
