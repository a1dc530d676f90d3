// Placeholder handlers until the port lifecycle lands: refused as a kind
// without a handler.
#include "port/lifecycle.h"

#include "entry/complete.h"
#include "entry/status.h"

namespace kaltry {
namespace {
// The status goes in before completion, because the request may be the host's again afterwards;
// the caller gets CompleteRequest's result.
int32_t NotYet(RequestBlock* request) {
    request->status = kStatusUnsupported;
    return CompleteRequest(request);
}
}  // namespace

// No slot is claimed and the open block in data is not read here.
int32_t OpenPort(RequestBlock* request) { return NotYet(request); }
// The port parameter is unnamed here and in the handlers below, so none of them reads or changes
// the record.
int32_t PassChannelRequest(PortRecord*, RequestBlock* request) { return NotYet(request); }
int32_t CancelRequest(PortRecord*, RequestBlock* request) { return NotYet(request); }
int32_t FlushPort(PortRecord*, RequestBlock* request) { return NotYet(request); }
int32_t ClosePort(PortRecord*, RequestBlock* request) { return NotYet(request); }
int32_t PortStatistics(PortRecord*, RequestBlock* request) { return NotYet(request); }
int32_t TraceHook(PortRecord*, RequestBlock* request) { return NotYet(request); }
void ReleaseQueuedRequests(PortRecord*) {}

}  // namespace kaltry
