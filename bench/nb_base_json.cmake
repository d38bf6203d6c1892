nb_bench(nb_base_json SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_base_json.cpp" DEPS nb_base)
find_package(simdjson QUIET)
if(simdjson_FOUND)
  nb_bench(nb_base_json_reader SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_base_json_reader.cpp"
           DEPS nb_base simdjson::simdjson)
endif()
