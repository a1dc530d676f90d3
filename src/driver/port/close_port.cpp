// Closing a port (request kind 12) and handing a request to the channel
// layer (request kind 2).
#include "host/complete.h"
#include "host/region.h"
#include "platform/port_lock.h"
#include "port/lifecycle.h"
#include "port/port_table.h"

namespace kaltry {

void TearDownWhenUnlocked(int teardown) {
    if (!AnyPortLockHeldHere()) RunTeardown(teardown);
}

// The close takes the port lock, so it waits for a timer or receive routine
// at work on the port, and withdraws the port under it: a routine waiting
// for the lock meanwhile finds, once it holds it, that the slot no longer
// holds the same open port, and does nothing. The timers and the receive
// routine are removed once no port lock is held (a host's DeleteTimer may
// wait for a routine that waits for the lock); the slot stays closing until
// then. A close at the top completes last, after its teardown; one made
// while the thread holds a port lock (from a completion or trace routine)
// completes at once and leaves its teardown to the thread's way out.
int32_t ClosePort(RequestCall& call) {
    RequestBlock* request = call.request;
    int teardown = -1;
    {
        RequestGuard guard(call);
        PortRecord* port = guard.port();
        if (port == nullptr) return NotEntered(guard, call);
        PortTeardown calls{{port->transmitTimer, port->pollTimer, port->responseTimer}, port->channel, true};
        *guard.ctx().state = PortState{};
        teardown = WithdrawPort(call.port, calls, CurrentThreadTag());
    }
    TearDownWhenUnlocked(teardown);
    // The queues and the requests in them stay as they are; a flush
    // releases them.
    return CompleteRequest(request);
}

// The request belongs to the channel layer from here on and stays busy.
int32_t PassChannelRequest(RequestCall& call) {
    RequestGuard guard(call);
    if (guard.port() == nullptr) return NotEntered(guard, call);
    return ChannelRequest(&guard.port()->channel, call.request);
}

}  // namespace kaltry
