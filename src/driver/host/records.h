// Records shared with the host. The host lays them out: every record is
// byte-packed and little-endian, addresses are 32 bits wide, and each field
// sits at the offset asserted below. This file is the only place that states
// those offsets; everything else uses the field names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/abi.h"

#define KALTRY_FIELD_AT(Record, field, offset) \
    static_assert(offsetof(Record, field) == (offset), #Record "." #field " must sit at offset " #offset)
#define KALTRY_SIZE_IS(Record, size) static_assert(sizeof(Record) == (size), #Record " must be " #size " bytes")

extern "C" {

typedef int16_t ChannelHandle;
typedef int16_t TimerId;

struct RequestBlock;

typedef int32_t(KALTRY_CALL* CompletionRoutine)(RequestBlock* request);
typedef int32_t(KALTRY_CALL* TraceRoutine)(const char* text, const void* buffer, int16_t length);
typedef void(KALTRY_CALL* PortRoutine)(int16_t portIndex);
typedef int32_t(KALTRY_CALL* HostServiceRoutine)(int32_t code, ...);

#pragma pack(push, 1)

// A queue of requests kept by the host's region library. Its ten bytes are
// the library's; the driver only passes their address.
struct RequestQueue {
    uint8_t opaque[10];
};

struct RequestBlock {
    uint8_t hostOwned[12];      // the host's (its queues link requests here)
    uint8_t busy;               // 1 while the driver owns the request
    int8_t kind;                // request kind; 128..255 read as negative
    int16_t port;               // index into portTable
    uint8_t hostReserved1[6];
    void* data;                 // data block, laid out by kind
    int16_t unit;               // unit index; kind 14: clear flag; kind 15: trace mode
    int8_t dataType;            // 0 bits, 1 words, 7 text
    int16_t width;              // element width in bits
    int32_t regType;            // row of the register-type table
    int32_t address;            // first register address
    int16_t count;              // number of elements
    uint16_t hostError;         // host error code, written at completion
    uint16_t errorDetail;       // always 0 from the driver
    int32_t status;             // driver status code
    uint32_t stamp;             // time stamp, converted at completion
    uint8_t hostReserved2[4];
    CompletionRoutine onComplete;  // kind 15: the trace routine instead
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
// The driver touches nothing beyond offset 60; the host may make the record longer.
KALTRY_SIZE_IS(RequestBlock, 61);

// One element of a port's unit table.
struct UnitEntry {
    uint16_t inUse;       // 1: registered unit, 0: free
    int16_t port;         // written at registration, never read
    int16_t address;      // station address
    int16_t failures;     // consecutive completions with no response
    int32_t blockBytes;   // MaxBits / 8 at registration, never read
    uint8_t reserved[2];
};

KALTRY_FIELD_AT(UnitEntry, inUse, 0);
KALTRY_FIELD_AT(UnitEntry, port, 2);
KALTRY_FIELD_AT(UnitEntry, address, 4);
KALTRY_FIELD_AT(UnitEntry, failures, 6);
KALTRY_FIELD_AT(UnitEntry, blockBytes, 8);
KALTRY_SIZE_IS(UnitEntry, 14);

// Data block of a unit probe (kind 3); the driver reads only addressText.
struct UnitProbeBlock {
    uint8_t hostOwned[14];
    const char* addressText;  // NUL-terminated decimal station address
};

KALTRY_FIELD_AT(UnitProbeBlock, addressText, 14);

// Data block of an open request (kind 1). The port name follows the fixed
// fields as a NUL-terminated text of the host's length.
struct PortOpenBlock {
    int16_t unitCount;
    struct PortRecord* portRecord;
    UnitEntry* unitTable;
    uint16_t channelSettings;  // passed by address to ChannelOpen, not interpreted
    char portName[1];          // first character of the port name
};

KALTRY_FIELD_AT(PortOpenBlock, unitCount, 0);
KALTRY_FIELD_AT(PortOpenBlock, portRecord, 2);
KALTRY_FIELD_AT(PortOpenBlock, unitTable, 6);
KALTRY_FIELD_AT(PortOpenBlock, channelSettings, 10);
KALTRY_FIELD_AT(PortOpenBlock, portName, 12);

enum : int {
    kStatisticsOffset = 5,     // first byte of the statistics image
    kStatisticsBytes = 176,    // the image copied out by kind 14
    kCounterBytes = 96,        // the counters cleared by kind 14
    kStatisticsNameCount = 5,
    kFrameCapacity = 600,      // characters of a frame or a collected response
    kPortBufferBytes = 610,
    kPortLockBytes = 24,
};

// A port's state, in memory the host supplies.
struct PortRecord {
    uint8_t traceMode;
    TraceRoutine traceRoutine;
    uint32_t timeoutCount;
    uint32_t retryCount;
    uint32_t spareCounters[2];
    uint32_t framesTransmitted;   // "Frames Transmitted"
    uint32_t framesReceived;      // "Frames Received"
    uint32_t receiveInterrupts;   // "Receive Interrupts"
    uint32_t writeRequests;       // "Write Requests"
    uint32_t readRequests;        // "Read Request"
    uint32_t moreCounters[15];
    const char* statNames[kStatisticsNameCount];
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
    char txBuffer[kPortBufferBytes];
    char rxBuffer[kPortBufferBytes];
    // The port lock. The Windows build keeps its critical section in these
    // bytes. On Linux a recursive mutex would sit misaligned here, so the
    // POSIX layer keeps it beside the record, one per port slot, and leaves
    // these bytes untouched.
    uint8_t lock[kPortLockBytes];
    TimerId responseTimer;
    TimerId pollTimer;
    int16_t groupCount;
    uint32_t retransmitPending;
    uint32_t readyToSend;
    uint32_t groupedRead;
};

KALTRY_FIELD_AT(PortRecord, traceMode, 0);
KALTRY_FIELD_AT(PortRecord, traceRoutine, 1);
KALTRY_FIELD_AT(PortRecord, timeoutCount, kStatisticsOffset);
KALTRY_FIELD_AT(PortRecord, retryCount, 9);
KALTRY_FIELD_AT(PortRecord, spareCounters, 13);
KALTRY_FIELD_AT(PortRecord, framesTransmitted, 21);
KALTRY_FIELD_AT(PortRecord, framesReceived, 25);
KALTRY_FIELD_AT(PortRecord, receiveInterrupts, 29);
KALTRY_FIELD_AT(PortRecord, writeRequests, 33);
KALTRY_FIELD_AT(PortRecord, readRequests, 37);
KALTRY_FIELD_AT(PortRecord, moreCounters, 41);
KALTRY_FIELD_AT(PortRecord, statNames, kStatisticsOffset + kCounterBytes);
KALTRY_FIELD_AT(PortRecord, statisticsRest, 121);
KALTRY_FIELD_AT(PortRecord, unitCount, kStatisticsOffset + kStatisticsBytes);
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
static_assert(offsetof(PortRecord, moreCounters) + sizeof(PortRecord::moreCounters) ==
                  kStatisticsOffset + kCounterBytes,
              "the counters end where the statistics names begin");

// The driver's description of itself, read by the host (kind 16).
struct DriverInfoBlock {
    uint16_t version;            // 2
    uint16_t portRecordSize;     // 1516
    uint16_t reserved4;          // 0
    uint16_t unitEntrySize;      // 14
    uint16_t reserved8;          // 0
    uint16_t maxBitsShown;       // 256
    uint16_t reserved12;         // 32
    uint16_t reserved14;         // 32
    uint16_t keepWriteStatus;    // 1: a write keeps the status it arrives with
    uint16_t retryLimit;
    uint16_t transmitDelay;      // read as signed milliseconds
    int16_t responseTimeout;     // milliseconds
    uint32_t polledReceive;      // nonzero: no receive routine, kind 8 reads
    uint32_t reserved28;         // 30000
    char description[64];
    char protocolName[32];
};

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

// One row of the register-type table that lies behind the information block.
struct RegisterTypeRow {
    const char* name;          // register letter; null ends the table
    int16_t readLimitBits;
    int16_t writeLimitBits;
    int16_t addressWidth;
};

KALTRY_FIELD_AT(RegisterTypeRow, name, 0);
KALTRY_FIELD_AT(RegisterTypeRow, readLimitBits, 4);
KALTRY_FIELD_AT(RegisterTypeRow, writeLimitBits, 6);
KALTRY_FIELD_AT(RegisterTypeRow, addressWidth, 8);
KALTRY_SIZE_IS(RegisterTypeRow, 10);

enum : int { kRegisterTypeRows = 4 };

// The block with its register-type table directly behind it.
struct DriverInfoImage {
    DriverInfoBlock block;
    RegisterTypeRow registerTypes[kRegisterTypeRows];
};

KALTRY_FIELD_AT(DriverInfoImage, registerTypes, 128);
KALTRY_SIZE_IS(DriverInfoImage, 168);

// Result of a register-limits query (kind 9).
struct RegisterLimits {
    int16_t width;
    int16_t readLimit;
    int16_t writeLimit;
};

KALTRY_SIZE_IS(RegisterLimits, 6);

// One row of the status-to-host-error table.
struct ErrorMapEntry {
    int32_t status;
    uint16_t hostError;
};

KALTRY_FIELD_AT(ErrorMapEntry, status, 0);
KALTRY_FIELD_AT(ErrorMapEntry, hostError, 4);
KALTRY_SIZE_IS(ErrorMapEntry, 6);

#pragma pack(pop)

}  // extern "C"
