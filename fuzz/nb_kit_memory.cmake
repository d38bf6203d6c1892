set(nb_kit_memory_src "${PROJECT_SOURCE_DIR}/kit/nb-kit-memory/src")
nb_fuzz(nb_kit_memory_codes
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_kit_memory_codes.cpp" "${nb_kit_memory_src}/codes.cpp"
                "${nb_kit_memory_src}/url_parts.cpp" "${nb_kit_memory_src}/text.cpp"
                "${nb_kit_memory_src}/csv.cpp"
        DEPS nb_base ICU::uc)
foreach(t fuzz_nb_kit_memory_codes fuzz_nb_kit_memory_codes_corpus)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE "${nb_kit_memory_src}"
                                            "${PROJECT_SOURCE_DIR}/kit/nb-kit/include")
  endif()
endforeach()
