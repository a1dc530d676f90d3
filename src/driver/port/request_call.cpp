#include "port/request_call.h"

#include "port/put_off.h"

namespace kaltry {

void RequestGuard::TakeFromList(const RequestCall& call) {
    if (TakePutOff(call.listed, call.request)) return;
    takenBack_ = true;
    Leave();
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
