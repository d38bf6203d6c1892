nb_fuzz(nb_import_csv SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_import_csv.cpp" DEPS nb_import)
nb_fuzz(nb_import_onepux SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_import_onepux.cpp" DEPS nb_import)
nb_fuzz(nb_import_onepux_json SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_import_onepux_json.cpp"
        DEPS nb_import)
nb_fuzz(nb_import_export_header SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_import_export_header.cpp"
        DEPS nb_import)
nb_fuzz(nb_import_export_document SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_import_export_document.cpp"
        DEPS nb_import)
