/* The host's C header as a C host sees it: it compiles as strict C99 and
   C11, and its records and codes have the values a host relies on. The
   numbers below are written out here on purpose, not taken from the header. */
#include "kaltry/kaltry.h"

#include <stdio.h>
#include <string.h>

/* One checked value. Both numbers are long, which C guarantees to be at least 32 bits, so sizes,
   offsets and codes share one table and one print format. */
struct Expected {
    const char* name;
    long actual;
    long expected;
};

/* The # operator takes the argument's text before macros in it are expanded, so a failing row
   prints the constant's name and not its number. The casts bring size_t and integer constants to
   the long that %ld needs. */
#define ROW(actual, expected) \
    { #actual, (long)(actual), (expected) }

/* The record rows describe a layout without padding: kind sits at the odd offset 13 and data at
   22. They also fix the pointer size, since onComplete at 57 leaves 4 bytes up to the end of the
   record at 61. A build with 8-byte pointers or default alignment fails these rows. A code without
   a row, such as kind 6, is not checked, so a new constant needs a row of its own. */
static const struct Expected kRows[] = {
    ROW(sizeof(RequestBlock), 61),
    ROW(offsetof(RequestBlock, busy), 12),
    ROW(offsetof(RequestBlock, kind), 13),
    ROW(offsetof(RequestBlock, data), 22),
    ROW(offsetof(RequestBlock, status), 45),
    ROW(offsetof(RequestBlock, onComplete), 57),
    ROW(sizeof(PortRecord), 1516),
    ROW(offsetof(PortRecord, pendingQueue), 223),
    ROW(offsetof(PortRecord, lock), 1474),
    ROW(offsetof(PortRecord, groupedRead), 1512),
    ROW(sizeof(UnitEntry), 14),
    ROW(offsetof(UnitProbeBlock, addressText), 14),
    ROW(offsetof(PortOpenBlock, portName), 12),
    ROW(sizeof(DriverInfoBlock), 128),
    ROW(offsetof(DriverInfoBlock, responseTimeout), 22),
    ROW(offsetof(DriverInfoBlock, protocolName), 96),
    ROW(sizeof(DriverInfoImage), 168),
    ROW(sizeof(RegisterLimits), 6),
    ROW(sizeof(RequestQueue), 10),

    ROW(KALTRY_KIND_INITIALISE, 0),
    ROW(KALTRY_KIND_OPEN_PORT, 1),
    ROW(KALTRY_KIND_CHANNEL_REQUEST, 2),
    ROW(KALTRY_KIND_UNIT_PROBE, 3),
    ROW(KALTRY_KIND_READ, 4),
    ROW(KALTRY_KIND_WRITE, 5),
    ROW(KALTRY_KIND_CANCEL, 7),
    ROW(KALTRY_KIND_RECEIVE_POLL, 8),
    ROW(KALTRY_KIND_REGISTER_LIMITS, 9),
    ROW(KALTRY_KIND_REMOVE_UNIT, 10),
    ROW(KALTRY_KIND_FLUSH_PORT, 11),
    ROW(KALTRY_KIND_CLOSE_PORT, 12),
    ROW(KALTRY_KIND_ADDRESS_TEXT, 13),
    ROW(KALTRY_KIND_STATISTICS, 14),
    ROW(KALTRY_KIND_TRACE_HOOK, 15),
    ROW(KALTRY_KIND_DRIVER_INFO, 16),
    ROW(KALTRY_KIND_UNIT_CHECK, 17),
    ROW(KALTRY_KIND_CARD_INIT, 18),
    ROW(KALTRY_KIND_ANSWERED_19, 19),
    ROW(KALTRY_KIND_READ_SECOND, 20),
    ROW(KALTRY_KIND_WRITE_SECOND, 21),
    ROW(KALTRY_KIND_RELEASE_SERIAL, 22),
    ROW(KALTRY_KIND_RESULT_WORD, 30),

    ROW(KALTRY_DATA_BITS, 0),
    ROW(KALTRY_DATA_WORDS, 1),
    ROW(KALTRY_DATA_TEXT, 7),
    ROW(KALTRY_REGTYPE_WORDS, 0),
    ROW(KALTRY_REGTYPE_BITS, 1),
    ROW(KALTRY_REGTYPE_TEXT, 2),

    ROW(KALTRY_STATUS_OK, 0),
    ROW(KALTRY_STATUS_SHORT_WRITE, 10),
    ROW(KALTRY_STATUS_CHANNEL_CHECK, 11),
    ROW(KALTRY_STATUS_UNSUPPORTED, 15),
    ROW(KALTRY_STATUS_TIMER_CREATE, 16),
    ROW(KALTRY_STATUS_NO_PORT_SLOT, 17),
    ROW(KALTRY_STATUS_BAD_PORT, 18),
    ROW(KALTRY_STATUS_NOT_QUEUED, 19),
    ROW(KALTRY_STATUS_NO_RESPONSE, 21),
    ROW(KALTRY_STATUS_BAD_UNIT, 22),
    ROW(KALTRY_STATUS_UNIT_FAILING, 23),
    ROW(KALTRY_STATUS_BAD_DATA_TYPE, 24),
    ROW(KALTRY_STATUS_BAD_REG_TYPE, 25),
    ROW(KALTRY_STATUS_UNIT_TABLE_FULL, 26),
    ROW(KALTRY_STATUS_RECEIVER_REFUSED, 34),
    ROW(KALTRY_STATUS_CONTROLLER_ERROR, 256),
    ROW(KALTRY_STATUS_READ_ERROR, 263),
    ROW(KALTRY_STATUS_BAD_RESPONSE, 320),
    ROW(KALTRY_STATUS_RX_OVERFLOW, 325),

    ROW(KALTRY_HOST_ERROR_CARD_INIT, 1),
    ROW(KALTRY_HOST_ERROR_2001, 8193),
    ROW(KALTRY_HOST_ERROR_RELEASED, 8194),
    ROW(KALTRY_HOST_ERROR_2004, 8196),
    ROW(KALTRY_HOST_ERROR_2006, 8198),
    ROW(KALTRY_HOST_ERROR_2007, 8199),
    ROW(KALTRY_HOST_ERROR_UNMAPPED, 8200),
    ROW(KALTRY_HOST_ERROR_4015, 16405),

    ROW(KALTRY_SERVICE_CREATE_TIMER, 0),
    ROW(KALTRY_SERVICE_START_TIMER, 1),
    ROW(KALTRY_SERVICE_STOP_TIMER, 2),
    ROW(KALTRY_SERVICE_DELETE_TIMER, 3),
    ROW(KALTRY_SERVICE_TIME_STAMP, 4),
    ROW(KALTRY_SERVICE_ELAPSED_SINCE, 5),

    ROW(KALTRY_ORDINAL_DRIVER, 2),
    ROW(KALTRY_ORDINAL_REPORT_REQUEST_ERROR, 13),
    ROW(KALTRY_ORDINAL_QUEUE_APPEND, 20),
    ROW(KALTRY_ORDINAL_QUEUE_TAKE_FIRST, 21),
    ROW(KALTRY_ORDINAL_QUEUE_REMOVE, 22),
    ROW(KALTRY_ORDINAL_QUEUE_COUNT, 23),
    ROW(KALTRY_ORDINAL_QUEUE_FIRST, 24),
    ROW(KALTRY_ORDINAL_QUEUE_NEXT, 25),
    ROW(KALTRY_ORDINAL_SERIAL_DRIVERS_OPEN, 30),
    ROW(KALTRY_ORDINAL_SERIAL_DRIVERS_CLOSE, 31),
    ROW(KALTRY_ORDINAL_CHANNEL_OPEN, 33),
    ROW(KALTRY_ORDINAL_CHANNEL_SET_RECEIVER, 34),
    ROW(KALTRY_ORDINAL_CHANNEL_CHECK, 35),
    ROW(KALTRY_ORDINAL_CHANNEL_READ, 37),
    ROW(KALTRY_ORDINAL_CHANNEL_WRITE, 38),
    ROW(KALTRY_ORDINAL_CHANNEL_REQUEST, 48),
    ROW(KALTRY_ORDINAL_PARAMETER_GET_INT, 62),

    ROW(KALTRY_PORT_LIMIT, 32),
    ROW(KALTRY_STATISTICS_BYTES, 176),
    ROW(KALTRY_TEXT_AREA_BYTES, 40),
};

/* The routine types a host writes its routines against. */
static int32_t KALTRY_CALL Completed(RequestBlock* request) { return request != NULL ? 1 : 0; }
/* One routine serves as both the timer and the receive routine, as both take a port index and
   return nothing. The cast to void keeps strict builds from warning about the unused parameter. */
static void KALTRY_CALL Tick(int16_t portIndex) { (void)portIndex; }

/* Failures are counted and not acted on at once, so a single run lists all the values that differ.
   The exit code then tells the test runner the outcome. */
int main(void) {
    /* These assignments have no casts on purpose: a routine whose signature did not match the
       header's type would draw a diagnostic from the compiler, so part of the test happens before
       the program runs. */
    CompletionRoutine completion = Completed;
    PortRoutine timer = Tick;
    ReceiveRoutinePtr receive = Tick;
    RequestBlock request;
    size_t i;
    int failures = 0;

    memset(&request, 0, sizeof request);
    request.onComplete = completion;
    timer(0);
    receive(0);
    /* The call goes through the pointer stored in the record, at an offset that is not aligned,
       and so shows that the field holds a whole routine address. Completed answers 1 for a request
       that is not null. */
    if (request.onComplete(&request) != 1) {
        printf("the completion routine stored in a request was not called back\n");
        ++failures;
    }
    /* The row count comes from the array itself, so adding a row needs no other change. */
    for (i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        if (kRows[i].actual != kRows[i].expected) {
            printf("%s is %ld, the host expects %ld\n", kRows[i].name, kRows[i].actual, kRows[i].expected);
            ++failures;
        }
    }
    /* The counts are cast to int because %d expects one, and because subtracting from the unsigned
       size_t would not give a signed result. */
    printf("%d of %d values as expected\n", (int)(sizeof kRows / sizeof kRows[0]) - failures,
           (int)(sizeof kRows / sizeof kRows[0]));
    return failures == 0 ? 0 : 1;
}
