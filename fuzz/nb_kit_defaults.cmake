# The defaults file's reader; it is built from its source here because the kit (Qt) stays out of
# the fuzz build.
nb_fuzz(nb_kit_defaults
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/nb_kit_defaults.cpp"
          "${PROJECT_SOURCE_DIR}/kit/nb-kit/src/defaults_codec.cpp"
  DEPS nb_base)
foreach(t fuzz_nb_kit_defaults fuzz_nb_kit_defaults_corpus)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE "${PROJECT_SOURCE_DIR}/kit/nb-kit/include")
  endif()
endforeach()
