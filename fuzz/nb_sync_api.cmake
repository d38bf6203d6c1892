nb_fuzz(nb_sync_api SOURCES ${CMAKE_CURRENT_LIST_DIR}/nb_sync_api.cpp DEPS nb_sync)
