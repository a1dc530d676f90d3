# Counts the instructions of CodecRoundTrip with callgrind and reports them
# beside BUDGET. Arguments: VALGRIND, PROGRAM, OUT, BUDGET.
execute_process(
    COMMAND ${VALGRIND} --tool=callgrind --toggle-collect=CodecRoundTrip --callgrind-out-file=${OUT} ${PROGRAM}
    RESULT_VARIABLE result
    OUTPUT_QUIET
    ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "callgrind run failed (${result}):\n${errors}")
endif()
file(STRINGS ${OUT} totals REGEX "^(summary|totals):")
list(GET totals 0 line)
string(REGEX MATCH "[0-9]+" instructions "${line}")
message(STATUS "grouped read of 35 items, encode + check + decode: ${instructions} instructions (budget ${BUDGET})")
if(instructions GREATER BUDGET)
    message(WARNING "${instructions} instructions exceed the budget of ${BUDGET}")
endif()
