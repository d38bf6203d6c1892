nb_fuzz(nb_model_totp SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_model_totp.cpp" DEPS nb_model)
nb_fuzz(nb_model_url_match SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_model_url_match.cpp"
        DEPS nb_model)
