nb_fuzz(nb_import_csv SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_import_csv.cpp" DEPS nb_import)
