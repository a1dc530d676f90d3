// The records shared with the host are declared, with their asserted
// offsets, in the host's C header; this layer adds the driver's own record
// (the status-to-host-error table) and C++ names for the sizes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/abi.h"
#include "kaltry/kaltry.h"

enum : int {
    kStatisticsOffset = KALTRY_STATISTICS_OFFSET,
    kStatisticsBytes = KALTRY_STATISTICS_BYTES,
    kCounterBytes = KALTRY_COUNTER_BYTES,
    kStatisticsNameCount = KALTRY_STATISTICS_NAME_COUNT,
    kFrameCapacity = KALTRY_FRAME_CAPACITY,
    kPortBufferBytes = KALTRY_PORT_BUFFER_BYTES,
    kPortLockBytes = KALTRY_PORT_LOCK_BYTES,
    kRegisterTypeRows = KALTRY_REGISTER_TYPE_ROWS,
};

extern "C" {

#pragma pack(push, 1)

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
