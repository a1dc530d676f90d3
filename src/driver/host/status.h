// C++ names of the driver status codes, request kinds, data types and the
// host error codes the driver writes itself; the values are those of the
// host's C header. Status codes are 32-bit signed values, 0 for success.
#pragma once

#include <cstdint>

#include "kaltry/kaltry.h"

namespace kaltry {

enum Status : int32_t {
    kStatusOk = KALTRY_STATUS_OK,
    kStatusShortWrite = KALTRY_STATUS_SHORT_WRITE,
    kStatusChannelCheck = KALTRY_STATUS_CHANNEL_CHECK,
    kStatusUnsupported = KALTRY_STATUS_UNSUPPORTED,
    kStatusTimerCreate = KALTRY_STATUS_TIMER_CREATE,
    kStatusNoPortSlot = KALTRY_STATUS_NO_PORT_SLOT,
    kStatusBadPort = KALTRY_STATUS_BAD_PORT,
    kStatusNotQueued = KALTRY_STATUS_NOT_QUEUED,
    kStatusNoResponse = KALTRY_STATUS_NO_RESPONSE,
    kStatusBadUnit = KALTRY_STATUS_BAD_UNIT,
    kStatusUnitFailing = KALTRY_STATUS_UNIT_FAILING,
    kStatusBadDataType = KALTRY_STATUS_BAD_DATA_TYPE,
    kStatusBadRegType = KALTRY_STATUS_BAD_REG_TYPE,
    kStatusUnitTableFull = KALTRY_STATUS_UNIT_TABLE_FULL,
    kStatusReceiverRefused = KALTRY_STATUS_RECEIVER_REFUSED,
    kStatusControllerError = KALTRY_STATUS_CONTROLLER_ERROR,
    kStatusReadError = KALTRY_STATUS_READ_ERROR,
    kStatusBadResponse = KALTRY_STATUS_BAD_RESPONSE,
    kStatusRxOverflow = KALTRY_STATUS_RX_OVERFLOW,
};

enum RequestKind : int8_t {
    kKindInitialise = KALTRY_KIND_INITIALISE,
    kKindOpenPort = KALTRY_KIND_OPEN_PORT,
    kKindChannelRequest = KALTRY_KIND_CHANNEL_REQUEST,
    kKindUnitProbe = KALTRY_KIND_UNIT_PROBE,
    kKindRead = KALTRY_KIND_READ,
    kKindWrite = KALTRY_KIND_WRITE,
    kKindCancel = KALTRY_KIND_CANCEL,
    kKindReceivePoll = KALTRY_KIND_RECEIVE_POLL,
    kKindRegisterLimits = KALTRY_KIND_REGISTER_LIMITS,
    kKindRemoveUnit = KALTRY_KIND_REMOVE_UNIT,
    kKindFlushPort = KALTRY_KIND_FLUSH_PORT,
    kKindClosePort = KALTRY_KIND_CLOSE_PORT,
    kKindAddressText = KALTRY_KIND_ADDRESS_TEXT,
    kKindStatistics = KALTRY_KIND_STATISTICS,
    kKindTraceHook = KALTRY_KIND_TRACE_HOOK,
    kKindDriverInfo = KALTRY_KIND_DRIVER_INFO,
    kKindUnitCheck = KALTRY_KIND_UNIT_CHECK,
    kKindCardInit = KALTRY_KIND_CARD_INIT,
    kKindAnswer19 = KALTRY_KIND_ANSWERED_19,
    kKindReadSecond = KALTRY_KIND_READ_SECOND,
    kKindWriteSecond = KALTRY_KIND_WRITE_SECOND,
    kKindReleaseSerial = KALTRY_KIND_RELEASE_SERIAL,
    kKindResultWord = KALTRY_KIND_RESULT_WORD,
};

// The status of a write answered "ER" with the controller's error code.
constexpr int32_t ControllerErrorStatus(int32_t code) { return kStatusControllerError + code; }

// Statuses the driver never sets itself; the host's error map still
// translates them.
constexpr int32_t kStatusMappedOnly321 = 321;
constexpr int32_t kStatusMappedOnly324 = 324;

enum DataType : int8_t {
    kDataBits = KALTRY_DATA_BITS,
    kDataWords = KALTRY_DATA_WORDS,
    kDataText = KALTRY_DATA_TEXT,
};

enum HostError : uint16_t {
    kHostErrorCardInit = KALTRY_HOST_ERROR_CARD_INIT,
    kHostErrorReleased = KALTRY_HOST_ERROR_RELEASED,
    kHostErrorUnmapped = KALTRY_HOST_ERROR_UNMAPPED,
};

}  // namespace kaltry
