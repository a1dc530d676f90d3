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

#include "host/records.h"

namespace kaltry {

// True when the request was noted; false when the list is full (the caller
// then carries it out at once).
bool DeferRequest(RequestBlock* request);

// Finishes the closes this thread made under a port lock (port/teardown.h),
// then carries out, in order, the requests it put off. Run whenever the
// thread has left its last port lock.
void RunDeferredRequests();

}  // namespace kaltry
