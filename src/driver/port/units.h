// The unit table of a port and the admission of unit requests.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

// Each request names its port by index; a port that is not open (any more)
// once its lock is held refuses it with status 18.
int32_t RegisterUnit(RequestBlock* request);  // kind 3
int32_t RemoveUnit(RequestBlock* request);    // kind 10
// Kinds 4, 5, 17, 20 and 21.
void AdmitToPort(RequestBlock* request);

// Appends the request to pendingQueue and arms the poll timer; refuses a
// bad unit with status 22. The caller holds the port lock.
void AdmitRequest(PortRecord* port, RequestBlock* request);

// Sets the request's status from the port's, turning repeated 21 into 23.
void SettleUnitStatus(PortRecord* port, RequestBlock* request);

}  // namespace kaltry
