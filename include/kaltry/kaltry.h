/*
 * kaltry.h: the interface between the KALTRY driver and its host.
 *
 * One header for every side of the boundary: a host written in C99 or C++,
 * the driver itself, and our host emulation and tools. It holds the records
 * the host and the driver share (byte-packed, little-endian, 32-bit
 * addresses, each offset asserted below), the request kinds, data types,
 * driver status codes, host error codes, host service codes, the ordinals of
 * the region library and the types of every routine that crosses the
 * boundary. docs/host-abi.md explains how they are used.
 *
 * Every routine that crosses the boundary, in either direction, uses the C
 * calling convention (cdecl), named by KALTRY_CALL.
 */
#ifndef KALTRY_KALTRY_H
#define KALTRY_KALTRY_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define KALTRY_CALL __cdecl
#else
#define KALTRY_CALL
#endif

/* Compile-time checks, in C99 (a negative array size), C11 and C++. */
#if defined(__cplusplus)
#define KALTRY_STATIC_ASSERT(condition, text) static_assert(condition, text)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KALTRY_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#else
#define KALTRY_ASSERT_JOIN2(a, b) a##b
#define KALTRY_ASSERT_JOIN(a, b) KALTRY_ASSERT_JOIN2(a, b)
#define KALTRY_STATIC_ASSERT(condition, text) \
    typedef char KALTRY_ASSERT_JOIN(kaltry_static_assert_, __LINE__)[(condition) ? 1 : -1]
#endif

