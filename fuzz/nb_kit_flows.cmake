# The stored integrity alarm's reader, built from its one source (the fuzz build has no kit).
nb_fuzz(nb_kit_flows_alarm
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_kit_flows_alarm.cpp"
                "${PROJECT_SOURCE_DIR}/kit/nb-kit-flows/src/integrity_alarm.cpp"
        DEPS nb_base nlohmann_json::nlohmann_json)
foreach(t fuzz_nb_kit_flows_alarm fuzz_nb_kit_flows_alarm_corpus)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE "${PROJECT_SOURCE_DIR}/kit/nb-kit/include"
                                            "${PROJECT_SOURCE_DIR}/kit/nb-kit-flows/include")
  endif()
endforeach()
