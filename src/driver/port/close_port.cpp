// Closing a port (request kind 12) and handing a request to the channel
// layer (request kind 2).
#include "entry/complete.h"
#include "host/region.h"
#include "host/service.h"
#include "port/lifecycle.h"
#include "port/open_port_guard.h"
#include "port/port_state.h"
#include "port/port_table.h"
#include "port/teardown.h"

namespace kaltry {

// The close takes the port lock, so it waits for a timer or receive routine
// that is at work on the port, and withdraws the port under it: a routine
// that is waiting for the lock meanwhile finds, once it holds it, that the
// slot no longer holds the same open port, and does nothing. The timers and
// the receive routine are removed once the lock is left (port/teardown.h);
// the slot stays claimed until then. The request completes last.
int32_t ClosePort(RequestBlock* request) {
    PortTeardown teardown;
    PortRecord* port = nullptr;
    bool nested = false;
    {
        OpenPortGuard guard(request->port);
        port = guard.port();
        if (port == nullptr) return CompleteAsBadPort(request);
        // The record may be opened again as soon as the port is withdrawn:
        // what the teardown needs is taken now.
        teardown =
            PortTeardown{port->transmitTimer, port->pollTimer, port->responseTimer, port->channel, request->port, true};
        ClearPortState(port);
        // A close from a completion or trace routine keeps the lock past this
        // point: its teardown waits, but its slot comes free at once, so that
        // the host can open a line again from the same routine even when
        // every other slot is in use.
        nested = PortLockDepth(port) > 1;
        WithdrawPort(request->port, !nested);
        PortLockUnpin(port);
    }
    TearDownPort(teardown, nested);
    // The queues and the requests in them stay as they are; a flush releases
    // them.
    return CompleteRequest(request);
}

// The request belongs to the channel layer from here on and stays busy.
int32_t PassChannelRequest(PortRecord* port, RequestBlock* request) { return ChannelRequest(&port->channel, request); }

}  // namespace kaltry