#define KALTRY_FIELD_AT(Record, field, offset)                \
    KALTRY_STATIC_ASSERT(offsetof(Record, field) == (offset), \
                         #Record "." #field " must sit at offset " #offset)
#define KALTRY_SIZE_IS(Record, size) \
    KALTRY_STATIC_ASSERT(sizeof(Record) == (size), #Record " must be " #size " bytes")

KALTRY_STATIC_ASSERT(sizeof(void*) == 4, "the host shares records with 32-bit addresses: build for i386");

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Request kinds (RequestBlock.kind) ---------------------------------- */

enum {
    KALTRY_KIND_INITIALISE = 0,      /* hand over the host service routine; completes */
    KALTRY_KIND_OPEN_PORT = 1,       /* open a line (PortOpenBlock); completes */
    KALTRY_KIND_CHANNEL_REQUEST = 2, /* passed to ChannelRequest; never completed by the driver */
    KALTRY_KIND_UNIT_PROBE = 3,      /* register a station (UnitProbeBlock); completes later */
    KALTRY_KIND_READ = 4,            /* completes later, or at once when refused */
    KALTRY_KIND_WRITE = 5,           /* as a read */
    KALTRY_KIND_CANCEL = 7,          /* take the request back; busy cleared, not completed */
    KALTRY_KIND_RECEIVE_POLL = 8,    /* run the receive routine once; busy cleared, not completed */
    KALTRY_KIND_REGISTER_LIMITS = 9, /* RegisterLimits of a register type; completes */
    KALTRY_KIND_REMOVE_UNIT = 10,    /* free a unit, release the port's queued requests; completes */
    KALTRY_KIND_FLUSH_PORT = 11,     /* release the port's queued requests; completes */
    KALTRY_KIND_CLOSE_PORT = 12,     /* completes */
    KALTRY_KIND_ADDRESS_TEXT = 13,   /* "D120", "I2": the text of an address; completes */
    KALTRY_KIND_STATISTICS = 14,     /* copy the statistics image; completes */
    KALTRY_KIND_TRACE_HOOK = 15,     /* install a trace routine; busy cleared, not completed */
    KALTRY_KIND_DRIVER_INFO = 16,    /* the address of the DriverInfoBlock; completes */
    KALTRY_KIND_UNIT_CHECK = 17,     /* one-word read of a registered unit; completes later */
    KALTRY_KIND_CARD_INIT = 18,      /* shows a message; hostError 1; not completed */
    KALTRY_KIND_ANSWERED_19 = 19,    /* returns 19; not completed */
    KALTRY_KIND_READ_SECOND = 20,    /* a read, admitted and framed as kind 4 */
    KALTRY_KIND_WRITE_SECOND = 21,   /* a write, admitted and framed as kind 5 */
    KALTRY_KIND_RELEASE_SERIAL = 22, /* release the serial-driver layer; not completed */
    KALTRY_KIND_RESULT_WORD = 30     /* a query answered in the first 16-bit word of data (1); completes */
};

/* ---- Data types (RequestBlock.dataType) --------------------------------- */

enum {
    KALTRY_DATA_BITS = 0,  /* packed 8 to a byte, least significant bit first */
    KALTRY_DATA_WORDS = 1, /* 16-bit words */
    KALTRY_DATA_TEXT = 7   /* the 40 characters of the information area */
};

/* ---- Rows of the driver's register-type table (RequestBlock.regType) ---- */

enum {
    KALTRY_REGTYPE_WORDS = 0, /* "D" */
    KALTRY_REGTYPE_BITS = 1,  /* "I" */
    KALTRY_REGTYPE_TEXT = 2,  /* "S" */
    KALTRY_REGISTER_TYPE_ROWS = 4
};

/* ---- Driver status codes (RequestBlock.status), 32-bit, 0 success ------- */

enum {
    KALTRY_STATUS_OK = 0,
    KALTRY_STATUS_SHORT_WRITE = 10,       /* the frame was not written in full */
    KALTRY_STATUS_CHANNEL_CHECK = 11,     /* the channel check before a unit probe failed */
    KALTRY_STATUS_UNSUPPORTED = 15,       /* no handler, a request the driver cannot frame or decode, or a
                                             request whose data block, record or station is unusable */
    KALTRY_STATUS_TIMER_CREATE = 16,      /* port open: a timer could not be created */
    KALTRY_STATUS_NO_PORT_SLOT = 17,      /* port open: all 32 slots in use */
    KALTRY_STATUS_BAD_PORT = 18,          /* port index out of range or not open */
    KALTRY_STATUS_NOT_QUEUED = 19,        /* cancel: the request was in neither queue */
    KALTRY_STATUS_NO_RESPONSE = 21,       /* no response after the retries */
    KALTRY_STATUS_BAD_UNIT = 22,          /* unit index outside the table or not in use */
    KALTRY_STATUS_UNIT_FAILING = 23,      /* no response, and the unit kept failing */
    KALTRY_STATUS_BAD_DATA_TYPE = 24,     /* a read answered for an unknown data type */
    KALTRY_STATUS_BAD_REG_TYPE = 25,      /* register type outside the table */
    KALTRY_STATUS_UNIT_TABLE_FULL = 26,   /* unit probe: no free entry */
    KALTRY_STATUS_RECEIVER_REFUSED = 34,  /* port open: the receive routine was refused */
    KALTRY_STATUS_CONTROLLER_ERROR = 256, /* plus the controller's error byte: a write answered "ER" */
    KALTRY_STATUS_READ_ERROR = 263,       /* a read answered "ER", or a value-count mismatch */
    KALTRY_STATUS_BAD_RESPONSE = 320,     /* read error or checksum mismatch */
    KALTRY_STATUS_RX_OVERFLOW = 325       /* more than 600 characters without a response */
};
/* A port open that the channel layer refuses carries the channel's nonzero
   result as its status instead. */

/* ---- Host error codes (RequestBlock.hostError), 16-bit ------------------ */

/* The host's vocabulary: the driver only stores these numbers. */
enum {
    KALTRY_HOST_ERROR_NONE = 0,
    KALTRY_HOST_ERROR_CARD_INIT = 1, /* kind 18 */
    KALTRY_HOST_ERROR_2001 = 0x2001, /* 8193: status 260 */
    KALTRY_HOST_ERROR_2002 = 0x2002, /* 8194: released by a flush or a unit removal */
    KALTRY_HOST_ERROR_2004 = 0x2004, /* 8196: statuses 261, 262, 321 */
    KALTRY_HOST_ERROR_2006 = 0x2006, /* 8198: status 320 */
    KALTRY_HOST_ERROR_2007 = 0x2007, /* 8199: status 263 */
    KALTRY_HOST_ERROR_2008 = 0x2008, /* 8200: statuses 258, 259, 325 and every status without a row */
    KALTRY_HOST_ERROR_4015 = 0x4015, /* 16405: statuses 10, 324 */
    KALTRY_HOST_ERROR_RELEASED = KALTRY_HOST_ERROR_2002,
    KALTRY_HOST_ERROR_UNMAPPED = KALTRY_HOST_ERROR_2008
};

/* ---- Host service codes (the first argument of HostServiceRoutine) ------ */

enum {
    KALTRY_SERVICE_CREATE_TIMER = 0, /* (port index, PortRoutine) -> TimerId, -1 on failure */
    KALTRY_SERVICE_START_TIMER = 1,  /* (TimerId, period ms): the routine runs once, after the period */
    KALTRY_SERVICE_STOP_TIMER = 2,   /* (TimerId) */
    KALTRY_SERVICE_DELETE_TIMER = 3, /* (TimerId): the routine never runs afterwards */
    KALTRY_SERVICE_TIME_STAMP = 4,   /* () -> a 32-bit stamp */
    KALTRY_SERVICE_ELAPSED_SINCE = 5 /* (0, stamp) -> a 32-bit value */
};

/* ---- Export and import ordinals ----------------------------------------- */

enum {
    KALTRY_ORDINAL_DRIVER = 2, /* Driver, in KALTRY.dll */

    /* The region library, QvRegion.dll, imported by ordinal. */
    KALTRY_ORDINAL_REPORT_REQUEST_ERROR = 13,
    KALTRY_ORDINAL_QUEUE_APPEND = 20,
    KALTRY_ORDINAL_QUEUE_TAKE_FIRST = 21,
    KALTRY_ORDINAL_QUEUE_REMOVE = 22,
    KALTRY_ORDINAL_QUEUE_COUNT = 23,
    KALTRY_ORDINAL_QUEUE_FIRST = 24,
    KALTRY_ORDINAL_QUEUE_NEXT = 25,
    KALTRY_ORDINAL_SERIAL_DRIVERS_OPEN = 30,
    KALTRY_ORDINAL_SERIAL_DRIVERS_CLOSE = 31,
    KALTRY_ORDINAL_CHANNEL_OPEN = 33,
    KALTRY_ORDINAL_CHANNEL_SET_RECEIVER = 34,
    KALTRY_ORDINAL_CHANNEL_CHECK = 35,
    KALTRY_ORDINAL_CHANNEL_READ = 37,
    KALTRY_ORDINAL_CHANNEL_WRITE = 38,
    KALTRY_ORDINAL_CHANNEL_REQUEST = 48,
    KALTRY_ORDINAL_PARAMETER_GET_INT = 62
};

/* ---- Sizes and other fixed values --------------------------------------- */

enum {
    KALTRY_PORT_LIMIT = 32,           /* ports open at once; port indexes 0 to 31 */
    KALTRY_STATISTICS_OFFSET = 5,     /* first byte of a PortRecord's statistics image */
    KALTRY_STATISTICS_BYTES = 176,    /* the image copied out by kind 14 */
    KALTRY_COUNTER_BYTES = 96,        /* the counters at its start, cleared by kind 14 */
    KALTRY_STATISTICS_NAME_COUNT = 5, /* named counters, from offset 21 */
    KALTRY_FRAME_CAPACITY = 600,      /* characters of a frame or a collected response */
    KALTRY_PORT_BUFFER_BYTES = 610,   /* a PortRecord's transmit and receive buffers */
    KALTRY_PORT_LOCK_BYTES = 24,      /* the lock bytes of a PortRecord */
    KALTRY_TEXT_AREA_BYTES = 40,      /* the information text of a text read */
    KALTRY_ADDRESS_TEXT_BYTES = 12,   /* the longest address text (kind 13), its NUL included */
    KALTRY_NO_TIMER = -1,             /* a TimerId that is no timer */
    KALTRY_RECEIVER_MODE = 1          /* the mode the driver passes to ChannelSetReceiver */
};

/* Trace modes (the low byte of RequestBlock.unit of kind 15). */
enum {
    KALTRY_TRACE_EVERY_FRAME = 0,
    KALTRY_TRACE_NONE = 1, /* and every value but 0 and 2 */
    KALTRY_TRACE_FAILED_ONLY = 2
};

/* ---- Handles and routine types ------------------------------------------ */

typedef int16_t ChannelHandle;
typedef int16_t TimerId;

typedef struct RequestBlock RequestBlock;
typedef struct RequestQueue RequestQueue;
typedef struct PortRecord PortRecord;
typedef struct UnitEntry UnitEntry;

/* RequestBlock.onComplete: called once when the request completes. */
typedef int32_t(KALTRY_CALL* CompletionRoutine)(RequestBlock* request);
/* The trace routine handed over with kind 15; its result is ignored. */
typedef int32_t(KALTRY_CALL* TraceRoutine)(const char* text, const void* buffer, int16_t length);
/* A timer routine, given to CreateTimer; called with the port index. */
typedef void(KALTRY_CALL* PortRoutine)(int16_t portIndex);
/* The receive routine, given to ChannelSetReceiver; called with the port index. */
typedef void(KALTRY_CALL* ReceiveRoutinePtr)(int16_t portIndex);
/* The host service routine handed over with kind 0. Every argument is 32 bits. */
typedef int32_t(KALTRY_CALL* HostServiceRoutine)(int32_t code, ...);
/* The driver's exported routines. */
typedef int32_t(KALTRY_CALL* DriverRoutine)(RequestBlock* request);
typedef int32_t(KALTRY_CALL* LibraryStartupRoutine)(void); /* Linux only */

/* ---- Records ------------------------------------------------------------- */

#pragma pack(push, 1)

/* A queue of requests kept by the host's region library. Its ten bytes are
   the library's; the driver only passes their address. */
struct RequestQueue {
    uint8_t opaque[10];
};

struct RequestBlock {
    uint8_t hostOwned[12]; /* the host's (its queues may link requests here) */
    uint8_t busy;          /* 1 while the driver owns the request */
    int8_t kind;           /* request kind; 128..255 read as negative */
    int16_t port;          /* index of the port */
    uint8_t hostReserved1[6];
    void* data;           /* data block, laid out by kind */
    int16_t unit;         /* unit index; kind 14: clear flag; kind 15: trace mode */
    int8_t dataType;      /* KALTRY_DATA_BITS, _WORDS, _TEXT */
    int16_t width;        /* element width in bits */
    int32_t regType;      /* row of the register-type table */
    int32_t address;      /* first register address */
    int16_t count;        /* number of elements */
    uint16_t hostError;   /* host error code, written at completion */
    uint16_t errorDetail; /* always 0 from the driver */
    int32_t status;       /* driver status code */
    uint32_t stamp;       /* time stamp, converted at completion */
    uint8_t hostReserved2[4];
    CompletionRoutine onComplete; /* kind 15: the trace routine instead */
};

KALTRY_FIELD_AT(RequestBlock, busy, 12);
KALTRY_FIELD_AT(RequestBlock, kind, 13);
KALTRY_FIELD_AT(RequestBlock, port, 14);
KALTRY_FIELD_AT(RequestBlock, data, 22);
KALTRY_FIELD_AT(RequestBlock, unit, 26);
KALTRY_FIELD_AT(RequestBlock, dataType, 28);
KALTRY_FIELD_AT(RequestBlock, width, 29);
KALTRY_FIELD_AT(RequestBlock, regType, 31);
KALTRY_FIELD_AT(RequestBlock, address, 35);
KALTRY_FIELD_AT(RequestBlock, count, 39);
KALTRY_FIELD_AT(RequestBlock, hostError, 41);
KALTRY_FIELD_AT(RequestBlock, errorDetail, 43);
KALTRY_FIELD_AT(RequestBlock, status, 45);
KALTRY_FIELD_AT(RequestBlock, stamp, 49);
KALTRY_FIELD_AT(RequestBlock, onComplete, 57);
/* The driver touches nothing beyond offset 60; the host may make the record longer. */
KALTRY_SIZE_IS(RequestBlock, 61);

/* One element of a port's unit table. */
struct UnitEntry {
    uint16_t inUse;     /* 1: registered unit, 0: free */
    int16_t port;       /* written at registration, never read */
    int16_t address;    /* station address */
    int16_t failures;   /* consecutive completions with no response */
    int32_t blockBytes; /* MaxBits / 8 at registration, never read */
    uint8_t reserved[2];
};

KALTRY_FIELD_AT(UnitEntry, inUse, 0);
KALTRY_FIELD_AT(UnitEntry, port, 2);
KALTRY_FIELD_AT(UnitEntry, address, 4);
KALTRY_FIELD_AT(UnitEntry, failures, 6);
KALTRY_FIELD_AT(UnitEntry, blockBytes, 8);
KALTRY_SIZE_IS(UnitEntry, 14);

/* Data block of a unit probe (kind 3); the driver reads only addressText. */
typedef struct UnitProbeBlock {
    uint8_t hostOwned[14];
    const char* addressText; /* NUL-terminated decimal station address */
} UnitProbeBlock;

KALTRY_FIELD_AT(UnitProbeBlock, addressText, 14);

/* Data block of an open request (kind 1). The port name follows the fixed
   fields as a NUL-terminated text of the host's length. */
typedef struct PortOpenBlock {
    int16_t unitCount;
    PortRecord* portRecord;
    UnitEntry* unitTable;
    uint16_t channelSettings; /* passed by address to ChannelOpen, not interpreted */
    char portName[1];         /* first character of the port name */
} PortOpenBlock;

KALTRY_FIELD_AT(PortOpenBlock, unitCount, 0);
KALTRY_FIELD_AT(PortOpenBlock, portRecord, 2);
KALTRY_FIELD_AT(PortOpenBlock, unitTable, 6);
KALTRY_FIELD_AT(PortOpenBlock, channelSettings, 10);
KALTRY_FIELD_AT(PortOpenBlock, portName, 12);

/* A port's state, in memory the host supplies (DriverInfoBlock.portRecordSize). */
struct PortRecord {
    uint8_t traceMode;
    TraceRoutine traceRoutine;
    uint32_t timeoutCount;
    uint32_t retryCount;
    uint32_t spareCounters[2];
    uint32_t framesTransmitted; /* "Frames Transmitted" */
    uint32_t framesReceived;    /* "Frames Received" */
    uint32_t receiveInterrupts; /* "Receive Interrupts" */
    uint32_t writeRequests;     /* "Write Requests" */
    uint32_t readRequests;      /* "Read Request" */
    uint32_t moreCounters[15];
    const char* statNames[KALTRY_STATISTICS_NAME_COUNT];
    uint8_t statisticsRest[60];
    int16_t unitCount;
    ChannelHandle channel;
    uint8_t hostReserved[32];
    int16_t portIndex;
    UnitEntry* unitTable;
    RequestQueue pendingQueue;
    RequestQueue sentQueue;
    int8_t retriesLeft;
    TimerId transmitTimer;
    int32_t status;
    int16_t txLength;
    int16_t rxLength;
    char txBuffer[KALTRY_PORT_BUFFER_BYTES];
    char rxBuffer[KALTRY_PORT_BUFFER_BYTES];
    /* The port lock. The Windows build keeps its critical section in these
       bytes. On Linux a recursive mutex would sit misaligned here, so the
       driver keeps it beside the record, one per port slot, and leaves these
       bytes untouched. */
    uint8_t lock[KALTRY_PORT_LOCK_BYTES];
    TimerId responseTimer;
    TimerId pollTimer;
    int16_t groupCount;
    uint32_t retransmitPending;
    uint32_t readyToSend;
    uint32_t groupedRead;
};

KALTRY_FIELD_AT(PortRecord, traceMode, 0);
KALTRY_FIELD_AT(PortRecord, traceRoutine, 1);
KALTRY_FIELD_AT(PortRecord, timeoutCount, KALTRY_STATISTICS_OFFSET);
KALTRY_FIELD_AT(PortRecord, retryCount, 9);
KALTRY_FIELD_AT(PortRecord, spareCounters, 13);
KALTRY_FIELD_AT(PortRecord, framesTransmitted, 21);
KALTRY_FIELD_AT(PortRecord, framesReceived, 25);
KALTRY_FIELD_AT(PortRecord, receiveInterrupts, 29);
KALTRY_FIELD_AT(PortRecord, writeRequests, 33);
KALTRY_FIELD_AT(PortRecord, readRequests, 37);
KALTRY_FIELD_AT(PortRecord, moreCounters, 41);
KALTRY_FIELD_AT(PortRecord, statNames, KALTRY_STATISTICS_OFFSET + KALTRY_COUNTER_BYTES);
KALTRY_FIELD_AT(PortRecord, statisticsRest, 121);
KALTRY_FIELD_AT(PortRecord, unitCount, KALTRY_STATISTICS_OFFSET + KALTRY_STATISTICS_BYTES);
KALTRY_FIELD_AT(PortRecord, channel, 183);
KALTRY_FIELD_AT(PortRecord, hostReserved, 185);
KALTRY_FIELD_AT(PortRecord, portIndex, 217);
KALTRY_FIELD_AT(PortRecord, unitTable, 219);
KALTRY_FIELD_AT(PortRecord, pendingQueue, 223);
KALTRY_FIELD_AT(PortRecord, sentQueue, 233);
KALTRY_FIELD_AT(PortRecord, retriesLeft, 243);
KALTRY_FIELD_AT(PortRecord, transmitTimer, 244);
KALTRY_FIELD_AT(PortRecord, status, 246);
KALTRY_FIELD_AT(PortRecord, txLength, 250);
KALTRY_FIELD_AT(PortRecord, rxLength, 252);
KALTRY_FIELD_AT(PortRecord, txBuffer, 254);
KALTRY_FIELD_AT(PortRecord, rxBuffer, 864);
KALTRY_FIELD_AT(PortRecord, lock, 1474);
KALTRY_FIELD_AT(PortRecord, responseTimer, 1498);
KALTRY_FIELD_AT(PortRecord, pollTimer, 1500);
KALTRY_FIELD_AT(PortRecord, groupCount, 1502);
KALTRY_FIELD_AT(PortRecord, retransmitPending, 1504);
KALTRY_FIELD_AT(PortRecord, readyToSend, 1508);
KALTRY_FIELD_AT(PortRecord, groupedRead, 1512);
KALTRY_SIZE_IS(PortRecord, 1516);
KALTRY_STATIC_ASSERT(offsetof(PortRecord, moreCounters) + sizeof(((PortRecord*)0)->moreCounters) ==
                         KALTRY_STATISTICS_OFFSET + KALTRY_COUNTER_BYTES,
                     "the counters end where the statistics names begin");
KALTRY_STATIC_ASSERT(KALTRY_FRAME_CAPACITY < KALTRY_PORT_BUFFER_BYTES,
                     "a frame and its terminating NUL fit the port's buffers");

/* The driver's description of itself, read by the host (kind 16). */
typedef struct DriverInfoBlock {
    uint16_t version;         /* 2 */
    uint16_t portRecordSize;  /* 1516 */
    uint16_t reserved4;       /* 0 */
    uint16_t unitEntrySize;   /* 14 */
    uint16_t reserved8;       /* 0 */
    uint16_t maxBitsShown;    /* 256 */
    uint16_t reserved12;      /* 32 */
    uint16_t reserved14;      /* 32 */
    uint16_t keepWriteStatus; /* 1: a write keeps the status it arrives with */
    uint16_t retryLimit;
    uint16_t transmitDelay;  /* read as signed milliseconds */
    int16_t responseTimeout; /* milliseconds */
    uint32_t polledReceive;  /* nonzero: no receive routine, kind 8 reads */
    uint32_t reserved28;     /* 30000 */
    char description[64];
    char protocolName[32];
} DriverInfoBlock;

KALTRY_FIELD_AT(DriverInfoBlock, version, 0);
KALTRY_FIELD_AT(DriverInfoBlock, portRecordSize, 2);
KALTRY_FIELD_AT(DriverInfoBlock, reserved4, 4);
KALTRY_FIELD_AT(DriverInfoBlock, unitEntrySize, 6);
KALTRY_FIELD_AT(DriverInfoBlock, reserved8, 8);
KALTRY_FIELD_AT(DriverInfoBlock, maxBitsShown, 10);
KALTRY_FIELD_AT(DriverInfoBlock, reserved12, 12);
KALTRY_FIELD_AT(DriverInfoBlock, reserved14, 14);
KALTRY_FIELD_AT(DriverInfoBlock, keepWriteStatus, 16);
KALTRY_FIELD_AT(DriverInfoBlock, retryLimit, 18);
KALTRY_FIELD_AT(DriverInfoBlock, transmitDelay, 20);
KALTRY_FIELD_AT(DriverInfoBlock, responseTimeout, 22);
KALTRY_FIELD_AT(DriverInfoBlock, polledReceive, 24);
KALTRY_FIELD_AT(DriverInfoBlock, reserved28, 28);
KALTRY_FIELD_AT(DriverInfoBlock, description, 32);
KALTRY_FIELD_AT(DriverInfoBlock, protocolName, 96);
KALTRY_SIZE_IS(DriverInfoBlock, 128);

/* One row of the register-type table that lies behind the information block. */
typedef struct RegisterTypeRow {
    const char* name; /* register letter; null ends the table */
    int16_t readLimitBits;
    int16_t writeLimitBits;
    int16_t addressWidth;
} RegisterTypeRow;

KALTRY_FIELD_AT(RegisterTypeRow, name, 0);
KALTRY_FIELD_AT(RegisterTypeRow, readLimitBits, 4);
KALTRY_FIELD_AT(RegisterTypeRow, writeLimitBits, 6);
KALTRY_FIELD_AT(RegisterTypeRow, addressWidth, 8);
KALTRY_SIZE_IS(RegisterTypeRow, 10);

/* The block with its register-type table directly behind it. */
typedef struct DriverInfoImage {
    DriverInfoBlock block;
    RegisterTypeRow registerTypes[KALTRY_REGISTER_TYPE_ROWS];
} DriverInfoImage;

KALTRY_FIELD_AT(DriverInfoImage, registerTypes, 128);
KALTRY_SIZE_IS(DriverInfoImage, 168);

/* Result of a register-limits query (kind 9). */
typedef struct RegisterLimits {
    int16_t width;
    int16_t readLimit;
    int16_t writeLimit;
} RegisterLimits;

KALTRY_FIELD_AT(RegisterLimits, width, 0);
KALTRY_FIELD_AT(RegisterLimits, readLimit, 2);
KALTRY_FIELD_AT(RegisterLimits, writeLimit, 4);
KALTRY_SIZE_IS(RegisterLimits, 6);

#pragma pack(pop)

/* ---- The region library: the routines the host provides ----------------- */

/* On Windows they are QvRegion.dll's, at the ordinals above. On Linux the
   loading process defines them, with MessageBoxA, and libkaltry.so finds
   them when it is loaded. */
int16_t KALTRY_CALL ReportRequestError(RequestBlock* request);

void KALTRY_CALL QueueAppend(RequestQueue* queue, RequestBlock* request);
RequestBlock* KALTRY_CALL QueueTakeFirst(RequestQueue* queue);
int16_t KALTRY_CALL QueueRemove(RequestQueue* queue, RequestBlock* request);
int16_t KALTRY_CALL QueueCount(RequestQueue* queue);
RequestBlock* KALTRY_CALL QueueFirst(RequestQueue* queue);
RequestBlock* KALTRY_CALL QueueNext(RequestBlock* request);

int32_t KALTRY_CALL SerialDriversOpen(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);
int16_t KALTRY_CALL SerialDriversClose(void);

int16_t KALTRY_CALL ChannelOpen(const char* portName, ChannelHandle* channel, void* channelSettings);
int16_t KALTRY_CALL ChannelSetReceiver(ChannelHandle channel, ReceiveRoutinePtr routine, int16_t portIndex,
                                       int16_t mode);
int16_t KALTRY_CALL ChannelCheck(ChannelHandle channel);
int16_t KALTRY_CALL ChannelRead(ChannelHandle channel, char* destination, int16_t* count);
int16_t KALTRY_CALL ChannelWrite(ChannelHandle channel, const char* frame, int16_t length);
int32_t KALTRY_CALL ChannelRequest(ChannelHandle* channel, RequestBlock* request);

int32_t KALTRY_CALL ParameterGetInt(const char* section, const char* key, int32_t defaultValue);

#if !defined(_WIN32)
/* A Linux host provides it, with the Win32 signature; the driver passes no
   owner, the caption "Error" and type 0 (one OK button), and waits for the
   call to return. On Windows the driver calls user32's. */
int32_t MessageBoxA(void* owner, const char* text, const char* caption, uint32_t type);
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KALTRY_KALTRY_H */
