# Runs the starter-bank tool again and checks it writes the very bytes the build made.
#   cmake -DTOOL=... -DBUILT=... -DSCRATCH=... -P check-reproducible.cmake
execute_process(COMMAND "${TOOL}" "${SCRATCH}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "make-starter-sounds failed (${result}).")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${BUILT}" "${SCRATCH}" RESULT_VARIABLE differ)
file(REMOVE "${SCRATCH}")
if(NOT differ EQUAL 0)
    message(FATAL_ERROR "A second run of make-starter-sounds wrote a different bank.")
endif()
