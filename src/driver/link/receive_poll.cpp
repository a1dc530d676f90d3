// The receive poll (request kind 8): the host asks the driver to read the
// port's channel itself.
#include "entry/complete.h"
#include "link/receive.h"
#include "port/open_port_guard.h"

namespace kaltry {

// The request is not completed; busy is cleared once the read is done.
int32_t ReceivePoll(RequestBlock* request) {
    {
        OpenPortGuard guard(request->port);
        if (guard.port() == nullptr) return CompleteAsBadPort(request);
        ReceiveResponse(guard.port());
    }
    request->busy = 0;
    return 0;
}

}  // namespace kaltry
