# cmake -DPROGRAM=<program> -DLIBRARIES=<regex of names after "lib"> -P not_at_start.cmake
# Fails when the program loads those libraries at its start, directly or through another
# library: they are for a part opened on its first use (the QR code reader's module, libcurl).
execute_process(COMMAND ldd "${PROGRAM}" OUTPUT_VARIABLE libraries RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "lib(${LIBRARIES})[^ ]*" loaded "${libraries}")
if(loaded)
  message(FATAL_ERROR "${PROGRAM} loads ${loaded} at its start")
endif()
