// Request queues of the host emulation.
//
// A RequestQueue's ten bytes hold the head, the tail and the count; each
// queued RequestBlock's twelve host-owned bytes hold its next and previous
// neighbours and the queue it sits in. Nothing is allocated: a queue lives in
// the caller's memory, and a zero-filled queue is a valid empty queue. One
// mutex serialises every queue operation, so they may be called from any
// thread, with or without a port's lock held.
//
// A request that was never queued must have zero host-owned bytes (value
// initialisation does that); a request leaves a queue with its links zeroed.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace hostemu {

// Calls that broke a queue rule: appending a request that already sits in a
// queue (it is moved, so it stays in one queue only) or passing null.
uint32_t QueueMisuseCount();

// The queue a request sits in, or null.
RequestQueue* QueueOf(const RequestBlock* request);

void ResetQueueState();

}  // namespace hostemu
