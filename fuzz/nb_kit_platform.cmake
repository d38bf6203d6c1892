# The kit's DER signature reader, built from its one source so that it needs none of the kit's
# Qt libraries (the fuzz build has no kit).
nb_fuzz(nb_kit_platform_der
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_kit_platform_der.cpp"
                "${PROJECT_SOURCE_DIR}/kit/nb-kit-platform/src/ecdsa_signature.cpp"
        DEPS nb_base)
foreach(t fuzz_nb_kit_platform_der fuzz_nb_kit_platform_der_corpus)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE "${PROJECT_SOURCE_DIR}/kit/nb-kit/include"
                                            "${PROJECT_SOURCE_DIR}/kit/nb-kit-platform/include")
  endif()
endforeach()
