nb_fuzz(nb_proto_envelope SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_proto_envelope.cpp" DEPS nb_proto)
