// Port-level requests: open, channel request, cancel, flush, close,
// statistics and the trace hook.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "port/request_call.h"

namespace kaltry {

// The engine's routines an open hands to the host: the three timer routines
// to the timer service, the receive routine to the channel.
struct PortRoutines {
    PortRoutine poll;
    PortRoutine response;
    PortRoutine transmit;
    ReceiveRoutinePtr receive;
};

// Every request but the open names its port by index. Each takes the port
// lock, checks under it that the port is still open, and refuses the
// request with status 18 when it is not (a close came first).
int32_t OpenPort(RequestCall& call, const PortRoutines& routines);  // kind 1
int32_t PassChannelRequest(RequestCall& call);                      // kind 2
int32_t CancelRequest(RequestCall& call);                           // kind 7
int32_t FlushPort(RequestCall& call);                               // kind 11
int32_t ClosePort(RequestCall& call);                               // kind 12
int32_t PortStatistics(RequestCall& call);                          // kind 14
int32_t TraceHook(RequestCall& call);                               // kind 15

// Releases every request of both queues: busy 0, hostError 8194, no completion.
void ReleaseQueuedRequests(PortRecord* port);

// A teardown (WithdrawPort), now when the thread holds no port lock, else
// once it has left the last (RunTeardownsOf, on the thread's way out).
void TearDownWhenUnlocked(int teardown);

}  // namespace kaltry
