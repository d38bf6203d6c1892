nb_fuzz(nb_ffi_stored SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_ffi_stored.cpp" DEPS nb_ffi)
