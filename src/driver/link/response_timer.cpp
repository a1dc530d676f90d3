// The response time-out: arm a retransmission of the same frame while the
// retry budget lasts, otherwise end the exchange.
#include "host/status.h"
#include "host/region.h"
#include "host/service.h"
#include "link/exchange.h"
#include "link/receive.h"
#include "link/transmit.h"
#include "port/open_port_guard.h"

namespace kaltry {
namespace {

// Nothing is written here: the frame goes out again at the next poll tick,
// where BuildFrame builds nothing while sentQueue holds the frame's requests
// and the transmit step re-sends the unchanged txBuffer.
void ArmRetry(PortRecord* port) {
    ++port->retryCount;
    port->rxLength = 0;
    --port->retriesLeft;
    StartTimer(port->responseTimer, ResponseTimeoutMs());
    port->readyToSend = 1;
    if (QueueCount(&port->sentQueue) != 0) port->retransmitPending = 1;
}

// The last expiry: a status recorded during the exchange (a bad response, a
// short write, or what BuildFrame left) stays the frame's status; only a
// clean exchange becomes "no response". The timer is not started again.
void EndUnanswered(PortRecord* port) {
    if (port->status == kStatusOk) port->status = kStatusNoResponse;
    port->retriesLeft = RetryBudget();
    port->readyToSend = 1;
    port->retransmitPending = 1;
    CompleteSentRequests(port);
}

}  // namespace

void KALTRY_CALL ResponseTimerRoutine(int16_t portIndex) {
    OpenPortGuard guard(portIndex);
    PortRecord* port = guard.port();
    if (port == nullptr) return;

    ++port->timeoutCount;
    if (port->retriesLeft > 0) {
        ArmRetry(port);
    } else {
        EndUnanswered(port);
    }
}

}  // namespace kaltry
