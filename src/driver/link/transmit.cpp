// Writing the frame in flight to the line.
#include "link/transmit.h"

#include "host/status.h"
#include "host/region.h"
#include "host/service.h"
#include "link/exchange.h"
#include "link/receive.h"
#include "port/open_port_guard.h"
#include "port/port_state.h"
#include "port/trace.h"

namespace kaltry {
namespace {

// BuildFrame leaves txLength 0 when the requests in sentQueue cannot be put
// on the line (nothing to frame, or the channel check before a unit probe
// failed); the status it recorded says why. Such a frame is never written:
// its requests are completed with that status and the port stays ready for
// the next frame. The response timer is left as it is, as it is after any
// other completion that does not come from the receive path.
bool HasFrame(const PortRecord* port) { return port->txLength > 0 && port->txLength <= kFrameCapacity; }

[[gnu::noinline]] void CompleteUnsent(PortRecord* port) {
    // No frame without a reason: a frame that was not built cannot succeed.
    if (port->status == kStatusOk) port->status = kStatusUnsupported;
    CompleteSentRequests(port);
    port->readyToSend = 1;
}

}  // namespace

void KALTRY_CALL TransmitRoutine(int16_t portIndex) {
    OpenPortGuard guard(portIndex);
    PortRecord* port = guard.port();
    if (port == nullptr) return;
    PortState& state = StateOf(port);
    state.transmitRunning = false;
    if (port->readyToSend == 0 || QueueCount(&port->sentQueue) == 0) return;
    SendWaitingFrame(port, state);
}

// Runs with the port lock held (the transmit timer's routine, or the poll
// tick).
void SendFrame(PortRecord* port) {
    if (port->readyToSend == 0 || QueueCount(&port->sentQueue) == 0) return;
    SendWaitingFrame(port, StateOf(port));
}

void SendWaitingFrame(PortRecord* port, PortState& state) {
    if (port->readyToSend == 0) return;
    if (!HasFrame(port)) {
        CompleteUnsent(port);
        return;
    }

    RestartResponseTimer(port);
    // Whatever waits in the channel now arrived before this write and cannot
    // answer it: a late answer to an earlier frame, or characters that a
    // failed read or a short write left behind.
    DiscardWaiting(port, state);
    int16_t written = ChannelWrite(port->channel, port->txBuffer, port->txLength);
    // Set before the trace: a trace mode that shows only failed exchanges
    // then shows a transmission only when the write was short.
    port->status = written == port->txLength ? kStatusOk : kStatusShortWrite;
    PortTrace(port, port->retransmitPending == 1 ? kTraceRetransmit : kTraceTransmit, port->txBuffer,
              port->txLength);
    ++port->framesTransmitted;
    // From here on, characters that arrive can answer the frame.
    state.frameWritten = true;
    port->retransmitPending = 0;
    port->readyToSend = 0;
}

}  // namespace kaltry
