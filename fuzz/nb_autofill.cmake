# The AutoFill program's request reader, built from its one source (no Qt in the fuzz build).
nb_fuzz(nb_autofill_request
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_autofill_request.cpp"
                "${PROJECT_SOURCE_DIR}/autofill/src/request_json.cpp"
        DEPS nb_base)
foreach(t fuzz_nb_autofill_request fuzz_nb_autofill_request_corpus)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE "${PROJECT_SOURCE_DIR}/autofill/include"
                                            "${PROJECT_SOURCE_DIR}/kit/nb-kit/include"
                                            "${PROJECT_SOURCE_DIR}/kit/nb-kit-platform/include")
  endif()
endforeach()
