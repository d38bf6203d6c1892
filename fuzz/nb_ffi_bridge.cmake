nb_fuzz(nb_ffi_bridge SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_ffi_bridge.cpp" DEPS nb_ffi)
# The frame handler is internal to nb_ffi.
foreach(t fuzz_nb_ffi_bridge fuzz_nb_ffi_bridge_corpus)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE "${PROJECT_SOURCE_DIR}/core/nb-ffi/src")
  endif()
endforeach()
