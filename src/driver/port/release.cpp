// Taking requests back out of a port's queues: flush (request kind 11),
// cancel (request kind 7), and the release that unit removal shares.
#include "config/info.h"
#include "host/complete.h"
#include "host/region.h"
#include "host/service.h"
#include "host/status.h"
#include "port/lifecycle.h"
#include "port/put_off.h"

namespace kaltry {
namespace {

// A released request keeps its status and is not completed: no host error
// translation, no stamp conversion, no onComplete call. busy is cleared
// last: from then on the request is the host's.
void ReleaseAll(RequestQueue* queue) {
    while (RequestBlock* request = QueueTakeFirst(queue)) {
        request->hostError = kHostErrorReleased;
        request->busy = 0;
    }
}

}  // namespace

void ReleaseQueuedRequests(PortRecord* port) {
    ReleaseAll(&port->pendingQueue);
    ReleaseAll(&port->sentQueue);
}

// Flush, cancel and unit removal take requests out of the queues under the
// port lock, like the engine that frames, decodes and completes them. So a
// request is either taken out here and released (or cancelled), or it is
// completed by the engine, never both.
int32_t FlushPort(RequestCall& call) {
    RequestBlock* request = call.request;
    {
        RequestGuard guard(call);
        if (guard.port() == nullptr) return NotEntered(guard, call);
        ReleaseQueuedRequests(guard.port());
        ReleasePutOffFor(request->port, guard.ctx().generation);
    }
    return CompleteRequest(request);
}

// The request to cancel is the queued record itself, submitted again with
// kind 7. Returns the last QueueRemove result: nonzero low byte when removed.
// The request is taken on (cleared, busy, stamped) only here, under the
// lock, where the engine cannot be at work on it.
int32_t CancelRequest(RequestCall& call) {
    RequestBlock* request = call.request;
    RequestGuard guard(call);
    if (guard.entry() == Entry::kHeldElsewhere || guard.takenBack()) return NotEntered(guard, call);
    TakeOnEntry(request, KeepsStatusOnEntry(request));
    request->stamp = TimeStamp();
    PortRecord* port = guard.port();
    if (port == nullptr) return CompleteAsBadPort(request);
    int16_t removed = QueueRemove(&port->pendingQueue, request);
    if (!QueueRemoved(removed)) removed = QueueRemove(&port->sentQueue, request);
    // Submitted from a completion and put off, not admitted yet.
    if (!QueueRemoved(removed) && TakeBackPutOff(request)) removed = 1;
    if (!QueueRemoved(removed)) request->status = kStatusNotQueued;
    request->busy = 0;
    return removed;
}

}  // namespace kaltry
