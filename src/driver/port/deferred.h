// Requests put off until the submitting thread holds no port lock.
//
// The host's completion and trace routines run with the port lock held, and
// a completion routine may submit requests: to its own port, and to others.
// A request to its own port enters the same lock again (it is recursive). A
// request to another port would have to wait for that port's lock while
// holding this one; two threads doing so towards each other's ports would
// wait for ever. So a thread that holds a port lock never waits for another
// port's lock: the request is noted here, Driver returns 0 (the request
// stays busy, owned by the driver), and the same thread carries it out as
// soon as it has left the last port lock it held, before the routine that
// took the lock returns to the host.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

// The routine that carries out a request put off (the entry's dispatcher).
void SetDeferredDispatcher(int32_t (*dispatcher)(RequestBlock* request));

// True when the request was noted; false when the list is full (the caller
// then carries it out at once).
bool DeferRequest(RequestBlock* request);

// A cancel under the port lock: takes the request back out of the list.
bool TakeBackDeferred(RequestBlock* request);

// A flush or unit removal under the port lock: releases (busy 0, hostError
// 8194) the reads, writes and probes for that port still in the list.
void ReleaseDeferredFor(int16_t port);

// Finishes the closes this thread made under a port lock (port/teardown.h),
// then carries out, in order, the requests it put off. Run when the thread
// has left its last port lock, if it put anything off.
void RunDeferredRequests();

}  // namespace kaltry
