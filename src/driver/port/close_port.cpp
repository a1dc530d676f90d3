// Closing a port (request kind 12) and handing a request to the channel
// layer (request kind 2).
#include "entry/complete.h"
#include "host/region.h"
#include "host/service.h"
#include "platform/lock.h"
#include "port/lifecycle.h"
#include "port/port_state.h"
#include "port/port_table.h"

namespace kaltry {

// A timer or receive routine that is already running when the port closes
// is not waited for: it holds the record, which the host still owns, and
// finishes with it. Routines that start afterwards find the slot empty and
// return at once.
int32_t ClosePort(PortRecord* port, RequestBlock* request) {
    {
        PortLockGuard guard(port);
        if (port->transmitTimer != kNoTimer) DeleteTimer(port->transmitTimer);
        if (port->pollTimer != kNoTimer) DeleteTimer(port->pollTimer);
        if (port->responseTimer != kNoTimer) DeleteTimer(port->responseTimer);
        // Also when polled receive kept a routine from being installed.
        ChannelSetReceiver(port->channel, nullptr, port->portIndex, KALTRY_RECEIVER_MODE);
        ClearPortState(port);
        portTable[request->port] = nullptr;
    }
    // The queues and the requests in them stay as they are; a flush releases
    // them.
    return CompleteRequest(request);
}

// The request belongs to the channel layer from here on and stays busy.
int32_t PassChannelRequest(PortRecord* port, RequestBlock* request) { return ChannelRequest(&port->channel, request); }

}  // namespace kaltry
