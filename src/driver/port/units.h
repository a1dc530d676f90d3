// The unit table of a port and the admission of unit requests.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

int32_t RegisterUnit(PortRecord* port, RequestBlock* request);  // kind 3
int32_t RemoveUnit(PortRecord* port, RequestBlock* request);    // kind 10

// Appends the request to pendingQueue and arms the poll timer, under the
// port lock; refuses a bad unit with status 22.
void AdmitRequest(PortRecord* port, RequestBlock* request);

// Sets the request's status from the port's, turning repeated 21 into 23.
void SettleUnitStatus(PortRecord* port, RequestBlock* request);

}  // namespace kaltry
