nb_fuzz(nmh_frame_reader SOURCES "${CMAKE_CURRENT_LIST_DIR}/nmh_frame_reader.cpp" DEPS nmh_frames nb_ipc_headers)
