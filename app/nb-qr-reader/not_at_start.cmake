# cmake -DPROGRAM=<program> -P not_at_start.cmake
# Fails when the program loads the QR code reader's libraries (ZXing, QtPdf) at its start,
# directly or through another library: they are for the reader's module alone.
execute_process(COMMAND ldd "${PROGRAM}" OUTPUT_VARIABLE libraries RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "lib(ZXing|Qt6Pdf)[^ ]*" loaded "${libraries}")
if(loaded)
  message(FATAL_ERROR "${PROGRAM} loads ${loaded} at its start")
endif()
