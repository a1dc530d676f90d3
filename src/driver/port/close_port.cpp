// Closing a port (request kind 12) and handing a request to the channel
// layer (request kind 2).
#include "entry/complete.h"
#include "host/region.h"
#include "host/service.h"
#include "port/lifecycle.h"
#include "port/open_port_guard.h"
#include "port/port_state.h"
#include "port/port_table.h"

namespace kaltry {

// The close runs under the port lock, so it waits for a timer or receive
// routine that is at work on the port. A routine that is waiting for the
// lock meanwhile finds, once it holds it, that the slot no longer holds the
// same open port, and does nothing. The slot is freed as the last step under
// the lock; the request completes once the lock is left.
int32_t ClosePort(RequestBlock* request) {
    {
        OpenPortGuard guard(request->port);
        PortRecord* port = guard.port();
        if (port == nullptr) return CompleteAsBadPort(request);
        if (port->transmitTimer != kNoTimer) DeleteTimer(port->transmitTimer);
        if (port->pollTimer != kNoTimer) DeleteTimer(port->pollTimer);
        if (port->responseTimer != kNoTimer) DeleteTimer(port->responseTimer);
        // Also when polled receive kept a routine from being installed.
        ChannelSetReceiver(port->channel, nullptr, port->portIndex, KALTRY_RECEIVER_MODE);
        ClearPortState(port);
        RemovePort(request->port);
    }
    // The queues and the requests in them stay as they are; a flush releases
    // them.
    return CompleteRequest(request);
}

// The request belongs to the channel layer from here on and stays busy.
int32_t PassChannelRequest(PortRecord* port, RequestBlock* request) { return ChannelRequest(&port->channel, request); }

}  // namespace kaltry
