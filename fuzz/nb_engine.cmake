nb_fuzz(nb_engine_apply SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_engine_apply.cpp" DEPS nb_engine)
nb_fuzz(nb_engine_manifest SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_engine_manifest.cpp" DEPS nb_engine)
