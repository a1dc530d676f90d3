# Counts the instructions of CodecRoundTrip with callgrind and reports them
# beside BUDGET: those of the program itself (the codec and the engine's
# framing step), not those of the host emulation's queues that it calls.
# Arguments: VALGRIND, PROGRAM, COST (callgrind_object_cost), OUT, BUDGET.
include(${CMAKE_CURRENT_LIST_DIR}/callgrind_count.cmake)
get_filename_component(name ${PROGRAM} NAME)
callgrind_count(instructions allocations output ${OUT} /${name} ${PROGRAM} --toggle-collect=CodecRoundTrip --)
message(STATUS "grouped read of 35 items, compose + check + decode: ${instructions} instructions (budget ${BUDGET})")
if(instructions GREATER BUDGET)
    message(WARNING "${instructions} instructions exceed the budget of ${BUDGET}")
endif()
