# The instructions of whole exchanges through Driver, counted by callgrind
# inside libkaltry.so alone: each exchange runs N and 2N times, and the
# difference, divided by N, is the cost of one exchange (loading, opening and
# the unit probe drop out). With PEER, the same for libmodbus's RTU master
# inside libmodbus.so, and the two side by side per register and per line
# byte. A measurement: figures over their targets are reported, never fail;
# only a run that fails (wrong frames or values, callgrind failing) does.
#
# Arguments: VALGRIND, PROGRAM (exchange_instructions), COST
# (callgrind_object_cost), OUTDIR, N; optional PEER (modbus_peer), TABLE
# (a file that receives the table in Markdown).

include(${CMAKE_CURRENT_LIST_DIR}/callgrind_count.cmake)

# Runs PROGRAM ARGS... under callgrind, and sets VAR to its instructions
# inside the object whose path contains OBJECT, HEAP to that object's calls
# of the allocation routines, LINE to the line bytes the program printed and
# EVENTS to the receive events it printed (empty when it prints none).
function(count_run var heap line events object program)
    string(REPLACE ";" "-" tag "${ARGN}")
    get_filename_component(name ${program} NAME)
    callgrind_count(cost allocations output ${OUTDIR}/${name}-${tag}.callgrind ${object} ${program} -- ${ARGN})
    string(REGEX MATCH "line bytes [0-9]+" bytes "${output}")
    string(REGEX MATCH "[0-9]+" bytes "${bytes}")
    string(REGEX MATCH "receive events [0-9]+" received "${output}")
    string(REGEX MATCH "[0-9]+" received "${received}")
    set(${events} "${received}" PARENT_SCOPE)
    set(${var} ${cost} PARENT_SCOPE)
    set(${heap} ${allocations} PARENT_SCOPE)
    set(${line} ${bytes} PARENT_SCOPE)
endfunction()

# Instructions of one exchange: (count at 2N - count at N) / N; the same
# for the allocations, which must stay 0 for the driver. Sets
# events_<exchange> to the receive events of one answer.
function(per_exchange var heap bytes object program exchange)
    math(EXPR twice "2 * ${N}")
    count_run(once heapOnce lineBytes received ${object} ${program} ${exchange} ${N})
    count_run(double heapDouble unused unusedEvents ${object} ${program} ${exchange} ${twice})
    set(events_${exchange} "${received}" PARENT_SCOPE)
    math(EXPR each "(${double} - ${once}) / ${N}")
    math(EXPR allocations "${heapDouble} - ${heapOnce}")
    set(${var} ${each} PARENT_SCOPE)
    set(${heap} ${allocations} PARENT_SCOPE)
    set(${bytes} ${lineBytes} PARENT_SCOPE)
endfunction()

# "12345" -> "12,345"
function(grouped var number)
    set(text "${number}")
    set(out "")
    while(text MATCHES "^([0-9]+)([0-9][0-9][0-9])$")
        set(out ",${CMAKE_MATCH_2}${out}")
        set(text "${CMAKE_MATCH_1}")
    endwhile()
    set(${var} "${text}${out}" PARENT_SCOPE)
endfunction()

# value / divisor with two decimals, as text.
function(ratio var value divisor)
    math(EXPR hundredths "(${value} * 100 + ${divisor} / 2) / ${divisor}")
    math(EXPR whole "${hundredths} / 100")
    math(EXPR part "${hundredths} % 100")
    if(part LESS 10)
        set(part "0${part}")
    endif()
    set(${var} "${whole}.${part}" PARENT_SCOPE)
endfunction()

set(exchanges read2 read35 write35 group35 read35-chars group35-chars)
set(label_read2 "read of 2 words")
set(label_read35 "read of 35 words")
set(label_write35 "write of 35 words")
set(label_group35 "grouped read, 9 requests = 35 items, one frame")
set(label_read35-chars "read of 35 words, answer 1 character at a time")
set(label_group35-chars "grouped read, answer 1 character at a time")
# Budgets to stay within, not targets to push: the line, not the
# instructions, sets the driver's pace.
set(target_read2 1200)
set(target_read35 2000)
set(target_write35 1700)
set(target_group35 5000)
# Each receive event beyond the first of an answer that arrives in pieces.
set(target_per_event 200)

