// The unit table of a port and the admission of unit requests.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "host/status.h"
#include "port/request_call.h"

namespace kaltry {

int32_t RegisterUnit(RequestCall& call);  // kind 3
int32_t RemoveUnit(RequestCall& call);    // kind 10

// The kinds admitted to the pending queue as they are: 4, 5, 17, 20, 21.
constexpr uint32_t kAdmittedKinds =
    1u << kKindRead | 1u << kKindWrite | 1u << kKindUnitCheck | 1u << kKindReadSecond | 1u << kKindWriteSecond;
inline bool IsAdmittedKind(int8_t kind) {
    return static_cast<uint8_t>(kind) < 32 && ((kAdmittedKinds >> static_cast<uint8_t>(kind)) & 1u) != 0;
}

// One of the kinds above.
int32_t AdmitToPort(RequestCall& call);

// Appends the request to pendingQueue and arms the poll timer; refuses a
// bad unit with status 22. The caller holds the port lock.
void AdmitRequest(const PortContext& ctx, RequestBlock* request);

// Sets the request's status from the port's, turning repeated 21 into 23.
void SettleUnitStatus(PortRecord* port, RequestBlock* request);

}  // namespace kaltry
