// The receive poll (request kind 8): the host asks the driver to read the
// port's channel itself.
#include "host/complete.h"
#include "link/exchange.h"
#include "link/receive.h"

namespace kaltry {

// The request is not completed; busy is cleared once the read is done.
int32_t ReceivePoll(RequestCall& call) {
    {
        RequestGuard guard(call);
        if (guard.port() == nullptr) return NotEntered(guard, call);
        ReceiveResponse(guard.ctx());
    }
    call.request->busy = 0;
    return 0;
}

}  // namespace kaltry
