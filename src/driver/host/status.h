// Driver status codes, request kinds and the host error codes the driver
// writes itself. Status codes are 32-bit signed values, 0 for success.
#pragma once

#include <cstdint>

namespace kaltry {

enum Status : int32_t {
    kStatusOk = 0,
    kStatusShortWrite = 10,        // the frame was not written in full
    kStatusChannelCheck = 11,      // the channel check before a unit probe failed
    kStatusUnsupported = 15,       // no handler, a request the engine cannot frame or decode, or
                                   // a request whose data block, record or station is unusable
    kStatusTimerCreate = 16,       // port open: a timer could not be created
    kStatusNoPortSlot = 17,        // port open: all slots in use
    kStatusBadPort = 18,           // port index out of range or not open
    kStatusNotQueued = 19,         // cancel: the request was in neither queue
    kStatusNoResponse = 21,        // no response after the retries
    kStatusBadUnit = 22,           // unit index outside the table or not in use
    kStatusUnitFailing = 23,       // no response, and the unit kept failing
    kStatusBadDataType = 24,       // a read answered for an unknown data type
    kStatusBadRegType = 25,        // register type outside the table
    kStatusUnitTableFull = 26,     // unit probe: no free entry
    kStatusReceiverRefused = 34,   // port open: the receive routine was refused
    kStatusControllerError = 256,  // plus the controller's error byte, for writes
    kStatusReadError = 263,        // a read answered "ER", or a value-count mismatch
    kStatusBadResponse = 320,      // read error or checksum mismatch
    kStatusRxOverflow = 325,       // more than 600 characters without a response
};

enum RequestKind : int8_t {
    kKindInitialise = 0,
    kKindOpenPort = 1,
    kKindChannelRequest = 2,
    kKindUnitProbe = 3,
    kKindRead = 4,
    kKindWrite = 5,
    kKindCancel = 7,
    kKindReceivePoll = 8,
    kKindRegisterLimits = 9,
    kKindRemoveUnit = 10,
    kKindFlushPort = 11,
    kKindClosePort = 12,
    kKindAddressText = 13,
    kKindStatistics = 14,
    kKindTraceHook = 15,
    kKindDriverInfo = 16,
    kKindUnitCheck = 17,
    kKindCardInit = 18,
    kKindAnswer19 = 19,
    kKindReadSecond = 20,
    kKindWriteSecond = 21,
    kKindReleaseSerial = 22,
    kKindAnswer1 = 30,
};

enum DataType : int8_t {
    kDataBits = 0,
    kDataWords = 1,
    kDataText = 7,
};

enum HostError : uint16_t {
    kHostErrorCardInit = 1,
    kHostErrorReleased = 8194,  // released by a flush or a unit removal
    kHostErrorUnmapped = 8200,  // any nonzero status without a row of its own
};

}  // namespace kaltry
