#include "port/request_call.h"

#include "port/put_off.h"

namespace kaltry {

RequestGuard::RequestGuard(RequestCall& call) : PortGuard(call.port, true) {
    if (entry() == Entry::kHeldElsewhere) return;
    if (call.listed >= 0 && !TakePutOff(call.listed, call.request)) takenBack_ = true;
    if (port() != nullptr && (takenBack_ || ctx().generation != call.generation)) Leave();
}

int32_t NotEntered(const RequestGuard& guard, RequestCall& call) {
    if (guard.entry() == Entry::kHeldElsewhere) {
        call.putOff = true;
        return 0;
    }
    if (guard.takenBack()) return 0;
    return CompleteAsBadPort(call.request);
}

}  // namespace kaltry
