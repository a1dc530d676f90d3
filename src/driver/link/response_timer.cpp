// The response time-out: arm a retransmission of the same frame while the
// retry budget lasts, otherwise end the exchange.
#include "host/region.h"
#include "host/service.h"
#include "host/status.h"
#include "link/back_to_back.h"
#include "link/exchange.h"
#include "link/receive.h"
#include "port/port_timers.h"

namespace kaltry {
namespace {

// Nothing is written here: the frame goes out again at the next poll tick,
// where BuildFrame builds nothing while sentQueue holds the frame's requests
// and the transmit step re-sends the unchanged txBuffer.
void ArmRetry(const PortContext& ctx) {
    PortRecord* port = ctx.port;
    ++port->retryCount;
    port->rxLength = 0;
    --port->retriesLeft;
    StartResponseTimer(ctx);
    // In an inter-frame gap the port stays not ready until the gap's end.
    port->readyToSend = ctx.state->gapPending ? 0 : 1;
    if (QueueCount(&port->sentQueue) != 0) port->retransmitPending = 1;
}

// The last expiry: a status recorded during the exchange (a bad response, a
// short write, or what BuildFrame left) stays the frame's status; only a
// clean exchange becomes "no response". The timer is not started again.
// A frame that was never written has had no chance of an answer: it is
// not completed, only made ready to go out at the next tick.
void EndUnanswered(const PortContext& ctx) {
    PortRecord* port = ctx.port;
    port->retriesLeft = RetryBudget();
    port->readyToSend = 1;
    port->retransmitPending = 1;
    bool neverWritten = QueueCount(&port->sentQueue) != 0 && !ctx.state->frameWritten && port->txLength > 0;
    if (neverWritten) return;
    if (port->status == kStatusOk) port->status = kStatusNoResponse;
    CompleteSentRequests(ctx);
    SendNextWhenWaiting(ctx);
}

}  // namespace

void RunResponseTimeout(int16_t portIndex) {
    PortGuard guard(portIndex);
    PortRecord* port = guard.port();
    if (port == nullptr) return;
    guard.ctx().state->responseToStart = false;
    // A poll timer the host could not start is started now.
    if (QueueCount(&port->pendingQueue) != 0) StartPollTimer(guard.ctx());
    ++port->timeoutCount;
    if (port->retriesLeft > 0) {
        ArmRetry(guard.ctx());
    } else {
        EndUnanswered(guard.ctx());
    }
}

}  // namespace kaltry
