nb_fuzz(nb_proto_records SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_proto_records.cpp" DEPS nb_proto)
