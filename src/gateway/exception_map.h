// The Modbus exception a client gets for what the driver reported; the
// table is documented in docs/gateway.md.
#pragma once

#include <cstdint>

namespace kaltry::gateway {

// The exception for a controller's "ER" code.
uint8_t ExceptionForErCode(int code);

// The exception for a request that completed with a nonzero driver
// status. `erCode` is the code of the station's latest "ER" answer when
// that answer belonged to this request (a read answered "ER" carries its
// code in no status), else -1.
uint8_t ExceptionForStatus(int32_t status, int erCode);

// Statuses that mean the station did not answer, and that the line is gone.
bool IsNoResponse(int32_t status);
bool IsLineLost(int32_t status);

}  // namespace kaltry::gateway
