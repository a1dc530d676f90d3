# One run under callgrind and what it spent inside one object, shared by the
# instruction counts. Needs VALGRIND and COST (callgrind_object_cost).
#
# callgrind_count(VAR HEAP OUTPUT OUT OBJECT PROGRAM [CALLGRIND_OPTIONS...] -- ARGS...)
# runs PROGRAM ARGS under callgrind (profile in OUT) and sets VAR to the
# instructions inside the object whose path contains OBJECT, HEAP to that
# object's calls of the allocation routines and OUTPUT to what the program
# printed. A failed run or an unreadable profile stops the script.
function(callgrind_count var heap printed out object program)
    set(options "")
    set(arguments "")
    set(afterSeparator FALSE)
    foreach(item ${ARGN})
        if(item STREQUAL "--")
            set(afterSeparator TRUE)
        elseif(afterSeparator)
            list(APPEND arguments ${item})
        else()
            list(APPEND options ${item})
        endif()
    endforeach()
    get_filename_component(name ${program} NAME)
    execute_process(
        COMMAND ${VALGRIND} --tool=callgrind ${options} --callgrind-out-file=${out} ${program} ${arguments}
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${name} ${arguments} under callgrind failed (${result}):\n${output}${errors}")
    endif()
    execute_process(
        COMMAND ${COST} ${out} ${object}
        RESULT_VARIABLE result
        OUTPUT_VARIABLE cost
        ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "reading ${out} failed:\n${errors}")
    endif()
    string(REGEX MATCH "^([0-9]+) ([0-9]+)" cost "${cost}")
    set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
    set(${heap} ${CMAKE_MATCH_2} PARENT_SCOPE)
    set(${printed} "${output}" PARENT_SCOPE)
endfunction()
