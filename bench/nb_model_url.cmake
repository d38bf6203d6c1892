nb_bench(nb_model_match SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_model_match.cpp" DEPS nb_model)
