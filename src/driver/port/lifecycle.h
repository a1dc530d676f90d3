// Port-level requests: open, channel request, cancel, flush, close,
// statistics and the trace hook.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

// Every request but the open names its port by index. Those that take the
// port lock check under it that the port is still open, and refuse the
// request with status 18 when it is not (a close came first).
int32_t OpenPort(RequestBlock* request);                              // kind 1
int32_t PassChannelRequest(PortRecord* port, RequestBlock* request);  // kind 2
int32_t CancelRequest(RequestBlock* request);                         // kind 7
int32_t FlushPort(RequestBlock* request);                             // kind 11
int32_t ClosePort(RequestBlock* request);                             // kind 12
int32_t PortStatistics(RequestBlock* request);                        // kind 14
int32_t TraceHook(RequestBlock* request);                             // kind 15

// Releases every request of both queues: busy 0, hostError 8194, no completion.
void ReleaseQueuedRequests(PortRecord* port);

}  // namespace kaltry
