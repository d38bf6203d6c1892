nb_fuzz(nb_base_codec SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_base_codec.cpp" DEPS nb_base)
nb_fuzz(nb_base_uuid SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_base_uuid.cpp" DEPS nb_base)
nb_fuzz(nb_base_unicode SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_base_unicode.cpp" DEPS nb_base)
