# cmake -P check_wall.cmake <program>=routed|delete ...
# Fails unless every program named frees through the wiping heap (its operator delete is the
# wiping one) and, when "routed", routes the C libraries through it at start-up.
find_program(NM nm REQUIRED)
set(failed "")
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 3 ${last})
  string(REGEX MATCH "^(.*)=(routed|delete)$" _ "${CMAKE_ARGV${i}}")
  set(program "${CMAKE_MATCH_1}")
  set(kind "${CMAKE_MATCH_2}")
  execute_process(COMMAND "${NM}" --defined-only "${program}" OUTPUT_VARIABLE symbols
                  RESULT_VARIABLE rc)
  # operator delete(void*) defined in the program (weak: ours; or a test's own, which frees
  # through the heap too), nb_base::wiping_free, and the start-up function that routes the
  # libraries.
  string(REGEX MATCH " [WT] _ZdlPv\n" weak_delete "${symbols}")
  string(FIND "${symbols}" "_ZN7nb_base11wiping_free" heap)
  string(FIND "${symbols}" "nb_route_libraries_at_start" start)
  set(ok TRUE)
  if(NOT rc EQUAL 0 OR NOT weak_delete OR heap EQUAL -1)
    set(ok FALSE)
  endif()
  if(kind STREQUAL "routed" AND start EQUAL -1)
    set(ok FALSE)
  endif()
  if(ok)
    message(STATUS "${program}: ${kind}")
  else()
    list(APPEND failed "${program} (${kind})")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "programs without the wiping heap: ${failed}")
endif()
math(EXPR count "${CMAKE_ARGC} - 3")
message(STATUS "${count} passed, 0 failed")
