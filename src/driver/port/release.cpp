// Taking requests back out of a port's queues: flush (request kind 11),
// cancel (request kind 7), and the release that unit removal shares.
#include "entry/complete.h"
#include "host/status.h"
#include "host/region.h"
#include "port/lifecycle.h"

namespace kaltry {
namespace {

// A released request keeps its status and is not completed: no host error
// translation, no stamp conversion, no onComplete call.
void ReleaseAll(RequestQueue* queue) {
    while (RequestBlock* request = QueueTakeFirst(queue)) {
        request->busy = 0;
        request->hostError = kHostErrorReleased;
    }
}

}  // namespace

void ReleaseQueuedRequests(PortRecord* port) {
    ReleaseAll(&port->pendingQueue);
    ReleaseAll(&port->sentQueue);
}

int32_t FlushPort(PortRecord* port, RequestBlock* request) {
    ReleaseQueuedRequests(port);
    return CompleteRequest(request);
}

// The request to cancel is the queued record itself, submitted again with
// kind 7. Returns the last QueueRemove result: nonzero low byte when removed.
int32_t CancelRequest(PortRecord* port, RequestBlock* request) {
    int16_t removed = QueueRemove(&port->pendingQueue, request);
    if (!QueueRemoved(removed)) removed = QueueRemove(&port->sentQueue, request);
    if ((removed & 0xFF) == 0) request->status = kStatusNotQueued;
    request->busy = 0;
    return removed;
}

}  // namespace kaltry
