nb_fuzz(nb_base_url SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_base_url.cpp" DEPS nb_base)
nb_fuzz(nb_base_form SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_base_form.cpp" DEPS nb_base)
