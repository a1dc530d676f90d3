# Counts the instructions of CodecRoundTrip with callgrind and reports them
# beside BUDGET: those of the program itself (the codec and the engine's
# framing step), not those of the host emulation's queues that it calls.
# Arguments: VALGRIND, PROGRAM, COST (callgrind_object_cost), OUT, BUDGET.
execute_process(
    COMMAND ${VALGRIND} --tool=callgrind --toggle-collect=CodecRoundTrip --callgrind-out-file=${OUT} ${PROGRAM}
    RESULT_VARIABLE result
    OUTPUT_QUIET
    ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "callgrind run failed (${result}):\n${errors}")
endif()
get_filename_component(name ${PROGRAM} NAME)
execute_process(
    COMMAND ${COST} ${OUT} /${name}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE cost
    ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "reading ${OUT} failed:\n${errors}")
endif()
string(REGEX MATCH "^[0-9]+" instructions "${cost}")
message(STATUS "grouped read of 35 items, compose + check + decode: ${instructions} instructions (budget ${BUDGET})")
if(instructions GREATER BUDGET)
    message(WARNING "${instructions} instructions exceed the budget of ${BUDGET}")
endif()
