include_guard(GLOBAL)

# Compiler settings shared by every target of the project.
add_library(nb_options INTERFACE)
target_compile_options(nb_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(NB_WERROR)
  target_compile_options(nb_options INTERFACE -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12's optimised builds report overflows inside libstdc++'s own vector and string code
    # (known false positives of its flow analysis); those stay warnings, not errors.
    target_compile_options(nb_options INTERFACE -Wno-error=stringop-overflow
                           -Wno-error=stringop-overread -Wno-error=array-bounds -Wno-error=restrict)
    # Its release build also takes the empty string of a std::optional or std::variant member
    # being moved for an uninitialised read.
    target_compile_options(nb_options INTERFACE
                           $<$<CONFIG:Release>:-Wno-error=maybe-uninitialized>)
  endif()
endif()
if(NB_FUZZ)
  # libstdc++ 12 guards <expected> with __cpp_concepts >= 202002L; clang 16 implements that level
  # but announces an older value, so the library would hide std::expected from it.
  add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined)
endif()

# nb_module(<target> [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [LABEL <label>]
#           [TEST_MAIN <library>])
#
# A module is one folder: include/<target>/*.hpp (its contract), src/*.cpp (private) and
# tests/*_test.cpp (one GoogleTest program, data in tests/data). Its tests carry the label
# "core" unless told; TEST_MAIN replaces GoogleTest's main.
function(nb_module target)
  cmake_parse_arguments(ARG "" "LABEL;TEST_MAIN" "PUBLIC_DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL "core")
  endif()
  if(NOT ARG_TEST_MAIN)
    set(ARG_TEST_MAIN GTest::gtest_main)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  if(NOT sources)
    return()  # a module folder not filled yet
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                       PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE nb_options ${ARG_PRIVATE_DEPS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)

  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp")
  if(tests AND NOT NB_FUZZ)
    add_executable(${target}_tests ${tests})
    target_include_directories(${target}_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
                                                       "${PROJECT_SOURCE_DIR}/tests/support"
                                                       "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    target_link_libraries(${target}_tests PRIVATE ${target} nb_options ${ARG_PRIVATE_DEPS}
                                                  ${ARG_TEST_DEPS} GTest::gmock ${ARG_TEST_MAIN})
    target_compile_definitions(${target}_tests
                               PRIVATE NB_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    include(GoogleTest)
    gtest_discover_tests(${target}_tests WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/tests"
                         PROPERTIES LABELS "${ARG_LABEL}" DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# nb_open_on_first_use(<target> <imported target> <macro> <soname>): <target> builds against
# the headers of the imported library but does not link it; it opens the library by its soname,
# the macro's value (a cache setting), on first use (nb_base/shared_library.hpp).
function(nb_open_on_first_use target imported macro soname)
  set(${macro} "${soname}" CACHE STRING "The library that ${target} opens at run time")
  target_include_directories(${target} PRIVATE
                             "$<TARGET_PROPERTY:${imported},INTERFACE_INCLUDE_DIRECTORIES>")
  target_compile_definitions(${target} PRIVATE ${macro}="${${macro}}")
endfunction()

# nb_bind_early(<target> <library target>...): those libraries, then libstdc++ and libc, lead the
# program's list of needed libraries. The loader binds every symbol of the libraries at the start
# (Debian links them with -z now) by looking it up along that list in order, so the libraries
# that most bindings resolve to cost least when they come first. Only a symbol that two libraries
# define could bind elsewhere: glibc's libm and libc share some math functions, and Qt's
# libraries their copies of inline templates' statics, which every library then binds the same.
# Not under a sanitizer, whose runtime must come first.
function(nb_bind_early target)
  if("${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize")
    return()
  endif()
  set(files "")
  foreach(library IN LISTS ARGN)
    list(APPEND files "$<TARGET_LINKER_FILE:${library}>")
  endforeach()
  target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed" ${files}
                      "LINKER:-l:libstdc++.so.6,-l:libc.so.6,--pop-state")
endfunction()

# nb_add_modules(<dir>): every folder directly under <dir> that has a CMakeLists.txt.
function(nb_add_modules dir)
  file(GLOB folders LIST_DIRECTORIES true "${dir}/*")
  foreach(folder IN LISTS folders)
    if(EXISTS "${folder}/CMakeLists.txt")
      add_subdirectory("${folder}")
    endif()
  endforeach()
endfunction()

# nb_fuzz(<name> SOURCES ... DEPS ...)
#
# With NB_FUZZ the target is a libFuzzer program fuzz_<name>. Otherwise its seed corpus
# (fuzz/corpus/<name>) is replayed by an ordinary test, so a crash once found stays fixed.
function(nb_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(corpus "${PROJECT_SOURCE_DIR}/fuzz/corpus/${name}")
  if(NB_FUZZ)
    add_executable(fuzz_${name} ${ARG_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE nb_options ${ARG_DEPS})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(fuzz_${name}_corpus ${ARG_SOURCES} "${PROJECT_SOURCE_DIR}/fuzz/corpus_main.cpp")
    target_link_libraries(fuzz_${name}_corpus PRIVATE nb_options ${ARG_DEPS})
    add_test(NAME fuzz_corpus.${name} COMMAND fuzz_${name}_corpus "${corpus}")
    set_tests_properties(fuzz_corpus.${name} PROPERTIES LABELS "core;fuzz-corpus")
  endif()
endfunction()

# nb_bench(<name> SOURCES ... DEPS ...): a Google Benchmark program, run by hand.
function(nb_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE nb_options ${ARG_DEPS} benchmark::benchmark_main)
endfunction()

# nb_wipe_every_program(): called once, after every folder is added. Each executable of the tree
# (tests, fuzz targets, benchmarks, programs, the application) gets the wiping heap, which wipes
# every block the program frees, whoever frees it; no module has to ask for it. A program that
# must keep the plain heap sets the target property NB_PLAIN_HEAP. The test wall.programs checks
# each program's symbols.
function(nb_wipe_every_program)
  # Under a sanitizer the heap is the runtime's, wiped from its free hook; otherwise the program
  # defines malloc and free.
  if("${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize=[^ ]*(address|thread)")
    set(kind hook)
  else()
    set(kind interposed)
  endif()
  set(dirs "${PROJECT_SOURCE_DIR}")
  set(checks "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(plain ${target} NB_PLAIN_HEAP)
      if(NOT type STREQUAL "EXECUTABLE" OR plain)
        continue()
      endif()
      target_link_libraries(${target} PRIVATE nb_wiping_heap)
      list(APPEND checks "$<TARGET_FILE:${target}>=${kind}")
    endforeach()
  endwhile()
  if(NOT NB_FUZZ)
    add_test(NAME wall.programs
             COMMAND "${CMAKE_COMMAND}" -P "${PROJECT_SOURCE_DIR}/cmake/check_wall.cmake" ${checks})
    set_tests_properties(wall.programs PROPERTIES LABELS "core")
  endif()
endfunction()
