nb_fuzz(nb_ffi_answers SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_ffi_answers.cpp" DEPS nb_ffi)
# It drives the core's own readers of server answers, which are private to nb-ffi.
foreach(t fuzz_nb_ffi_answers fuzz_nb_ffi_answers_corpus)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE "${PROJECT_SOURCE_DIR}/core/nb-ffi/src")
  endif()
endforeach()
