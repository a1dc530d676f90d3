// Port-level requests: open, channel request, cancel, flush, close,
// statistics and the trace hook.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

int32_t OpenPort(RequestBlock* request);                          // kind 1
int32_t PassChannelRequest(PortRecord* port, RequestBlock* request);  // kind 2
int32_t CancelRequest(PortRecord* port, RequestBlock* request);   // kind 7
int32_t FlushPort(PortRecord* port, RequestBlock* request);       // kind 11
int32_t ClosePort(PortRecord* port, RequestBlock* request);       // kind 12
int32_t PortStatistics(PortRecord* port, RequestBlock* request);  // kind 14
int32_t TraceHook(PortRecord* port, RequestBlock* request);       // kind 15

// Releases every request of both queues: busy 0, hostError 8194, no completion.
void ReleaseQueuedRequests(PortRecord* port);

}  // namespace kaltry
