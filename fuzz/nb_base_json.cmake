nb_fuzz(nb_base_json_value SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_base_json_value.cpp" DEPS nb_base)
nb_fuzz(nb_base_json_record SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_base_json_record.cpp" DEPS nb_base)
nb_fuzz(nb_base_json_reader SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_base_json_reader.cpp" DEPS nb_base)