set(rows "| Exchange | Line bytes | Instructions | Per line byte | Budget |\n|---|---|---|---|---|\n")
set(over 0)
set(allocating "")
foreach(exchange ${exchanges})
    per_exchange(count heap bytes libkaltry.so ${PROGRAM} ${exchange})
    if(NOT heap EQUAL 0)
        list(APPEND allocating "${exchange} (${heap} in ${N} exchanges)")
    endif()
    set(count_${exchange} ${count})
    set(bytes_${exchange} ${bytes})
    if(exchange MATCHES "^(.*)-chars$")
        # Arriving one character at a time: the whole answer's count and a
        # receive event's budget for each character beyond the first.
        set(whole ${count_${CMAKE_MATCH_1}})
        math(EXPR target "${whole} + ${target_per_event} * (${events_${exchange}} - 1)")
        grouped(shown ${target})
        set(targetText "<= whole + ${target_per_event} per event (${shown})")
    else()
        set(target ${target_${exchange}})
        grouped(shown ${target})
        set(targetText "<= ${shown}")
    endif()
    grouped(shown ${count})
    ratio(perByte ${count} ${bytes})
    set(note "")
    if(count GREATER target)
        set(note " (above budget)")
        math(EXPR over "${over} + 1")
    endif()
    string(APPEND rows "| ${label_${exchange}} | ${bytes} | ${shown}${note} | ${perByte} | ${targetText} |\n")
endforeach()

# The answer of the read of 35 words in pieces: what each receive event
# beyond the first costs, wherever it falls in the answer. A receive path
# that went back over what it had checked would cost more per event the
# more pieces there are.
set(pieces read35 read35-pieces16 read35-pieces8 read35-pieces4 read35-pieces2 read35-chars)
set(piece_read35 "whole")
set(piece_read35-pieces16 16)
set(piece_read35-pieces8 8)
set(piece_read35-pieces4 4)
set(piece_read35-pieces2 2)
set(piece_read35-chars 1)
string(APPEND rows "\n| Read of 35 words, answer in pieces of | Receive events | Instructions | Per receive event beyond the first | Over whole |\n|---|---|---|---|---|\n")
foreach(exchange ${pieces})
    if(NOT DEFINED count_${exchange})
        per_exchange(count heap bytes libkaltry.so ${PROGRAM} ${exchange})
        if(NOT heap EQUAL 0)
            list(APPEND allocating "${exchange} (${heap} in ${N} exchanges)")
        endif()
        set(count_${exchange} ${count})
    endif()
    set(events ${events_${exchange}})
    set(count ${count_${exchange}})
    grouped(shown ${count})
    if(events GREATER 1)
        math(EXPR extra "${count} - ${count_read35}")
        math(EXPR beyond "${events} - 1")
        ratio(perEvent ${extra} ${beyond})
        ratio(overWhole ${count} ${count_read35})
        math(EXPR allowed "${target_per_event} * ${beyond}")
        if(extra GREATER allowed)
            string(APPEND perEvent " (above budget ${target_per_event})")
        endif()
    else()
        set(perEvent "-")
        set(overWhole "1.00")
    endif()
    string(APPEND rows "| ${piece_${exchange}} | ${events} | ${shown} | ${perEvent} | ${overWhole} x |\n")
endforeach()

if(PEER)
    # The peer's exchanges and the registers and line bytes of each.
    set(peers read2 read35 write35)
    set(registers_read2 2)
    set(registers_read35 35)
    set(registers_write35 35)
    string(APPEND rows "\n| Exchange | Driver per register | Peer per register | Driver per line byte | Peer per line byte | Driver / peer, per register | Driver / peer, per line byte |\n|---|---|---|---|---|---|---|\n")
    foreach(exchange ${peers})
        per_exchange(peer unused peerBytes libmodbus.so ${PEER} ${exchange})
        set(registers ${registers_${exchange}})
        set(count ${count_${exchange}})
        ratio(ourRegister ${count} ${registers})
        ratio(peerRegister ${peer} ${registers})
        ratio(ourByte ${count} ${bytes_${exchange}})
        ratio(peerByte ${peer} ${peerBytes})
        # (count / registers) / (peer / registers) = count / peer; per byte
        # the line bytes differ: (count / ours) / (peer / theirs).
        ratio(byRegister ${count} ${peer})
        math(EXPR scaledOurs "${count} * ${peerBytes}")
        math(EXPR scaledPeer "${peer} * ${bytes_${exchange}}")
        ratio(byByte ${scaledOurs} ${scaledPeer})
        grouped(shownPeer ${peer})
        string(APPEND rows "| ${label_${exchange}} (peer: ${shownPeer} instructions, ${peerBytes} line bytes) | ${ourRegister} | ${peerRegister} | ${ourByte} | ${peerByte} | ${byRegister} | ${byByte} |\n")
    endforeach()
endif()

message(STATUS "instructions per exchange inside the driver (N = ${N} against 2N):\n${rows}")
# The budgets are known to be unmet since the core was made plain
# (bench/README.md, "Last figures"): the line says so as a measurement,
# not as a failure of the run.
if(over GREATER 0)
    message(STATUS "measured against the budgets: ${over} exchange(s) above theirs, as bench/README.md records "
                   "(a measurement, not a test)")
else()
    message(STATUS "measured against the budgets: every exchange within its budget")
endif()
if(TABLE)
    file(WRITE ${TABLE} "${rows}")
endif()
# Not a figure but a rule: the driver allocates nothing on the exchange path.
if(allocating)
    message(FATAL_ERROR "the driver allocated heap memory during exchanges: ${allocating}")
endif()
